// Outside texts made safe to show: quoted back in a message, or put in one cell of a table.
#include "base/escaped_text.h"

#include "base/utf8.h"

namespace app {

std::string EscapedText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t length = utf8::SequenceAt(text, i, code);
    const bool valid = length != 0;
    if (!valid) length = 1;
    if (valid && code == '\\') {
      shown += "\\\\";
    } else if (!valid || utf8::IsControl(code) || utf8::IsBidiControl(code)) {
      for (std::size_t k = i; k < i + length; ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0x0F];
      }
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}


std::string TableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8::SequenceAt(text, i, code);
    if (length == 0 || utf8::IsControl(code) || utf8::IsBidiControl(code)) {
      shown += '?';
      i += length == 0 ? 1 : length;
      continue;
    }
    shown.append(text.substr(i, length));
    i += length;
  }
  return shown;
}

}  // namespace app
