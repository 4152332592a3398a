// Texts from elsewhere on the operator's terminal: a culprit in a message (the value typed or read
// from the configuration file that was refused, quoted back), and a cell of a table printed from
// the database. Their bytes must not act on the terminal that shows them (an OSC sequence retitles
// the window or writes to the clipboard, CSI moves the cursor) nor reorder the line.
#ifndef CENTRALA_APP_BASE_ESCAPED_TEXT_H
#define CENTRALA_APP_BASE_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace app {

// text with every byte of a control character (C0, DEL, C1 in UTF-8 as U+0080-U+009F), of a
// bidirectional control (U+202A-U+202E, U+2066-U+2069) and every byte that is not part of valid
// UTF-8 (a raw 0x9B, the 8-bit CSI) as \xHH (upper-case hex), and "\" as "\\"; everything else
// unchanged. The result is valid UTF-8 with no control character in it.
std::string EscapedText(std::string_view text);

// text as a cell of the terminal's table: every control character (C0, DEL, C1 as U+0080-U+009F),
// bidirectional control and byte that is not part of valid UTF-8 becomes "?", so what the line or
// another host stored can neither drive the terminal nor reorder the columns.
std::string TableText(std::string_view text);

}  // namespace app

#endif
