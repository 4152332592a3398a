// Arbitrary bytes from the line through the whole call-record loop: reception, parsing, messages,
// the store and the record files. The byte 0xFE followed by a selector stands for a quiet line or
// a read error, so those paths are reached in the middle of lines too. The byte 0xFD followed by a
// count N arms the platform's file fault (the (N % 16 + 1)th file operation from then on fails) and
// the read goes on with the next byte, so appends, takes and renames of the record files fail at
// every step. "Now" is fixed in the middle of January, so a line of December belongs to last year
// and one of January to this year.
//
// The module keeps its record files (PACKET.*) in the current directory. The harness changes into a
// temporary directory of its own only for the length of each run and returns through a descriptor
// of the starting directory, so everything libFuzzer does between runs (reading and writing the
// corpus, -jobs logs, merge files) uses relative paths as given. A crash, a timeout or a sanitizer
// report inside a run comes while the temporary directory is current, though; libFuzzer's artifact
// prefix is therefore made absolute before libFuzzer reads its flags, so an artifact always lands
// where it would have without the harness.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "artifacts.h"
#include "entry/run.h"
#include "host/host_context.h"
#include "platform/cfile.h"
#include "platform/platform_c.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

std::int32_t ReadByte(void* handle, unsigned char* byte) {
  auto& in = *static_cast<Input*>(handle);
  for (;;) {
    if (in.at >= in.size) return -99;
    const std::uint8_t value = in.data[in.at++];
    if (value == 0xFD && in.at < in.size) {
      platform::FailNthFileOperation(1 + in.data[in.at++] % 16);
      continue;
    }
    if (value == 0xFE && in.at < in.size) {
      const std::uint8_t selector = in.data[in.at++];
      if (selector % 3 == 0) return -3;
      if (selector % 3 == 1) return -5;
    }
    *byte = value;
    return 0;
  }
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

double Now(void*) { return 45672.5; }  // 15 January 2025, 12:00
void Sleep(void*, std::int32_t) {}

constexpr const char* kRecordFiles[] = {"PACKET.LST", "PACKET.TMP", "PACKET.ERR", "PACKET.BAD"};

std::string gDirectory;  // absolute: the record files' directory, current only during a run
int gStartDirectory = -1;  // the directory libFuzzer runs in

void RemoveDirectory() {
  for (const char* name : kRecordFiles) std::remove((gDirectory + "/" + name).c_str());
  rmdir(gDirectory.c_str());
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzing::AnchorArtifacts(argc, argv);
  gStartDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/centrala-fuzz-XXXXXX";
  if (gStartDirectory < 0 || mkdtemp(pattern.data()) == nullptr) abort();
  gDirectory = pattern;
  atexit(RemoveDirectory);
  const PlatformClock clock{nullptr, Now, Sleep};
  PlatformSetClock(&clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (chdir(gDirectory.c_str()) != 0) abort();
  platform::FailNthFileOperation(0);
  for (const char* name : kRecordFiles) std::remove(name);
  Input input{data, size, 0};
  HostContext context{};
  context.hostHandle = &input;
  context.ReadByte = ReadByte;
  context.ShouldStop = ShouldStop;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
  entry::RunModule(context);
  platform::FailNthFileOperation(0);
  if (fchdir(gStartDirectory) != 0) abort();
  return 0;
}
