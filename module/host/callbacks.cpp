#include "host/callbacks.h"

namespace host {

Fetched FetchRequest(const HostContext& context, RequestRecord& record) {
  const std::int32_t fetched = context.FetchRequest(context.hostHandle, &record);
  if (fetched == 0) return Fetched::kRequest;
  return fetched < 0 ? Fetched::kNoneNow : Fetched::kModeEnds;
}

void RetryRequest(const HostContext& context, RequestRecord& record) {
  context.RetryRequest(context.hostHandle, &record);
}

void FinishRequest(const HostContext& context, RequestRecord& record) {
  context.FinishRequest(context.hostHandle, &record);
}

void ReportRequestStatus(const HostContext& context, const char* status, RequestRecord& record) {
  context.ReportRequestStatus(context.hostHandle, status, &record);
}

void WriteBytes(const HostContext& context, const unsigned char* bytes, std::int32_t count) {
  context.WriteBytes(context.hostHandle, bytes, count);
}

bool StoreCall(const HostContext& context, const COleDateTime& start, const COleDateTimeSpan& duration,
                       const char* extension, std::int32_t pulses, const char* dialledNumber) {
  // The host gets two values of its own to read, both the whole start.
  const COleDateTime date = start;
  const COleDateTime time = start;
  return context.StoreCall(context.hostHandle, CENTRALA_CALL_RECORD_KIND, &date, &time, &duration, extension, pulses,
                           0, 0, dialledNumber) == 0;
}

void LogMessage(const HostContext& context, const COleDateTime& when, const char* text) {
  context.LogMessage(context.hostHandle, &when, text);
}

void SetAwaitingAnswer(const HostContext& context, bool awaiting) {
  context.SetAwaitingAnswer(context.hostHandle, awaiting ? 1 : 0);
}

}  // namespace host
