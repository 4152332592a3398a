// A fake host behind hostHandle: plays a script of ReadByte results, answers the other callbacks as
// a test tells it, and records every callback in order with its arguments.
#ifndef CENTRALA_TESTS_FAKES_FAKE_HOST_H
#define CENTRALA_TESTS_FAKES_FAKE_HOST_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_context.h"

namespace fakes {

// One scripted ReadByte: its result and, for result 0, the byte delivered.
struct Read {
  std::int32_t result;
  unsigned char byte;
};

// One callback as the fake received it.
struct Call {
  std::string name;           // the callback's name, "ReadByte", "LogMessage", ...
  std::int32_t result = 0;    // what the fake answered
  std::int32_t value = 0;     // SetAwaitingAnswer's flag, StoreCall's pulses, WriteBytes' count
  std::string text;           // LogMessage's text, the status, the bytes written or read (raw bytes)
  COleDateTime when;          // LogMessage's time stamp
  // StoreCall's arguments.
  std::int32_t kind = 0;
  std::int32_t reservedA = -1;
  std::int32_t reservedB = -1;
  COleDateTime date;
  COleDateTime time;
  COleDateTimeSpan duration;
  std::string extension;
  std::string dialledNumber;
  // The request record as the callback received it (request callbacks only).
  const RequestRecord* record = nullptr;
  std::int32_t active = 0;
  std::int32_t attemptCount = 0;
};

class FakeHost {
 public:
  FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  HostContext context{};  // wired to this fake; settings are the test's to set

  // The ReadByte script. When it runs out, ReadByte answers whenScriptEnds.
  std::deque<Read> reads;
  Read whenScriptEnds{CENTRALA_READ_QUIET, 0};
  void Feed(std::string_view bytes);
  void FeedResult(std::int32_t result, int times = 1);

  // When set, ReadByte asks this instead of the script (a scripted exchange, say).
  std::function<std::int32_t(unsigned char& byte)> readSource;
  // Sees every WriteBytes call.
  std::function<void(const unsigned char* bytes, std::int32_t count)> onWrite;

  // ShouldStop: when unset, it answers 1 once the ReadByte script is used up, else 0.
  std::function<std::int32_t()> shouldStop;
  // StoreCall's answer for its nth call, counted from 1; when unset, 0 (stored).
  std::function<std::int32_t(int n)> storeResult;
  // FetchRequest: fills the record and answers; when unset, -1 (no request).
  std::function<std::int32_t(RequestRecord& record)> fetchRequest;

  bool recordReads = true;  // whether ReadByte calls go into calls

  std::vector<Call> calls;

  std::vector<std::string> Names() const;            // names of all calls, in order
  std::vector<std::string> NamesWithout(std::string_view skipped) const;
  std::vector<std::string> Logs() const;             // LogMessage texts, as UTF-8
  std::vector<const Call*> Of(std::string_view name) const;
  std::string Written() const;                       // every byte written to the line, in order
  int Count(std::string_view name) const;

 private:
  Call& Record(std::string name);

  static std::int32_t FetchRequestThunk(void* handle, RequestRecord* record);
  static std::int32_t RetryRequestThunk(void* handle, RequestRecord* record);
  static std::int32_t FinishRequestThunk(void* handle, RequestRecord* record);
  static std::int32_t ReportRequestStatusThunk(void* handle, const char* status, RequestRecord* record);
  static std::int32_t ReadByteThunk(void* handle, unsigned char* byte);
  static std::int32_t WriteBytesThunk(void* handle, const unsigned char* bytes, std::int32_t count);
  static std::int32_t ShouldStopThunk(void* handle);
  static std::int32_t StoreCallThunk(void* handle, std::int32_t kind, const COleDateTime* date,
                                     const COleDateTime* time, const COleDateTimeSpan* duration,
                                     const char* extension, std::int32_t pulses, std::int32_t reservedA,
                                     std::int32_t reservedB, const char* dialledNumber);
  static std::int32_t LogMessageThunk(void* handle, const COleDateTime* when, const char* text);
  static std::int32_t SetAwaitingAnswerThunk(void* handle, std::int32_t flag);

  int storeCalls_ = 0;
};

// Windows-1250 bytes of a UTF-8 text, for expectations written readably.
std::string Cp1250Of(std::string_view utf8);

}  // namespace fakes

#endif
