#include "commands/line_primitives.h"

#include <optional>

#include "commands/messages.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "platform/clock.h"

namespace commands {

std::int32_t SendEchoed(const HostContext& context, const unsigned char* bytes, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    host::WriteBytes(context, &bytes[i], 1);
    platform::Sleep(kEchoPauseMilliseconds);
    unsigned char echo = 0;
    if (host::ReadByte(context, echo) == host::kHostAborts) return host::kAbort;
  }
  return host::kDone;
}

std::int32_t ProbeLine(const HostContext& context) {
  for (;;) {
    if (host::ShouldStop(context) != 0) break;
    unsigned char leftover = 0;
    const std::int32_t result = host::ReadByte(context, leftover);
    if (result == host::kLineQuiet) break;
    if (result != host::kByteRead) return host::kAbort;
  }
  if (host::ShouldStop(context) != 0) return host::kAbort;

  std::optional<unsigned char> lastAnswer;
  for (int probe = 0; probe < kProbeCount; ++probe) {
    host::WriteBytes(context, &kProbeByte, 1);
    unsigned char answer = 0;
    const std::int32_t result = host::ReadByte(context, answer);
    if (result == host::kHostAborts) return host::kAbort;
    if (result == host::kByteRead) lastAnswer = answer;
  }
  if (lastAnswer == kProbeByte) return host::kDone;
  host::LogMessage(context, COleDateTime::GetCurrentTime(), messages::kLineNotActive);
  return host::kNotDone;
}

std::int32_t AwaitPrompt(const HostContext& context) {
  int failedReads = 0;
  for (;;) {
    unsigned char byte = 0;
    const std::int32_t result = host::ReadByte(context, byte);
    if (result == host::kByteRead) {
      if (byte == kPromptByte) return host::kDone;
      failedReads = 0;
    } else if (result == host::kHostAborts) {
      return host::kAbort;
    } else if (++failedReads == kPromptFailedReads) {
      host::LogMessage(context, COleDateTime::GetCurrentTime(), messages::kNoPrompt);
      return host::kNotDone;
    }
  }
}

}  // namespace commands
