#include "callrecords/disposition.h"

#include <cstring>

#include "callrecords/messages.h"
#include "callrecords/parsing.h"
#include "callrecords/record_files.h"
#include "host/callbacks.h"
#include "platform/formatted_text.h"

namespace callrecords {
namespace {

// When PACKET.BAD at its bound was last told, if it was. Only the thread of Run uses them.
COleDateTime fullToldAt;
bool fullTold = false;

// When a record file cannot take the call, the log keeps its line, so it is not lost unseen.
void ReportNotKept(const HostContext& context, const COleDateTime& now, const char* fileName,
                   const CallRecordBuffer& buffer) {
  char line[kLineLength + 1];
  std::memcpy(line, buffer.line, kLineLength);
  line[kLineLength] = '\0';
  const platform::FormattedText text(messages::kNotKept, fileName, line);
  host::LogMessage(context, now, text);
}

// Once a minute at most, or again when the clock has gone back.
void ReportFull(const HostContext& context, const COleDateTime& now, const char* fileName, std::uint64_t bound) {
  if (fullTold) {
    const std::int64_t since = (now - fullToldAt).GetTotalSeconds();
    if (since >= 0 && since < kFullNoticeSeconds) return;
  }
  fullTold = true;
  fullToldAt = now;
  const platform::FormattedText text(messages::kFileFull, fileName, static_cast<unsigned long long>(bound));
  host::LogMessage(context, now, text);
}

void SetAside(const HostContext& context, const COleDateTime& now, const char* fileName,
              const CallRecordBuffer& buffer) {
  const std::uint64_t bound = std::strcmp(fileName, kBadDateFile) == 0 ? BadDateFileBound() : 0;
  switch (SetAsideWithin(fileName, buffer, bound)) {
    case Appended::kWritten:
      return;
    case Appended::kFull:
      ReportFull(context, now, fileName, bound);
      break;
    case Appended::kFailed:
      break;
  }
  ReportNotKept(context, now, fileName, buffer);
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

// The message of a call whose start exists; at is that start's parts.
void LogStart(const HostContext& context, const COleDateTime& now, const CallRecordBuffer& buffer,
              const ParsedCall& call, const COleDateTime::Parts& at, bool resent) {
  if (resent) {
    const platform::FormattedText text(messages::kResent, buffer.resendCount, call.extension, call.dialledNumber,
                                       call.pulses, at.day, at.month, at.year, at.hour, at.minute);
    host::LogMessage(context, now, text);
  } else if (call.pulses > 0) {
    const platform::FormattedText text(messages::kReceived, call.extension, call.dialledNumber, call.pulses, at.day,
                                       at.month, at.year, at.hour, at.minute);
    host::LogMessage(context, now, text);
  } else {
    const platform::FormattedText text(messages::kReceivedNoPulses, call.extension, call.dialledNumber, at.day,
                                       at.month, at.year, at.hour, at.minute);
    host::LogMessage(context, now, text);
  }
}

// The message of a call whose start does not exist, with the start as the exchange printed it.
void LogWrongDate(const HostContext& context, const COleDateTime& now, const CallRecordBuffer& buffer,
                  const ParsedCall& call, bool resent) {
  char wrongDate[columns::kStart.width + 1];
  std::memcpy(wrongDate, buffer.line + columns::kStart.first, columns::kStart.width);
  wrongDate[columns::kStart.width] = '\0';
  if (resent) {
    const platform::FormattedText text(messages::kResentWrongDate, buffer.resendCount, wrongDate, call.extension,
                                       call.dialledNumber, call.pulses);
    host::LogMessage(context, now, text);
  } else if (call.pulses > 0) {
    const platform::FormattedText text(messages::kReceivedWrongDate, wrongDate, call.extension, call.dialledNumber,
                                       call.pulses);
    host::LogMessage(context, now, text);
  } else {
    const platform::FormattedText text(messages::kReceivedNoPulsesWrongDate, call.extension, call.dialledNumber);
    host::LogMessage(context, now, text);
  }
}

}  // namespace

void ForgetFullNotices() { fullTold = false; }

void ProcessCallRecord(const HostContext& context, const CallRecordBuffer& buffer, Resend resend) {
  const bool resent = resend == Resend::kFromRetryList;
  const COleDateTime now = COleDateTime::GetCurrentTime();
  ParsedCall call{};
  if (!ParseCallRecord(buffer, now, call)) return;

  const bool charged = call.pulses > 0;
  if (call.start.GetStatus() == COleDateTime::valid) {
    LogStart(context, now, buffer, call, call.startParts, resent);
    if (resent || charged) OfferToHost(context, now, buffer, call);
  } else {
    LogWrongDate(context, now, buffer, call, resent);
    if (resent || charged) SetAside(context, now, kBadDateFile, buffer);
  }
}

}  // namespace callrecords
