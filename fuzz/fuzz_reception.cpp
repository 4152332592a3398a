// Arbitrary bytes from the line through the whole call-record loop: reception, parsing, messages,
// the store and the record files. The byte 0xFE followed by a selector stands for a quiet line or
// a read error, so those paths are reached in the middle of lines too.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/host_context.h"
#include "entry/run.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

std::int32_t ReadByte(void* handle, unsigned char* byte) {
  auto& in = *static_cast<Input*>(handle);
  if (in.at >= in.size) return -99;
  const std::uint8_t value = in.data[in.at++];
  if (value == 0xFE && in.at < in.size) {
    const std::uint8_t selector = in.data[in.at++];
    if (selector % 3 == 0) return -3;
    if (selector % 3 == 1) return -5;
  }
  *byte = value;
  return 0;
}

std::int32_t ShouldStop(void* handle) {
  const auto& in = *static_cast<Input*>(handle);
  return in.at >= in.size ? 1 : 0;
}

std::int32_t StoreCall(void*, std::int32_t, const COleDateTime* date, const COleDateTime* time,
                       const COleDateTimeSpan* duration, const char* extension, std::int32_t pulses, std::int32_t,
                       std::int32_t, const char* dialledNumber) {
  // Touch every argument, as a host would, and refuse some calls so the retry list is used.
  volatile double sink = date->m_dt + time->m_dt + duration->m_span;
  (void)sink;
  return (std::strlen(extension) + std::strlen(dialledNumber) + static_cast<std::size_t>(pulses)) % 2 == 0 ? 0 : 1;
}

std::int32_t LogMessage(void*, const COleDateTime*, const char* text) {
  volatile std::size_t length = std::strlen(text);
  (void)length;
  return 0;
}

char gDirectory[] = "/tmp/centrala-fuzz-XXXXXX";

void RemoveRecordFiles() {
  for (const char* name : {"PACKET.LST", "PACKET.TMP", "PACKET.ERR", "PACKET.BAD"}) std::remove(name);
}

void RemoveDirectory() {
  RemoveRecordFiles();
  rmdir(gDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The record files live in the current directory: keep them out of the build tree.
  if (mkdtemp(gDirectory) == nullptr || chdir(gDirectory) != 0) abort();
  atexit(RemoveDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RemoveRecordFiles();
  Input input{data, size, 0};
  HostContext context{};
  context.hostHandle = &input;
  context.ReadByte = ReadByte;
  context.ShouldStop = ShouldStop;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
  entry::RunModule(context);
  return 0;
}
