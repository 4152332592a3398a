// A culprit quoted back in a message: each byte a terminal would act on, or that is not UTF-8, as
// \xHH; a table's cell: each such character as "?"; against byte strings written out by hand.
#include <gtest/gtest.h>

#include "base/escaped_text.h"

namespace {

TEST(EscapedText, ShowsEveryByteThatWouldActOnTheTerminalAsHexAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"plain", "tcp:10.0.0.5:4001", "tcp:10.0.0.5:4001"},
      {"OSC that retitles the window", "\x1B]0;owned\x07", R"(\x1B]0;owned\x07)"},
      {"OSC 52, the clipboard", "\x1B]52;c;b3duZWQ=\x1B\\", R"(\x1B]52;c;b3duZWQ=\x1B\\)"},
      {"CSI", "\x1B[2J", R"(\x1B[2J)"},
      {"line breaks and tabs", "a\nb\rc\td", R"(a\x0Ab\x0Dc\x09d)"},
      {"NUL", std::string("a\0b", 3), R"(a\x00b)"},
      {"DEL", "x\x7F", R"(x\x7F)"},
      {"CSI as UTF-8 (U+009B)", "\xC2\x9B" "31m", R"(\xC2\x9B31m)"},
      {"both ends of C1", "\xC2\x80\xC2\x9F", R"(\xC2\x80\xC2\x9F)"},
      {"a raw 8-bit CSI", "\x9B" "2J", R"(\x9B2J)"},
      {"a lead byte without its end", "ab\xC3", R"(ab\xC3)"},
      {"an overlong slash", "\xC0\xAF", R"(\xC0\xAF)"},
      {"RLO", "\u202E" "RUE", R"(\xE2\x80\xAERUE)"},
      {"LRE and PDI", "\u202A" "x\u2069", R"(\xE2\x80\xAAx\xE2\x81\xA9)"},
      {"a backslash, doubled", R"(C:\x1B)", R"(C:\\x1B)"},
      {"letters of UTF-8 stay", "Čakovec € \u00A0 📞", "Čakovec € \u00A0 📞"},
      {"U+2070, past the isolates", "\u2070", "\u2070"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::EscapedText(c.text), c.shown) << c.what;
}

TEST(ReportText, TheTableShowsAQuestionMarkForEveryCharacterThatWouldActOnTheTerminalOrReorderIt) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"0915551234", "0915551234"},
      {"Ured Čakovec €", "Ured Čakovec €"},
      {"\x1B]0;owned\x07", "?]0;owned?"},
      {std::string("a\0b\x7F", 4), "a?b?"},
      {"\x9B" "2J", "?2J"},
      {"\xC2\x9B" "2J", "?2J"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "??\u00A0"},
      {"A\u202E" "BC\u2066" "D", "A?BC?D"},
      {"ab\xC3", "ab?"},
      {"\xE2\x82", "??"},  // a sequence cut short: each of its bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::TableText(c.text), c.shown) << c.shown;
}

}  // namespace
