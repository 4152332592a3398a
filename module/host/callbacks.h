// The one place the module calls the host: a wrapper per callback, which passes hostHandle and
// takes the module's own values. Nothing here looks at a result the module does not use. The two
// asked on every byte and every pass are inline.
#ifndef CENTRALA_HOST_CALLBACKS_H
#define CENTRALA_HOST_CALLBACKS_H

#include <cstdint>

#include "host/host_context.h"
#include "host/results.h"

namespace host {

// Hands the next request to the module in record.
Fetched FetchRequest(const HostContext& context, RequestRecord& record);

// The request's answer timed out within the retry limit. Nothing comes back.
void RetryRequest(const HostContext& context, RequestRecord& record);

// The module is done with the request. Nothing comes back.
void FinishRequest(const HostContext& context, RequestRecord& record);

// A four-digit failure status for the request ("0001", "0003"). Nothing comes back.
void ReportRequestStatus(const HostContext& context, const char* status, RequestRecord& record);

// One byte from the line into byte. kByteRead: byte holds it; kLineQuiet: nothing came within the
// line's wait; kHostAborts: the host aborts; any other value: a read error.
inline ReadResult ReadByte(const HostContext& context, unsigned char& byte) {
  return static_cast<ReadResult>(context.ReadByte(context.hostHandle, &byte));
}

// count bytes to the line. A failed write is not reported: only missing answers show it.
void WriteBytes(const HostContext& context, const unsigned char* bytes, std::int32_t count);

// True: the host wants Run to return.
inline bool ShouldStop(const HostContext& context) { return context.ShouldStop(context.hostHandle) != 0; }

// Offers one call to the host's store, as record kind 105 with the start as both date and time.
// True: stored; false: not stored, and the module keeps the call for a later attempt.
bool StoreCall(const HostContext& context, const COleDateTime& start, const COleDateTimeSpan& duration,
                       const char* extension, std::int32_t pulses, const char* dialledNumber);

// One Windows-1250 text for the log, stamped with when. Nothing comes back.
void LogMessage(const HostContext& context, const COleDateTime& when, const char* text);

// Tells the host whether the module is testing a request's answer timeout. Nothing comes back.
void SetAwaitingAnswer(const HostContext& context, bool awaiting);

}  // namespace host

#endif
