// A host for measuring: it serves one line over and over (or a quiet line), stores every call, and
// only counts what the module hands it, so the time of a run is the module's. ShouldStop answers
// 1 once the lines or the calls it was given are done. The recording FakeHost is for tests.
#ifndef CENTRALA_TESTS_FAKES_COUNTING_HOST_H
#define CENTRALA_TESTS_FAKES_COUNTING_HOST_H

#include <cstddef>
#include <string>

#include "host/host_context.h"

namespace fakes {

class CountingHost {
 public:
  // line: the bytes served in turn, ended by CR (a CR LF pair is one line); empty: the line is
  // quiet at every read.
  explicit CountingHost(std::string line);
  CountingHost(const CountingHost&) = delete;
  CountingHost& operator=(const CountingHost&) = delete;

  // Run until this many more lines were read whole (CR), or this many more calls were stored.
  void StopAfterLines(int lines);
  void StopAfterStores(int stores);

  HostContext context{};

  int stored = 0;             // StoreCall calls, every one of them stored
  int logged = 0;             // LogMessage calls
  std::size_t textBytes = 0;  // what LogMessage read of the texts
  std::string firstText;      // the first text logged, to check what path the lines take

 private:
  static CountingHost& Of(void* handle) { return *static_cast<CountingHost*>(handle); }
  static std::int32_t ReadByte(void* handle, unsigned char* byte);
  static std::int32_t ShouldStop(void* handle);
  static std::int32_t StoreCall(void* handle, std::int32_t kind, const COleDateTime* date, const COleDateTime* time,
                                const COleDateTimeSpan* duration, const char* extension, std::int32_t pulses,
                                std::int32_t reservedA, std::int32_t reservedB, const char* dialledNumber);
  static std::int32_t LogMessage(void* handle, const COleDateTime* when, const char* text);

  std::string line_;
  std::size_t at_ = 0;
  int linesLeft_ = 0;    // stop once this many more lines were read whole
  int storesLeft_ = -1;  // when not negative, stop by stores instead: once this many more were stored
};

}  // namespace fakes

#endif
