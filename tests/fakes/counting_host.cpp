#include "fakes/counting_host.h"

#include <cstring>
#include <utility>

namespace fakes {

CountingHost::CountingHost(std::string line) : line_(std::move(line)) {
  context.hostHandle = this;
  context.ReadByte = ReadByte;
  context.ShouldStop = ShouldStop;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
}

void CountingHost::StopAfterLines(int lines) {
  linesLeft_ = lines;
  storesLeft_ = -1;
}

void CountingHost::StopAfterStores(int stores) { storesLeft_ = stores; }

std::int32_t CountingHost::ReadByte(void* handle, unsigned char* byte) {
  CountingHost& host = Of(handle);
  if (host.line_.empty()) return CENTRALA_READ_QUIET;
  *byte = static_cast<unsigned char>(host.line_[host.at_]);
  if (++host.at_ == host.line_.size()) host.at_ = 0;
  if (*byte == '\r') --host.linesLeft_;
  return CENTRALA_READ_BYTE;
}

std::int32_t CountingHost::ShouldStop(void* handle) {
  const CountingHost& host = Of(handle);
  const bool done = host.storesLeft_ >= 0 ? host.storesLeft_ == 0 : host.linesLeft_ <= 0;
  return done ? 1 : 0;
}

std::int32_t CountingHost::StoreCall(void* handle, std::int32_t, const COleDateTime*, const COleDateTime*,
                                     const COleDateTimeSpan*, const char*, std::int32_t, std::int32_t,
                                     std::int32_t, const char*) {
  CountingHost& host = Of(handle);
  ++host.stored;
  if (host.storesLeft_ > 0) --host.storesLeft_;
  return 0;
}

std::int32_t CountingHost::LogMessage(void* handle, const COleDateTime*, const char* text) {
  CountingHost& host = Of(handle);
  if (host.logged++ == 0) host.firstText = text;
  host.textBytes += std::strlen(text);
  return 0;
}

}  // namespace fakes
