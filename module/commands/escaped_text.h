// Texts from the host or the operator shown in a log message: control bytes would break the
// operator's log line, so they appear as \xHH, and a backslash is doubled to keep that readable.
#ifndef CENTRALA_COMMANDS_ESCAPED_TEXT_H
#define CENTRALA_COMMANDS_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace commands {

// text with every byte below 0x20 and 0x7F as \xHH (upper-case hex) and "\" as "\\"; all other
// bytes, Windows-1250 letters among them, unchanged.
std::string EscapedText(std::string_view text);

}  // namespace commands

#endif
