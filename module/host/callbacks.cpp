#include "host/callbacks.h"

namespace host {

std::int32_t FetchRequest(const HostContext& context, RequestRecord& record) {
  return context.FetchRequest(context.hostHandle, &record);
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

std::int32_t ReadByte(const HostContext& context, unsigned char& byte) {
  return context.ReadByte(context.hostHandle, &byte);
}

void WriteBytes(const HostContext& context, const unsigned char* bytes, std::int32_t count) {
  context.WriteBytes(context.hostHandle, bytes, count);
}

std::int32_t ShouldStop(const HostContext& context) { return context.ShouldStop(context.hostHandle); }

std::int32_t StoreCall(const HostContext& context, const COleDateTime& start, const COleDateTimeSpan& duration,
                       const char* extension, std::int32_t pulses, const char* dialledNumber) {
  // The host gets two values of its own to read, both the whole start.
  const COleDateTime date = start;
  const COleDateTime time = start;
  return context.StoreCall(context.hostHandle, CENTRALA_CALL_RECORD_KIND, &date, &time, &duration, extension, pulses,
                           0, 0, dialledNumber);
}

void LogMessage(const HostContext& context, const COleDateTime& when, const char* text) {
  context.LogMessage(context.hostHandle, &when, text);
}

void SetAwaitingAnswer(const HostContext& context, std::int32_t flag) {
  context.SetAwaitingAnswer(context.hostHandle, flag);
}

}  // namespace host
