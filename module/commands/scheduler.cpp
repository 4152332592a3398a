#include "commands/scheduler.h"

#include <cstring>
#include <limits>

#include "commands/category_change.h"
#include "commands/messages.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "platform/clock.h"
#include "platform/cstring.h"

namespace commands {
namespace {

bool StopAsked(const HostContext& context) { return host::ShouldStop(context); }

bool AnswerTimedOut(const HostContext& context, const RequestRecord& record) {
  const std::int64_t elapsedSeconds = (COleDateTime::GetCurrentTime() - record.requestTime).GetTotalSeconds();
  return context.answerTimeoutSeconds <= elapsedSeconds;
}

host::Result RefuseRequest(const HostContext& context, RequestRecord& record, const COleDateTime& when) {
  CString message;
  message.Format(messages::kUnknownCommand, record.commandCode.GetString(), record.directoryNumber.GetString());
  host::LogMessage(context, when, message);
  host::ReportRequestStatus(context, kStatusUnknownCommand, record);
  host::FinishRequest(context, record);
  if (StopAsked(context)) return host::Result::kAbort;
  record.active = 0;
  return host::Result::kDone;
}

host::Result CarryOutChange(const HostContext& context, RequestRecord& record, const COleDateTime& when) {
  CString message;
  message.Format(messages::kChangeSent, record.category.GetString(), record.directoryNumber.GetString());
  host::LogMessage(context, when, message);
  const host::Result changed = ChangeCategory(context, record.directoryNumber, record.category);
  if (changed == host::Result::kDone) {
    host::FinishRequest(context, record);
    record.active = 0;
    return StopAsked(context) ? host::Result::kAbort : host::Result::kDone;
  }
  if (changed == host::Result::kNotDone) {
    // The request stays in hand; its answer timeout runs from when it was fetched.
    host::LogMessage(context, when, messages::kAwaitingAnswer);
    return host::Result::kDone;
  }
  return host::Result::kAbort;
}

host::Result FetchAndDispatch(const HostContext& context, RequestRecord& record) {
  host::SetAwaitingAnswer(context, false);
  const host::Fetched fetched = host::FetchRequest(context, record);
  if (StopAsked(context)) return host::Result::kAbort;
  record.requestTime = COleDateTime::GetCurrentTime();
  if (fetched == host::Fetched::kNoneNow) {
    record.active = 0;
    return host::Result::kDone;
  }
  if (fetched == host::Fetched::kModeEnds) return host::Result::kAbort;

  const COleDateTime when = COleDateTime::GetCurrentTime();
  if (std::strcmp(record.commandCode.GetString(), kCategoryChangeCode) != 0)
    return RefuseRequest(context, record, when);
  return CarryOutChange(context, record, when);
}

}  // namespace

std::int32_t RunCommandMode(const HostContext& context) {
  RequestRecord record{};
  record.requestTime = COleDateTime::GetCurrentTime();
  platform::Sleep(kStartPauseMilliseconds);
  if (StopAsked(context)) return 0;
  for (;;) {
    platform::Sleep(kStepPauseMilliseconds);
    if (PollRequests(context, record) != host::Result::kDone) return 0;
    if (StopAsked(context)) return 0;
  }
}

host::Result PollRequests(const HostContext& context, RequestRecord& record) {
  if (record.active != 0) {
    host::SetAwaitingAnswer(context, true);
    platform::Sleep(kTimeoutTestPauseMilliseconds);
    if (!AnswerTimedOut(context, record)) return host::Result::kDone;

    const COleDateTime expiredAt = COleDateTime::GetCurrentTime();
    host::LogMessage(context, expiredAt, messages::kAnswerTimeout);
    HandleAnswerTimeout(context, record);
    if (StopAsked(context)) return host::Result::kAbort;
    host::LogMessage(context, expiredAt, messages::kSentAgain);
  }
  return FetchAndDispatch(context, record);
}

void HandleAnswerTimeout(const HostContext& context, RequestRecord& record) {
  // A count the host left at the top would overflow; there it stays, past any lower limit.
  if (record.attemptCount < std::numeric_limits<std::int32_t>::max()) ++record.attemptCount;
  if (record.attemptCount > context.retryLimit) {
    host::ReportRequestStatus(context, kStatusUnanswered, record);
    host::FinishRequest(context, record);
    record.active = 0;
  } else {
    host::RetryRequest(context, record);
  }
  record.requestTime = COleDateTime::GetCurrentTime();
}

}  // namespace commands
