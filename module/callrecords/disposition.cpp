#include "callrecords/disposition.h"

#include <cstring>

#include "callrecords/messages.h"
#include "callrecords/parsing.h"
#include "callrecords/record_files.h"
#include "host/callbacks.h"
#include "platform/cstring.h"

namespace callrecords {
namespace {

void OfferToHost(const HostContext& context, const CallRecordBuffer& buffer, const ParsedCall& call) {
  if (host::StoreCall(context, call.start, call.duration, call.extension, call.pulses, call.dialledNumber) == 0) return;
  if (buffer.resendCount < kMaxResends) {
    CallRecordBuffer queued = buffer;
    ++queued.resendCount;
    QueueRecord(queued);
  } else {
    SetAsideRecord(kErrorFile, buffer);
  }
}

}  // namespace

void ProcessCallRecord(const HostContext& context, const CallRecordBuffer& buffer, std::int32_t resend) {
  const COleDateTime now = COleDateTime::GetCurrentTime();
  ParsedCall call{};
  if (!ParseCallRecord(buffer, now, call)) return;

  const COleDateTime& start = call.start;
  const bool charged = call.pulses > 0;
  CString text;
  if (start.GetStatus() == COleDateTime::valid) {
    if (resend != 0) {
      text.Format(messages::kResent, buffer.resendCount, call.extension, call.dialledNumber, call.pulses,
                  start.GetDay(), start.GetMonth(), start.GetYear(), start.GetHour(), start.GetMinute());
    } else if (charged) {
      text.Format(messages::kReceived, call.extension, call.dialledNumber, call.pulses, start.GetDay(),
                  start.GetMonth(), start.GetYear(), start.GetHour(), start.GetMinute());
    } else {
      text.Format(messages::kReceivedNoPulses, call.extension, call.dialledNumber, start.GetDay(), start.GetMonth(),
                  start.GetYear(), start.GetHour(), start.GetMinute());
    }
    host::LogMessage(context, now, text);
    if (resend != 0 || charged) OfferToHost(context, buffer, call);
    return;
  }

  // The wrong date as the exchange printed it: columns 0-7, month, day, hour and minute.
  char wrongDate[kStartWidth + 1];
  std::memcpy(wrongDate, buffer.line, kStartWidth);
  wrongDate[kStartWidth] = '\0';
  if (resend != 0) {
    text.Format(messages::kResentWrongDate, buffer.resendCount, wrongDate, call.extension, call.dialledNumber,
                call.pulses);
  } else if (charged) {
    text.Format(messages::kReceivedWrongDate, wrongDate, call.extension, call.dialledNumber, call.pulses);
  } else {
    text.Format(messages::kReceivedNoPulsesWrongDate, call.extension, call.dialledNumber);
  }
  host::LogMessage(context, now, text);
  if (resend != 0 || charged) SetAsideRecord(kBadDateFile, buffer);
}

}  // namespace callrecords
