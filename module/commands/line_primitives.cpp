#include "commands/line_primitives.h"

#include <optional>

#include "commands/messages.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "platform/clock.h"

namespace commands {

host::Result SendEchoed(const HostContext& context, const unsigned char* bytes, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    host::WriteBytes(context, &bytes[i], 1);
    platform::Sleep(kEchoPauseMilliseconds);
    unsigned char echo = 0;
    if (host::ReadByte(context, echo) == host::ReadResult::kHostAborts) return host::Result::kAbort;
  }
  return host::Result::kDone;
}

host::Result ProbeLine(const HostContext& context) {
  std::optional<unsigned char> received;  // the last byte delivered in this call, drain included
  for (;;) {
    if (host::ShouldStop(context)) break;
    unsigned char leftover = 0;
    const host::ReadResult result = host::ReadByte(context, leftover);
    if (result == host::ReadResult::kLineQuiet) break;
    if (result != host::ReadResult::kByteRead) return host::Result::kAbort;
    received = leftover;
  }
  if (host::ShouldStop(context)) return host::Result::kAbort;

  for (int probe = 0; probe < kProbeCount; ++probe) {
    host::WriteBytes(context, &kProbeByte, 1);
    unsigned char answer = 0;
    const host::ReadResult result = host::ReadByte(context, answer);
    if (result == host::ReadResult::kHostAborts) return host::Result::kAbort;
    if (result == host::ReadResult::kByteRead) received = answer;
  }
  if (received == kProbeByte) return host::Result::kDone;
  host::LogMessage(context, COleDateTime::GetCurrentTime(), messages::kLineNotActive);
  return host::Result::kNotDone;
}

host::Result AwaitPrompt(const HostContext& context) {
  int failedReads = 0;
  for (;;) {
    unsigned char byte = 0;
    const host::ReadResult result = host::ReadByte(context, byte);
    if (result == host::ReadResult::kByteRead) {
      if (byte == kPromptByte) return host::Result::kDone;
      failedReads = 0;
    } else if (result == host::ReadResult::kHostAborts) {
      return host::Result::kAbort;
    } else if (++failedReads == kPromptFailedReads) {
      host::LogMessage(context, COleDateTime::GetCurrentTime(), messages::kNoPrompt);
      return host::Result::kNotDone;
    }
  }
}

}  // namespace commands
