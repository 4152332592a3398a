#include "callrecords/parsing.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/call_line.h"

namespace {

using callrecords::ParseCallRecord;
using callrecords::ParsedCall;
using fakes::CallBuffer;
using Fields = fakes::CallFields;
using fakes::CallLine;

COleDateTime Date(int year, int month, int day) {
  COleDateTime value;
  value.SetDateTime(year, month, day, 12, 0, 0);
  return value;
}

ParsedCall Parse(const Fields& fields, const COleDateTime& now) {
  ParsedCall call{};
  EXPECT_TRUE(ParseCallRecord(CallBuffer(CallLine(fields)), now, call));
  return call;
}

struct StartCase {
  const char* name;
  COleDateTime now;
  std::string start;  // columns 0-7
  bool valid;
  int year, month, day, hour, minute;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ParseStart : public testing::TestWithParam<StartCase> {};

TEST_P(ParseStart, InfersTheYearAndChecksTheDate) {
  const StartCase& c = GetParam();
  Fields fields;
  fields.start = c.start;
  const ParsedCall call = Parse(fields, c.now);
  ASSERT_EQ(call.start.GetStatus() == COleDateTime::valid, c.valid);
  if (!c.valid) {
    EXPECT_EQ(call.startParts.year, -1);
    EXPECT_EQ(call.startParts.month, -1);
    EXPECT_EQ(call.startParts.day, -1);
    EXPECT_EQ(call.startParts.hour, -1);
    EXPECT_EQ(call.startParts.minute, -1);
    return;
  }
  // The parts the messages show are the parts of the start the host is given.
  EXPECT_EQ(call.startParts.year, c.year);
  EXPECT_EQ(call.startParts.month, c.month);
  EXPECT_EQ(call.startParts.day, c.day);
  EXPECT_EQ(call.startParts.hour, c.hour);
  EXPECT_EQ(call.startParts.minute, c.minute);
  EXPECT_EQ(call.startParts.second, 0);
  EXPECT_EQ(call.start.GetYear(), c.year);
  EXPECT_EQ(call.start.GetMonth(), c.month);
  EXPECT_EQ(call.start.GetDay(), c.day);
  EXPECT_EQ(call.start.GetHour(), c.hour);
  EXPECT_EQ(call.start.GetMinute(), c.minute);
  EXPECT_EQ(call.start.GetSecond(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, ParseStart,
    testing::Values(StartCase{"DecemberSeenInJanuaryIsLastYear", Date(2025, 1, 2), "12312359", true, 2024, 12, 31, 23, 59},
                    StartCase{"SameMonthIsThisYear", Date(2025, 3, 15), "03201000", true, 2025, 3, 20, 10, 0},
                    StartCase{"LaterMonthIsLastYear", Date(2025, 3, 15), "04011000", true, 2024, 4, 1, 10, 0},
                    StartCase{"EarlierMonthIsThisYear", Date(2025, 3, 15), "02011000", true, 2025, 2, 1, 10, 0},
                    StartCase{"LeapDayInACommonYear", Date(2025, 3, 1), "02291000", false, 0, 0, 0, 0, 0},
                    StartCase{"LeapDayInALeapYear", Date(2024, 3, 1), "02291000", true, 2024, 2, 29, 10, 0},
                    StartCase{"LeapDayLastYearSeenInJanuary", Date(2025, 1, 5), "02290800", true, 2024, 2, 29, 8, 0},
                    StartCase{"MonthZero", Date(2025, 3, 15), "00151000", false, 0, 0, 0, 0, 0},
                    StartCase{"MonthThirteen", Date(2025, 3, 15), "13151000", false, 0, 0, 0, 0, 0},
                    StartCase{"HourTwentyFour", Date(2025, 3, 15), "03152400", false, 0, 0, 0, 0, 0},
                    StartCase{"MinuteSixty", Date(2025, 3, 15), "03151060", false, 0, 0, 0, 0, 0},
                    StartCase{"DayOfTwoSpaces", Date(2025, 3, 15), "03  1000", false, 0, 0, 0, 0, 0},
                    StartCase{"NegativeMonth", Date(2025, 3, 15), "-3151000", false, 0, 0, 0, 0, 0},
                    StartCase{"MonthSpaceThenDigit", Date(2025, 3, 15), " 3151000", true, 2025, 3, 15, 10, 0},
                    StartCase{"MonthDigitThenSpace", Date(2025, 3, 15), "3 151000", true, 2025, 3, 15, 10, 0},
                    StartCase{"DigitsRunIntoTheNextField", Date(2025, 3, 15), "0315 9 9", true, 2025, 3, 15, 9, 9},
                    StartCase{"LettersGiveZero", Date(2025, 3, 15), "03AB1000", false, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// now's breakdown is kept from one line to the next: each new now, forward or back, must count.
TEST(ParseCallRecord, YearFollowsEveryChangeOfNow) {
  struct Case {
    COleDateTime now;
    int year;  // of a call on 31 December
  };
  const Case cases[] = {{Date(2025, 1, 2), 2024}, {Date(2025, 1, 2), 2024}, {Date(2025, 12, 31), 2025},
                        {Date(2026, 1, 1), 2025},  {Date(2025, 1, 2), 2024}, {Date(2031, 12, 31), 2031}};
  Fields fields;
  fields.start = "12312359";
  for (const Case& c : cases) {
    const ParsedCall call = Parse(fields, c.now);
    EXPECT_EQ(call.start.GetYear(), c.year) << c.now.m_dt;
    EXPECT_EQ(call.startParts.year, c.year) << c.now.m_dt;
  }
}

TEST(ParseCallRecord, ReadsNumbersAsAtoiReadsEachField) {
  struct Case {
    std::string pulses;
    int expected;
  };
  const Case cases[] = {{"   0", 0}, {"  12", 12}, {"12  ", 12}, {"0003", 3}, {"    ", 0}, {"+7  ", 7},
                        {"-2  ", -2}, {"1 2 ", 1}, {"ab12", 0}, {"9999", 9999}};
  for (const Case& c : cases) {
    Fields fields;
    fields.pulses = c.pulses;
    EXPECT_EQ(Parse(fields, Date(2025, 3, 15)).pulses, c.expected) << "'" << c.pulses << "'";
  }
}

TEST(ParseCallRecord, DurationHasNoRangeCheck) {
  struct Case {
    std::string duration;
    std::int64_t seconds;
  };
  const Case cases[] = {{"0230", 150}, {"0099", 99}, {"9999", 99 * 60 + 99}, {"    ", 0}, {" 1 5", 65}};
  for (const Case& c : cases) {
    Fields fields;
    fields.duration = c.duration;
    EXPECT_EQ(Parse(fields, Date(2025, 3, 15)).duration.GetTotalSeconds(), c.seconds) << c.duration;
  }
}

TEST(ParseCallRecord, TextFieldsKeepTheirColumnsAndTrimming) {
  Fields fields;
  fields.dialled = "     0915551234";  // five blanks, ten digits, then padding to 25
  fields.extension = " 21 ";
  ParsedCall call = Parse(fields, Date(2025, 3, 15));
  EXPECT_EQ(std::string(call.dialledNumber), "0915551234" + std::string(10, ' '));
  EXPECT_EQ(std::string(call.extension), "21");

  fields.extension = "    ";
  EXPECT_EQ(std::string(Parse(fields, Date(2025, 3, 15)).extension), "");
  fields.extension = "201\xE8";  // a byte of 128-255 counts as a blank when trimming
  EXPECT_EQ(std::string(Parse(fields, Date(2025, 3, 15)).extension), "201");
}

TEST(ParseCallRecord, TextFieldsEndAtAZeroByteAndKeepTheirInnerBlanks) {
  using namespace std::string_literals;
  struct Case {
    std::string dialled, extension;  // as printed in their columns
    std::string expectedDialled, expectedExtension;
  };
  const Case cases[] = {
      {"0915551234", " 201", "0915551234" + std::string(15, ' '), "201"},
      {"  09 155 51", "2 1 ", "09 155 51" + std::string(14, ' '), "2 1"},
      {"0915\0" "551234"s, "2\0" "01"s, "0915", "2"},
      {"\0" "915551234"s, "\0" "201"s, "", ""},
      {"   \0" "15551234"s, " \0" "01"s, "", ""},
      {std::string(25, ' '), "    ", "", ""},
      {std::string(24, ' ') + "9", "   1", "9", "1"},
      {"\xE8\xE8" "0915", "\x9E" "20\xE8", "0915" + std::string(19, ' '), "20"},
      {std::string(25, '9'), "2999", std::string(25, '9'), "2999"},
  };
  for (const Case& c : cases) {
    Fields fields;
    fields.dialled = c.dialled;
    fields.extension = c.extension;
    const ParsedCall call = Parse(fields, Date(2025, 3, 15));
    EXPECT_EQ(std::string(call.dialledNumber), c.expectedDialled) << "'" << c.dialled << "'";
    EXPECT_EQ(std::string(call.extension), c.expectedExtension) << "'" << c.extension << "'";
  }
}

TEST(ParseCallRecord, NeighbouringColumnsNeverJoinAField) {
  std::string line = CallLine();
  line[8] = '9';    // between the minute and the duration
  line[13] = '7';   // between the duration and the pulses
  line[14] = '7';
  line[19] = '5';   // after the pulses
  line[28] = 'X';   // before the dialled number
  line[54] = 'Y';   // between dialled number and extension
  line[59] = 'Z';   // after the extension
  ParsedCall call{};
  ASSERT_TRUE(ParseCallRecord(CallBuffer(line), Date(2025, 3, 15), call));
  EXPECT_EQ(call.start.GetMinute(), 25);
  EXPECT_EQ(call.duration.GetTotalSeconds(), 150);
  EXPECT_EQ(call.pulses, 3);
  EXPECT_EQ(std::string(call.dialledNumber), "0915551234" + std::string(15, ' '));
  EXPECT_EQ(std::string(call.extension), "201");
}

TEST(ParseCallRecord, ColumnTwentyDecidesWhetherItIsACallRecord) {
  for (const char separator : {'-', '5', 'x', '\0'}) {
    Fields fields;
    fields.separator = separator;
    const auto buffer = CallBuffer(CallLine(fields));
    const auto before = fakes::BufferBytes(buffer);
    ParsedCall call{};
    call.pulses = 77;
    EXPECT_FALSE(ParseCallRecord(buffer, Date(2025, 3, 15), call));
    EXPECT_EQ(call.pulses, 77);  // no field is read
    EXPECT_EQ(fakes::BufferBytes(buffer), before);
  }
}

TEST(Trim, RemovesBlanksAtEachEnd) {
  struct Case {
    std::string text, leading, trailing;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"  ab c  ", "ab c  ", "  ab c"},
      {"abc", "abc", "abc"},
      {"\x01\x20\xE8x\xFF", "x\xFF", "\x01\x20\xE8x"},
      {"\t\r\n", "", ""},
  };
  for (const Case& c : cases) {
    std::string leading = c.text;
    callrecords::TrimLeading(leading.data());
    EXPECT_EQ(std::string(leading.c_str()), c.leading) << "'" << c.text << "'";
    std::string trailing = c.text;
    callrecords::TrimTrailing(trailing.data());
    EXPECT_EQ(std::string(trailing.c_str()), c.trailing) << "'" << c.text << "'";
  }
}

// The tests' line builder against lines written out by hand, so that its columns are checked by
// something other than themselves.
TEST(CallLineBuilder, PutsEachFieldInItsColumnsAndCutsItToItsWidth) {
  //                            0         1         2         3         4         5
  //                            012345678901234567890123456789012345678901234567890123456789
  EXPECT_EQ(fakes::CallLine(), "03141025 0230  0003  T01     0915551234                 201 ");
  EXPECT_EQ(fakes::CallLine({.start = "1231235959",
                             .duration = "1",
                             .pulses = "12345",
                             .separator = '-',
                             .trunk = "",
                             .dialled = std::string(30, '9'),
                             .extension = "20"}),
            "12312359 1     1234 -        9999999999999999999999999 20   ");
}

}  // namespace
