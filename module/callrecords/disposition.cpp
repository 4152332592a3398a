#include "callrecords/disposition.h"

#include <cstring>

#include "callrecords/messages.h"
#include "callrecords/parsing.h"
#include "callrecords/record_files.h"
#include "host/callbacks.h"
#include "platform/cstring.h"

namespace callrecords {
namespace {

// When a record file cannot take the call, the log keeps its line, so it is not lost unseen.
void ReportNotKept(const HostContext& context, const COleDateTime& now, const char* fileName,
                   const CallRecordBuffer& buffer) {
  char line[kLineLength + 1];
  std::memcpy(line, buffer.line, kLineLength);
  line[kLineLength] = '\0';
  CString text;
  text.Format(messages::kNotKept, fileName, line);
  host::LogMessage(context, now, text);
}

void SetAside(const HostContext& context, const COleDateTime& now, const char* fileName,
              const CallRecordBuffer& buffer) {
  if (!SetAsideRecord(fileName, buffer)) ReportNotKept(context, now, fileName, buffer);
}

void OfferToHost(const HostContext& context, const COleDateTime& now, const CallRecordBuffer& buffer,
                 const ParsedCall& call) {
  if (host::StoreCall(context, call.start, call.duration, call.extension, call.pulses, call.dialledNumber)) return;
  if (buffer.resendCount < kMaxResends) {
    CallRecordBuffer queued = buffer;
    ++queued.resendCount;
    if (!QueueRecord(queued)) ReportNotKept(context, now, kRetryList, buffer);
  } else {
    SetAside(context, now, kErrorFile, buffer);
  }
}

}  // namespace

void ProcessCallRecord(const HostContext& context, const CallRecordBuffer& buffer, Resend resend) {
  const bool resent = resend == Resend::kFromRetryList;
  const COleDateTime now = COleDateTime::GetCurrentTime();
  ParsedCall call{};
  if (!ParseCallRecord(buffer, now, call)) return;

  const COleDateTime& start = call.start;
  const bool charged = call.pulses > 0;
  CString text;
  if (start.GetStatus() == COleDateTime::valid) {
    if (resent) {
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
    if (resent || charged) OfferToHost(context, now, buffer, call);
    return;
  }

  // The wrong date as the exchange printed it: columns 0-7, month, day, hour and minute.
  char wrongDate[columns::kStart.width + 1];
  std::memcpy(wrongDate, buffer.line + columns::kStart.first, columns::kStart.width);
  wrongDate[columns::kStart.width] = '\0';
  if (resent) {
    text.Format(messages::kResentWrongDate, buffer.resendCount, wrongDate, call.extension, call.dialledNumber,
                call.pulses);
  } else if (charged) {
    text.Format(messages::kReceivedWrongDate, wrongDate, call.extension, call.dialledNumber, call.pulses);
  } else {
    text.Format(messages::kReceivedNoPulsesWrongDate, call.extension, call.dialledNumber);
  }
  host::LogMessage(context, now, text);
  if (resent || charged) SetAside(context, now, kBadDateFile, buffer);
}

}  // namespace callrecords
