// Command mode: one request record for the whole mode, and a scheduler step about every 100 ms.
// A step either watches the request in hand for its answer timeout or asks the host for the next
// request and carries it out. "63" (category change) is the one command code carried out; other
// codes are refused with status "0003", and a request whose answer timed out more than retryLimit
// times is given up with status "0001". retryLimit and answerTimeoutSeconds are read afresh at
// every use, so the host may change them while the mode runs.
#ifndef CENTRALA_COMMANDS_SCHEDULER_H
#define CENTRALA_COMMANDS_SCHEDULER_H

#include <cstdint>

#include "host/host_context.h"
#include "host/results.h"

namespace commands {

// Pacing of the mode, all through the platform's sleep.
inline constexpr std::int32_t kStartPauseMilliseconds = 1000;  // once, before the first step
inline constexpr std::int32_t kStepPauseMilliseconds = 100;    // before every step
inline constexpr std::int32_t kTimeoutTestPauseMilliseconds = 10;  // in a step with a request in hand

// The command code carried out, and the statuses the host receives before FinishRequest.
inline constexpr const char* kCategoryChangeCode = "63";
inline constexpr const char* kStatusUnanswered = "0001";  // answer timed out past the retry limit
inline constexpr const char* kStatusUnknownCommand = "0003";

// Runs command mode until the host stops it, ends it, or aborts. Always 0. The record lent to the
// host lives, at one address, until it returns, and its texts are released on every way out.
std::int32_t RunCommandMode(const HostContext& context);

// One step. With a request in hand (active nonzero): SetAwaitingAnswer(1), the pause, and the test
// of its answer timeout (elapsed whole seconds since requestTime at least answerTimeoutSeconds);
// not yet expired, the step ends there. On expiry the timeout is logged, HandleAnswerTimeout runs,
// and the step goes on to fetch. Fetching: SetAwaitingAnswer(0), FetchRequest, requestTime set to
// now; a request handed out is refused or carried out at once. kDone: go on; kAbort: the mode ends
// (ShouldStop nonzero at any of its points, FetchRequest positive, or the host's abort in the
// dialogue); a request in hand then gets no further callback.
host::Result PollRequests(const HostContext& context, RequestRecord& record);

// One answer timeout: attemptCount +1 (it stops at the largest int32_t); past retryLimit the
// request is given up ("0001", FinishRequest, active cleared), else RetryRequest and the host hands
// it out again. requestTime is set to now either way. The count is never reset here, so it runs on
// from request to request unless the host resets it.
void HandleAnswerTimeout(const HostContext& context, RequestRecord& record);

}  // namespace commands

#endif
