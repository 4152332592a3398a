// UTF-8 as the host reads it in texts from the database, the configuration and the command line:
// one sequence at a time, and the code points that change how a line is shown rather than what it
// says.
#ifndef CENTRALA_APP_BASE_UTF8_H
#define CENTRALA_APP_BASE_UTF8_H

#include <cstddef>
#include <string_view>

namespace utf8 {

// The length of the UTF-8 sequence at text[i] and its code point, or 0 when it is not valid
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t SequenceAt(std::string_view text, std::size_t i, char32_t& code);

// C0 (U+0000-U+001F), DEL (U+007F) and C1 (U+0080-U+009F): a terminal acts on them instead of
// showing them; ESC and CSI (U+009B) begin its escape sequences.
bool IsControl(char32_t code);

// The embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069: they reorder the text
// after them up to the end of the line (a terminal's) or of the paragraph (a page's table cell).
bool IsBidiControl(char32_t code);

}  // namespace utf8

#endif
