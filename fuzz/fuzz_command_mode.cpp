// Arbitrary exchange bytes into the whole of command mode: the scheduler, the sign-on dialogue, the
// category change and its confirmation, answer timeouts and retries. The first byte sets up the host
// (the request's command code, a second request, retryLimit, answerTimeoutSeconds); the rest is what
// the exchange sends, one byte per read, with 0xFE and a selector standing for a quiet line, a read
// error or the host's abort. Once the input is used up every read aborts and ShouldStop answers 1.
// The clock is virtual: Sleep advances it, so answer timeouts come without waiting.
//
// Checked: the sign-on text goes to the line in one write of its six bytes and never into the log;
// nothing is written for a request whose code is refused; statuses are "0001" or "0003", the latter
// only for a code other than "63"; no request is finished twice.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_context.h"
#include "entry/run.h"
#include "platform/platform_c.h"

namespace {

constexpr const char kSignOnText[] = "KZQXJ;";

struct Request {
  const char* code;
  const char* directoryNumber;
  const char* category;
  bool pending;  // not finished yet
  bool out;      // handed out, no answer yet
};

struct Host {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  Request requests[2];
  int count;
  int current = -1;  // the request handed out last
};

std::int64_t gMilliseconds = 0;

double Now(void*) { return 45672.5 + static_cast<double>(gMilliseconds / 1000) / 86400.0; }
void Sleep(void*, std::int32_t milliseconds) {
  if (milliseconds > 0) gMilliseconds += milliseconds;
}

bool Exhausted(const Host& host) { return host.at >= host.size; }

std::int32_t ReadByte(void* handle, unsigned char* byte) {
  Host& host = *static_cast<Host*>(handle);
  if (Exhausted(host)) return CENTRALA_READ_ABORT;
  const std::uint8_t value = host.data[host.at++];
  if (value == 0xFE && !Exhausted(host)) {
    const std::uint8_t selector = host.data[host.at++];
    if (selector % 4 == 0) return CENTRALA_READ_QUIET;
    if (selector % 4 == 1) return -5;
    if (selector % 4 == 2) return CENTRALA_READ_ABORT;
  }
  *byte = value;
  return CENTRALA_READ_BYTE;
}

std::int32_t WriteBytes(void* handle, const unsigned char* bytes, std::int32_t count) {
  const Host& host = *static_cast<Host*>(handle);
  if (count <= 0 || host.current < 0) abort();
  const Request& request = host.requests[host.current];
  if (std::strcmp(request.code, "63") != 0) abort();
  const std::string written(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  if (written.find("KZQXJ") != std::string::npos && written != kSignOnText) abort();
  return count;
}

std::int32_t ShouldStop(void* handle) { return Exhausted(*static_cast<Host*>(handle)) ? 1 : 0; }

std::int32_t FetchRequest(void* handle, RequestRecord* record) {
  Host& host = *static_cast<Host*>(handle);
  for (int i = 0; i < host.count; ++i) {
    Request& request = host.requests[i];
    if (!request.pending || request.out) continue;
    CStringAssign(&record->commandCode, request.code);
    CStringAssign(&record->directoryNumber, request.directoryNumber);
    CStringAssign(&record->category, request.category);
    record->active = 1;
    request.out = true;
    host.current = i;
    return 0;
  }
  // Nothing left to hand out: end the mode, so that a run always ends.
  return 1;
}

Request& Current(Host& host) {
  if (host.current < 0) abort();
  return host.requests[host.current];
}

std::int32_t RetryRequest(void* handle, RequestRecord*) {
  Current(*static_cast<Host*>(handle)).out = false;
  return 0;
}

std::int32_t FinishRequest(void* handle, RequestRecord*) {
  Request& request = Current(*static_cast<Host*>(handle));
  if (!request.pending) abort();
  request.pending = false;
  request.out = false;
  return 0;
}

std::int32_t ReportRequestStatus(void* handle, const char* status, RequestRecord*) {
  const Request& request = Current(*static_cast<Host*>(handle));
  const bool unanswered = std::strcmp(status, "0001") == 0;
  const bool unknown = std::strcmp(status, "0003") == 0;
  if (!unanswered && !unknown) abort();
  if (unknown != (std::strcmp(request.code, "63") != 0)) abort();
  return 0;
}

std::int32_t LogMessage(void*, const COleDateTime* when, const char* text) {
  if (when == nullptr || text == nullptr || std::strstr(text, "KZQXJ") != nullptr) abort();
  return 0;
}

std::int32_t SetAwaitingAnswer(void*, std::int32_t flag) {
  if (flag != 0 && flag != 1) abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char path[] = "/tmp/centrala-fuzz-signon-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, "KZQXJ;\n", 7) != 7) abort();
  ::close(fd);
  std::atexit([] { ::unlink(path); });
  ::setenv("CENTRALA_SIGNON_FILE", path, 1);
  const PlatformClock clock{nullptr, Now, Sleep};
  PlatformSetClock(&clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t setup = data[0];
  static const char* const kCodes[] = {"63", "64", "", "6"};
  Host host{data, size, 1, {}, 0};
  host.requests[0] = {kCodes[setup & 3], "1234", "5", true, false};
  host.requests[1] = {"63", "77", "A1", true, false};
  host.count = (setup & 0x40) != 0 ? 2 : 1;
  gMilliseconds = 0;

  HostContext context{};
  context.hostHandle = &host;
  context.FetchRequest = FetchRequest;
  context.RetryRequest = RetryRequest;
  context.FinishRequest = FinishRequest;
  context.ReportRequestStatus = ReportRequestStatus;
  context.ReadByte = ReadByte;
  context.WriteBytes = WriteBytes;
  context.ShouldStop = ShouldStop;
  context.LogMessage = LogMessage;
  context.SetAwaitingAnswer = SetAwaitingAnswer;
  context.retryLimit = (setup >> 2) & 3;
  context.answerTimeoutSeconds = (setup >> 4) & 3;
  context.commandMode = 1;
  entry::RunModule(context);
  return 0;
}
