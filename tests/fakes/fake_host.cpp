#include "fakes/fake_host.h"

#include <stdexcept>

#include "platform/cp1250.h"

namespace fakes {
namespace {

FakeHost& Self(void* handle) { return *static_cast<FakeHost*>(handle); }

void NoteRecord(Call& call, RequestRecord* record) {
  call.record = record;
  call.active = record->active;
  call.attemptCount = record->attemptCount;
}

}  // namespace

FakeHost::FakeHost() {
  context.hostHandle = this;
  context.FetchRequest = FetchRequestThunk;
  context.RetryRequest = RetryRequestThunk;
  context.FinishRequest = FinishRequestThunk;
  context.ReportRequestStatus = ReportRequestStatusThunk;
  context.ReadByte = ReadByteThunk;
  context.WriteBytes = WriteBytesThunk;
  context.ShouldStop = ShouldStopThunk;
  context.StoreCall = StoreCallThunk;
  context.LogMessage = LogMessageThunk;
  context.SetAwaitingAnswer = SetAwaitingAnswerThunk;
}

void FakeHost::Feed(std::string_view bytes) {
  for (const char c : bytes) reads.push_back({CENTRALA_READ_BYTE, static_cast<unsigned char>(c)});
}

void FakeHost::FeedResult(std::int32_t result, int times) {
  for (int i = 0; i < times; ++i) reads.push_back({result, 0});
}

Call& FakeHost::Record(std::string name) {
  calls.push_back(Call{});
  calls.back().name = std::move(name);
  return calls.back();
}

std::vector<std::string> FakeHost::Names() const { return NamesWithout(""); }

std::vector<std::string> FakeHost::NamesWithout(std::string_view skipped) const {
  std::vector<std::string> names;
  for (const Call& call : calls) {
    if (call.name != skipped) names.push_back(call.name);
  }
  return names;
}

std::vector<std::string> FakeHost::Logs() const {
  std::vector<std::string> logs;
  for (const Call* call : Of("LogMessage")) logs.push_back(platform::Utf8FromCp1250(call->text));
  return logs;
}

std::vector<const Call*> FakeHost::Of(std::string_view name) const {
  std::vector<const Call*> found;
  for (const Call& call : calls) {
    if (call.name == name) found.push_back(&call);
  }
  return found;
}

std::string FakeHost::Written() const {
  std::string bytes;
  for (const Call* call : Of("WriteBytes")) bytes += call->text;
  return bytes;
}

int FakeHost::Count(std::string_view name) const { return static_cast<int>(Of(name).size()); }

std::int32_t FakeHost::FetchRequestThunk(void* handle, RequestRecord* record) {
  FakeHost& self = Self(handle);
  const std::int32_t result = self.fetchRequest ? self.fetchRequest(*record) : -1;
  Call& call = self.Record("FetchRequest");
  call.result = result;
  NoteRecord(call, record);
  return result;
}

std::int32_t FakeHost::RetryRequestThunk(void* handle, RequestRecord* record) {
  NoteRecord(Self(handle).Record("RetryRequest"), record);
  return 0;
}

std::int32_t FakeHost::FinishRequestThunk(void* handle, RequestRecord* record) {
  NoteRecord(Self(handle).Record("FinishRequest"), record);
  return 0;
}

std::int32_t FakeHost::ReportRequestStatusThunk(void* handle, const char* status, RequestRecord* record) {
  Call& call = Self(handle).Record("ReportRequestStatus");
  call.text = status;
  NoteRecord(call, record);
  return 0;
}

std::int32_t FakeHost::ReadByteThunk(void* handle, unsigned char* byte) {
  FakeHost& self = Self(handle);
  std::int32_t result;
  unsigned char delivered = 0;
  if (self.readSource) {
    result = self.readSource(delivered);
  } else if (!self.reads.empty()) {
    result = self.reads.front().result;
    delivered = self.reads.front().byte;
    self.reads.pop_front();
  } else {
    result = self.whenScriptEnds.result;
    delivered = self.whenScriptEnds.byte;
  }
  if (result == CENTRALA_READ_BYTE) *byte = delivered;
  if (self.recordReads) {
    Call& call = self.Record("ReadByte");
    call.result = result;
    if (result == CENTRALA_READ_BYTE) call.text.assign(1, static_cast<char>(delivered));
  }
  return result;
}

std::int32_t FakeHost::WriteBytesThunk(void* handle, const unsigned char* bytes, std::int32_t count) {
  FakeHost& self = Self(handle);
  Call& call = self.Record("WriteBytes");
  call.value = count;  // a negative count is recorded as such, with no bytes
  if (count > 0) call.text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  if (self.onWrite) self.onWrite(bytes, count);
  return count;
}

std::int32_t FakeHost::ShouldStopThunk(void* handle) {
  FakeHost& self = Self(handle);
  const std::int32_t result = self.shouldStop ? self.shouldStop() : (self.reads.empty() ? 1 : 0);
  self.Record("ShouldStop").result = result;
  return result;
}

std::int32_t FakeHost::StoreCallThunk(void* handle, std::int32_t kind, const COleDateTime* date,
                                      const COleDateTime* time, const COleDateTimeSpan* duration,
                                      const char* extension, std::int32_t pulses, std::int32_t reservedA,
                                      std::int32_t reservedB, const char* dialledNumber) {
  FakeHost& self = Self(handle);
  const int n = ++self.storeCalls_;
  const std::int32_t result = self.storeResult ? self.storeResult(n) : 0;
  Call& call = self.Record("StoreCall");
  call.result = result;
  call.kind = kind;
  call.date = *date;
  call.time = *time;
  call.duration = *duration;
  call.extension = extension;
  call.value = pulses;
  call.reservedA = reservedA;
  call.reservedB = reservedB;
  call.dialledNumber = dialledNumber;
  return result;
}

std::int32_t FakeHost::LogMessageThunk(void* handle, const COleDateTime* when, const char* text) {
  Call& call = Self(handle).Record("LogMessage");
  call.when = *when;
  call.text = text;
  return 0;
}

std::int32_t FakeHost::SetAwaitingAnswerThunk(void* handle, std::int32_t flag) {
  Self(handle).Record("SetAwaitingAnswer").value = flag;
  return 0;
}

std::string Cp1250Of(std::string_view utf8) {
  std::optional<std::string> bytes = platform::Cp1250FromUtf8(utf8);
  if (!bytes) throw std::invalid_argument("not a Windows-1250 text");
  return *bytes;
}

}  // namespace fakes
