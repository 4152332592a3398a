#include "roff.h"

#include <cstdio>

namespace docs::roff {
namespace {

// The code point of the UTF-8 sequence at text[i], and its length; a byte that starts no valid
// sequence counts as U+FFFD, one byte long.
char32_t CodePointAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1 || i + length > text.size()) {
    length = 1;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  return code;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = CodePointAt(text, i, length);
    const bool lineStart = out.empty() || out.back() == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if ((c == '.' || c == '\'') && lineStart) {
      out += "\\&";
      out += static_cast<char>(c);
    } else if (c == '"') {
      out += "\\(dq";
    } else if (c >= 0x80) {
      char named[16];
      std::snprintf(named, sizeof named, "\\[u%04X]", static_cast<unsigned>(c));
      out += named;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out;
}

std::string Bold(std::string_view text) { return "\\fB" + Escape(text) + "\\fR"; }
std::string Italic(std::string_view text) { return "\\fI" + Escape(text) + "\\fR"; }

Page::Page(std::string_view name, std::string_view section, std::string_view date, std::string_view source,
           std::string_view manual) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  Line(".TH \"" + Escape(upper) + "\" " + std::string(section) + " \"" + Escape(date) + "\" \"" + Escape(source) +
       "\" \"" + Escape(manual) + "\"");
}

void Page::Section(std::string_view title) { Line(".SH \"" + Escape(title) + "\""); }
void Page::Subsection(std::string_view title) { Line(".SS \"" + Escape(title) + "\""); }

void Page::Paragraph(std::string_view text) {
  Line(".PP");
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.empty()) {
      if (end < text.size()) Line(".PP");
    } else {
      Line(Escape(line));
    }
    start = end + 1;
  }
}

void Page::RoffParagraph(const std::vector<std::string>& lines) {
  Line(".PP");
  for (const std::string& line : lines) Line(line);
}

void Page::Tagged(const std::string& tag, std::string_view text, const std::vector<std::string>& roffLines) {
  Line(".TP");
  Line(tag);
  if (!text.empty()) Line(Escape(text));
  for (const std::string& line : roffLines) Line(line);
}

void Page::Example(const std::vector<std::string>& lines) {
  Line(".PP");
  Line(".RS 4");
  Line(".nf");
  for (const std::string& line : lines) Line(line.empty() ? std::string() : Escape(line));
  Line(".fi");
  Line(".RE");
}

void Page::Line(const std::string& line) {
  text_ += line;
  text_ += '\n';
}

}  // namespace docs::roff
