#include "commands/category_change.h"

#include <cstdio>
#include <cstring>

#include "commands/escaped_text.h"
#include "commands/line_primitives.h"
#include "commands/messages.h"
#include "commands/sign_on.h"
#include "host/callbacks.h"
#include "host/results.h"

namespace commands {
namespace {

void Log(const HostContext& context, const char* text) {
  host::LogMessage(context, COleDateTime::GetCurrentTime(), text);
}

// Logs why the texts cannot be sent; false when they can.
bool RefuseTexts(const HostContext& context, const CString& directoryNumber, const CString& category) {
  const std::size_t length = std::strlen(directoryNumber) + std::strlen(category);
  CString message;
  if (length > kMaxTextsLength) {
    // Checked first: a text this long is not worth copying into the log.
    message.Format(messages::kTooLong, length, kMaxTextsLength);
  } else if (!IsAllowedInCommand(directoryNumber.GetString())) {
    message.Format(messages::kForbiddenInDirectoryNumber, EscapedText(directoryNumber.GetString()).c_str());
  } else if (!IsAllowedInCommand(category.GetString())) {
    message.Format(messages::kForbiddenInCategory, EscapedText(category.GetString()).c_str(),
                   directoryNumber.GetString());
  } else {
    return false;
  }
  Log(context, message);
  return true;
}

}  // namespace

bool IsAllowedInCommand(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == ':' || byte == '=' || byte == ',' || byte == ';') return false;
  }
  return true;
}

std::size_t NextMatchIndex(std::size_t matchIndex, unsigned char byte) {
  if (matchIndex < kConfirmation.size() && byte == static_cast<unsigned char>(kConfirmation[matchIndex])) {
    return matchIndex + 1;
  }
  // A byte that breaks a partial match is thrown away, not taken as a new start: the exchange
  // prints the word whole, after the echo of the command.
  return 0;
}

host::Result ChangeCategory(const HostContext& context, CString directoryNumber, CString category) {
  if (RefuseTexts(context, directoryNumber, category)) return host::Result::kNotDone;
  if (const host::Result r = SignOn(context); r != host::Result::kDone) return r;

  char command[kCommandBufferSize];
  const int length = std::snprintf(command, sizeof command, kCommandFormat, directoryNumber.GetString(),
                                   category.GetString());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof command) return host::Result::kNotDone;  // cannot happen

  if (SendEchoed(context, reinterpret_cast<const unsigned char*>(command), length) != host::Result::kDone)
    return host::Result::kAbort;
  if (SendEchoed(context, &kLineEnd, 1) != host::Result::kDone) return host::Result::kAbort;

  std::size_t matchIndex = 0;
  while (matchIndex < kConfirmation.size()) {
    unsigned char byte = 0;
    const host::ReadResult result = host::ReadByte(context, byte);
    if (result == host::ReadResult::kHostAborts) return host::Result::kAbort;
    if (result != host::ReadResult::kByteRead) {
      Log(context, messages::kNotExecuted);
      return host::Result::kNotDone;
    }
    matchIndex = NextMatchIndex(matchIndex, byte);
  }
  for (unsigned char rest = 0; host::ReadByte(context, rest) == host::ReadResult::kByteRead;) {
  }
  Log(context, messages::kCategoryChanged);
  return host::Result::kDone;
}

}  // namespace commands
