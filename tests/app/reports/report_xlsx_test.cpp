// What a workbook's text cell is made of: valid UTF-8 without the control characters XML cannot
// carry, at most the characters a cell holds; and the order of the costliest groups.
#include <gtest/gtest.h>

#include "reports/report_view.h"
#include "reports/report_xlsx.h"

namespace {

TEST(CellText, KeepsWhatXmlCarriesAndReplacesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string cell;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Some literals are split because a digit or a letter a to f after the escape would join it, and
  // the length 6 keeps the NUL that a plain C string would end at. The number of marks follows the
  // decoding: bytes that form no valid sequence give one each (overlong C0 AF two, surrogate ED A0
  // 80 three), while the well-formed U+FFFE and U+FFFF give one per three-byte sequence.
  const Case cases[] = {
      {"plain", "0915551234", "0915551234"},
      {"a formula stays text", "=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"C0 and nul", std::string("1\x01" "2\0" "3\x1F", 6), "1" + r + "2" + r + "3" + r},
      {"DEL and C1 are characters of XML", "\x7F\xC2\x9B", "\x7F\xC2\x9B"},
      {"a lone byte", "a\x9B" "b", "a" + r + "b"},
      {"cut sequence at the end", "a\xC4", "a" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"not characters", "\xEF\xBF\xBE\xEF\xBF\xBF", r + r},
      {"utf-8 stays", "Ured \u010cakovec \U0001F4DE", "Ured \u010cakovec \U0001F4DE"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::CellText(c.text), c.cell) << c.name;
}

TEST(CellText, CutsTextToTheCharactersACellHolds) {
  EXPECT_EQ(reports::CellText(std::string(40000, 'x')), std::string(32767, 'x'));
  std::string wide;
  for (int i = 0; i < 33000; ++i) wide += "\u010c";
  const std::string cell = reports::CellText(wide);
  // U+010C takes two bytes, so 33000 of them are 66000 bytes and the cut at 32767 characters
  // leaves 65534.
  EXPECT_EQ(cell.size(), 2u * 32767) << "characters, not bytes; never half of one";
}

reports::PricedGroup Priced(std::string key, std::string site, std::int64_t cents, std::int64_t pulses,
                            std::int64_t calls) {
  reports::PricedGroup priced;
  priced.group.key = std::move(key);
  priced.group.site = std::move(site);
  priced.group.pulses = pulses;
  priced.group.calls = calls;
  priced.cents = cents;
  return priced;
}

TEST(CostsMore, OrdersByCentsThenPulsesCallsAndKeyWhateverTheStoresOrder) {
  // Only e has cents, so it leads despite its single pulse; d follows with 9 pulses, c with 2
  // calls. The other four tie on all three and go by key, then by site, which puts osijek before
  // split.
  std::vector<reports::PricedGroup> groups = {
      Priced("b", "", 0, 5, 1),   Priced("a", "", 0, 5, 1),    Priced("c", "", 0, 5, 2), Priced("d", "", 0, 9, 1),
      Priced("e", "", 10, 1, 1),  Priced("201", "split", 0, 5, 1), Priced("201", "osijek", 0, 5, 1),
  };
  std::sort(groups.begin(), groups.end(), reports::CostsMore);
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.group.key + "@" + g.group.site);
  EXPECT_EQ(order, (std::vector<std::string>{"e@", "d@", "c@", "201@osijek", "201@split", "a@", "b@"}));
}

}  // namespace
