#include "platform/cstring.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/formatted_text.h"

namespace {

TEST(CString, IsBuiltEmptyAndNeverNull) {
  CString text;
  ASSERT_NE(text.GetString(), nullptr);
  EXPECT_STREQ(text.GetString(), "");
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text.GetLength(), 0);
}

TEST(CString, CopiesAndAssignmentsOwnTheirText) {
  CString first("201");
  CString copy(first);
  first = "3";
  EXPECT_STREQ(copy, "201");
  EXPECT_STREQ(first, "3");
  const CString& same = copy;
  copy = same;  // self-assignment keeps the text
  EXPECT_STREQ(copy, "201");
  copy = copy.GetString() + 1;  // assignment from its own memory
  EXPECT_STREQ(copy, "01");
  first = static_cast<const char*>(nullptr);
  EXPECT_STREQ(first, "");
  first.Empty();
  EXPECT_TRUE(first.IsEmpty());
}

TEST(CString, FormatsLikePrintf) {
  struct Case {
    std::string expected;
    CString text;
  };
  CString s, d, c, two, four, mixed;
  s.Format("<%s>", "ab c");
  d.Format("%d|%d", 42, -7);
  c.Format("%c%c", '6', 0xE8);
  two.Format("%02d.%02d", 3, 12);
  four.Format("%04d|%04d", 2025, 7);
  mixed.Format("%s %d %02d:%02d", "x", 1, 9, 5);
  EXPECT_EQ(std::string(s), "<ab c>");
  EXPECT_EQ(std::string(d), "42|-7");
  EXPECT_EQ(std::string(c), "6\xE8");
  EXPECT_EQ(std::string(two), "03.12");
  EXPECT_EQ(std::string(four), "2025|0007");
  EXPECT_EQ(std::string(mixed), "x 1 09:05");
}

TEST(CString, FormatOfALongTextIsWhole) {
  const std::string longText(5000, 'x');
  CString text;
  text.Format("[%s]", longText.c_str());
  EXPECT_EQ(std::string(text), "[" + longText + "]");
}

// Both formatters keep a short text on the stack and format a longer one again into the heap: the
// texts around each buffer's end must come out whole.
TEST(FormattedTexts, AreWholeOnEitherSideOfTheStackBuffer) {
  for (const std::size_t length : {0, 1, 253, 254, 255, 256, 509, 510, 511, 512, 5000}) {
    SCOPED_TRACE(length);
    const std::string inner(length, 'x');
    const std::string expected = "[" + inner + "]";
    CString string;
    string.Format("[%s]", inner.c_str());
    EXPECT_EQ(std::string(string), expected);
    const platform::FormattedText text("[%s]", inner.c_str());
    EXPECT_EQ(std::string(text.c_str()), expected);
  }
  const platform::FormattedText message("%s %d %02d:%02d", "x", 1, 9, 5);
  EXPECT_EQ(std::string(message), "x 1 09:05");
}

TEST(CString, CFunctionsReadAndFillAString) {
  CString text;
  CStringAssign(&text, "0003");
  EXPECT_STREQ(CStringText(&text), "0003");
  CStringAssign(&text, nullptr);
  EXPECT_STREQ(CStringText(&text), "");
}

}  // namespace
