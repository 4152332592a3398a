// The category change, the one command the module sends the exchange: sign on, send
// "EXCAC:DIR=<directory number>,CAT=<category>;" and CR, and wait for the exchange's "EXECUTED".
// The exchange's syntax gives ":", "=", "," and ";" a meaning, and a control byte would end or break
// the line, so texts holding any of them are never sent.
#ifndef CENTRALA_COMMANDS_CATEGORY_CHANGE_H
#define CENTRALA_COMMANDS_CATEGORY_CHANGE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host_context.h"
#include "host/results.h"
#include "platform/cstring.h"

namespace commands {

// The command and its confirmation.
inline constexpr const char* kCommandFormat = "EXCAC:DIR=%s,CAT=%s;";  // directory number, category
inline constexpr std::size_t kCommandBufferSize = 1024;    // the command with its terminating zero
inline constexpr std::size_t kCommandFixedLength = 16;     // the format's own characters
inline constexpr std::size_t kMaxTextsLength = kCommandBufferSize - 1 - kCommandFixedLength;  // 1007
inline constexpr std::string_view kConfirmation = "EXECUTED";  // case as the exchange sends it

// Whether text can go into the command: no ":", "=", ",", ";", and no byte below 0x20.
bool IsAllowedInCommand(std::string_view text);

// The match index after byte, given matchIndex letters of the confirmation already seen: one more
// when byte is the next letter, else 0. The byte that breaks a partial match is not taken as a new
// start, so EEXECUTED and EXEXECUTED do not complete the word there; XEXECUTED does.
std::size_t NextMatchIndex(std::size_t matchIndex, unsigned char byte);

// One attempt at the change, on copies of the two texts.
// kDone: "EXECUTED" arrived (the rest of the reply is drained up to the first read that delivers
// nothing, an abort included) and the change is logged.
// kNotDone, logged: a text holds a forbidden character or both are longer than kMaxTextsLength
// together (nothing is sent, not even the sign-on); the sign-on failed; or a read failed before
// the word was complete.
// kAbort, nothing logged here: the host aborted a read before the word was complete.
// The wait for the word asks no ShouldStop and keeps no clock.
host::Result ChangeCategory(const HostContext& context, CString directoryNumber, CString category);

}  // namespace commands

#endif
