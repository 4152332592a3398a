// Writing manual pages in roff with the man(7) macros. Text from the option definitions goes
// through Escape, so a backslash, a hyphen, a leading full stop or a character past ASCII can never
// be taken for a request: groff reads "\-" as the hyphen a shell needs, "\e" as a backslash, and
// "\[u00E8]" as that character whatever the page's encoding.
#ifndef CENTRALA_DOCS_ROFF_H
#define CENTRALA_DOCS_ROFF_H

#include <string>
#include <string_view>
#include <vector>

namespace docs::roff {

// Text as roff reads it literally, on a text line or in a macro's argument.
std::string Escape(std::string_view text);
// The same in bold or italic, back to roman after it.
std::string Bold(std::string_view text);
std::string Italic(std::string_view text);

class Page {
 public:
  // .TH: the page's name ("centrala"), section ("1"), date (YYYY-MM-DD), source ("centrala 0.1.0")
  // and manual ("User Commands").
  Page(std::string_view name, std::string_view section, std::string_view date, std::string_view source,
       std::string_view manual);

  void Section(std::string_view title);     // .SH
  void Subsection(std::string_view title);  // .SS
  // A new paragraph of plain text; a blank line in it starts another.
  void Paragraph(std::string_view text);
  // A paragraph already in roff (its own font changes and escapes), one text line per element.
  void RoffParagraph(const std::vector<std::string>& lines);
  // .TP: a tag already in roff, then its text, plain, and more lines already in roff.
  void Tagged(const std::string& tag, std::string_view text, const std::vector<std::string>& roffLines = {});
  // Lines shown as they are, in a fixed font, indented: an example.
  void Example(const std::vector<std::string>& lines);

  const std::string& Text() const { return text_; }

 private:
  void Line(const std::string& line);
  std::string text_;
};

}  // namespace docs::roff

#endif
