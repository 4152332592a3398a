// The byte-level dialogue with the exchange: bytes sent with their echo, the line probe, and the
// wait for the prompt. The exchange echoes every byte it receives, answers a probe "S" with "S"
// while it listens, and shows "<" when it is ready for the next line of the dialogue. A failed
// write is never seen here: a dead line shows only as missing answers.
#ifndef CENTRALA_COMMANDS_LINE_PRIMITIVES_H
#define CENTRALA_COMMANDS_LINE_PRIMITIVES_H

#include <cstdint>

#include "host/host_context.h"
#include "host/results.h"

namespace commands {

// Bytes and pauses of the dialogue.
inline constexpr unsigned char kProbeByte = 'S';   // 0x53, sent to find out whether the exchange listens
inline constexpr int kProbeCount = 10;             // probes per ProbeLine, all sent even when answered
inline constexpr unsigned char kPromptByte = '<';  // 0x3C, the exchange is ready for the next line
inline constexpr int kPromptFailedReads = 3;       // failed reads in a row that end the wait for "<"
inline constexpr unsigned char kLineEnd = '\r';    // 0x0D, ends every line of the dialogue
inline constexpr unsigned char kAttention = ';';   // 0x3B, the line that opens the dialogue
inline constexpr std::int32_t kEchoPauseMilliseconds = 10;  // between a byte and the read of its echo

// Writes count bytes one at a time, each followed by the pause and one read of its echo, which is
// thrown away unseen. kDone, also when echoes are missing or reads fail (and at once for a count of
// 0 or less); kAbort when the host aborts a read, leaving the rest unsent. Never logs.
host::Result SendEchoed(const HostContext& context, const unsigned char* bytes, std::int32_t count);

// Drains what waits on the line (until it is quiet, or the host asks to stop), then sends the ten
// probes, reading once after each. The verdict is the last byte delivered in the whole call: the
// echo of the tenth probe normally, the last answered probe's when the last went unanswered, the
// drain's last byte when none was. kDone: that byte is "S"; kNotDone: it is another byte, or no
// byte came at all (logged); kAbort: a stop request, the host's abort, or a read error while
// draining.
host::Result ProbeLine(const HostContext& context);

// Reads until "<" arrives. Other bytes are passed over and forgive earlier failed reads; three
// failed reads in a row give kNotDone (logged); the host's abort gives kAbort. Asks no ShouldStop
// and keeps no clock, so an exchange that keeps talking without the prompt holds it until the host
// aborts.
host::Result AwaitPrompt(const HostContext& context);

}  // namespace commands

#endif
