// What the module makes of a line: reception's dropping of control bytes and leading blanks, the
// 60 columns, column 20, the inferred year, the date's validity and the pulses.
#include "call_line.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/call_line.h"

namespace sim {
namespace {

// Checks how ExpectationOf reads a sent line against a given clock. Line turns a Fields value,
// whose defaults make an ordinary charged call, into sixty columns, so a test names just the
// fields it varies. The table of cases compares the outcome and the start; the two tests after it
// compare the other fields and the text kept as received. The clock is an argument, so the
// inferred year does not depend on the day the tests run. Designated initialisers must follow
// declaration order, so reordering these members breaks calls that name several.
struct Fields {
  std::string start = "12181045";  // month, day, hour, minute
  std::string duration = "0205";   // minutes, seconds
  std::string pulses = "0007";
  char separator = ' ';            // column 20
  std::string dialled = "400717";
  std::string extension = " 249";
};

// A 60-column call line with the fields in their columns and spaces elsewhere.
std::string Line(const Fields& fields) {
  return fakes::CallLine({.start = fields.start,
                          .duration = fields.duration,
                          .pulses = fields.pulses,
                          .separator = fields.separator,
                          .trunk = "  07",
                          .dialled = fields.dialled,
                          .extension = fields.extension});
}

constexpr CivilTime kMidDecember2026{2026, 12, 22, 16, 0, 0};
// With this clock 12312359 cannot lie in 2025, since that would be in the future, so the year read
// is 2024.
constexpr CivilTime kSecondOfJanuary2025{2025, 1, 2, 9, 0, 0};
constexpr CivilTime kMarch2024{2024, 3, 15, 12, 0, 0};
constexpr CivilTime kMarch2025{2025, 3, 15, 12, 0, 0};

struct Case {
  const char* name;
  std::string sent;
  CivilTime now;
  Expect expect;
  std::string start;  // ISO, or empty for none
};

// Must come out at exactly sixty characters: the cases cut it at 59, or swap one character for a
// control byte, to land one short.
const std::string kPlain = Line({});

class ExpectationOfLine : public testing::TestWithParam<Case> {};

TEST_P(ExpectationOfLine, FollowsTheModulesReading) {
  const Case& c = GetParam();
  const Expectation expectation = ExpectationOf(c.sent, c.now);
  EXPECT_EQ(ExpectName(expectation.expect), ExpectName(c.expect));
  // A missing start is compared as empty text, so a row with an empty start demands that none was
  // read.
  EXPECT_EQ(expectation.start ? FormatIso(*expectation.start) : "", c.start);
}

// Pulses are judged before the date: month 13 gives kBadDate with pulses 0007 but kNoPulses with
// 0000, and no start either way. A valid date keeps its start even when there are no pulses.
// Length counts after control bytes are dropped, so sixty bytes with one \x01 among them leave 59
// and are too short, while a blank line is kNotARecord, not kTooShort.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectationOfLine,
    testing::Values(
        Case{"PlainChargedCall", kPlain, kMidDecember2026, Expect::kStored, "2026-12-18 10:45:00"},
        Case{"ControlByteInsideIsDropped", kPlain.substr(0, 30) + "\x07" + kPlain.substr(30), kMidDecember2026,
             Expect::kStored, "2026-12-18 10:45:00"},
        Case{"LeadingBlanksAndTabAreDropped", "  \t" + kPlain, kMidDecember2026, Expect::kStored,
             "2026-12-18 10:45:00"},
        Case{"FiftyNineCharactersAreTooShort", kPlain.substr(0, 59), kMidDecember2026, Expect::kTooShort, ""},
        Case{"ControlByteInsteadOfACharacterLeavesFiftyNine", "\x01" + kPlain.substr(1), kMidDecember2026,
             Expect::kTooShort, ""},
        Case{"SeventyFiveCharactersKeepTheFirstSixty", kPlain + "ABCDEFGHIJKLMNO", kMidDecember2026, Expect::kStored,
             "2026-12-18 10:45:00"},
        Case{"ColumnTwentyHyphenIsNotARecord", Line({.separator = '-'}), kMidDecember2026, Expect::kNotARecord, ""},
        Case{"LeadingControlByteShiftsNothing", "\x1b" + kPlain, kMidDecember2026, Expect::kStored,
             "2026-12-18 10:45:00"},
        Case{"BlankLineIsNothing", "   \t ", kMidDecember2026, Expect::kNotARecord, ""},
        Case{"MonthThirteenIsABadDate", Line({.start = "13181045"}), kMidDecember2026, Expect::kBadDate, ""},
        Case{"MonthThirteenWithoutPulsesIsOnlyNoPulses", Line({.start = "13181045", .pulses = "0000"}),
             kMidDecember2026, Expect::kNoPulses, ""},
        Case{"HourTwentyFourIsABadDate", Line({.start = "12182445"}), kMidDecember2026, Expect::kBadDate, ""},
        Case{"BlankDayIsABadDate", Line({.start = "12  1045"}), kMidDecember2026, Expect::kBadDate, ""},
        Case{"TwentyNinthOfFebruaryInALeapYear", Line({.start = "02291045"}), kMarch2024, Expect::kStored,
             "2024-02-29 10:45:00"},
        Case{"TwentyNinthOfFebruaryInACommonYear", Line({.start = "02291045"}), kMarch2025, Expect::kBadDate, ""},
        Case{"DecemberSeenInJanuaryIsLastYear", Line({.start = "12312359"}), kSecondOfJanuary2025, Expect::kStored,
             "2024-12-31 23:59:00"},
        Case{"ZeroPulsesAreNoPulses", Line({.pulses = "0000"}), kMidDecember2026, Expect::kNoPulses,
             "2026-12-18 10:45:00"},
        Case{"BlankPulsesAreNoPulses", Line({.pulses = "    "}), kMidDecember2026, Expect::kNoPulses,
             "2026-12-18 10:45:00"},
        Case{"NegativePulsesAreNoPulses", Line({.pulses = "  -3"}), kMidDecember2026, Expect::kNoPulses,
             "2026-12-18 10:45:00"},
        Case{"PulsesPaddedWithSpacesAreRead", Line({.pulses = "12  "}), kMidDecember2026, Expect::kStored,
             "2026-12-18 10:45:00"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ExpectationOfLine, ReadsTheFieldsFromTheirColumnsAlone) {
  // The extension's literal is split after \xe8 because a hex escape takes in all hex digits that
  // follow, and 21 would become part of it.
  const Expectation call =
      ExpectationOf(Line({.duration = "0099", .pulses = "  12", .dialled = "  0915551234", .extension = "\xe8" "21 "}),
                    kMidDecember2026);
  EXPECT_EQ(call.durationSeconds, 99);
  EXPECT_EQ(call.pulses, 12);
  EXPECT_EQ(call.dialledNumber, "0915551234");
  EXPECT_EQ(call.extension, "21");  // 232 counts as a blank when trimmed
  // Trimming touches the extracted fields only: the received text keeps its padding and the byte
  // 232.
  EXPECT_EQ(call.received, Line({.duration = "0099", .pulses = "  12", .dialled = "  0915551234",
                                 .extension = "\xe8" "21 "}));
}

TEST(ExpectationOfLine, TakesTheFieldsOfALongLineFromItsFirstSixtyCharacters) {
  // Sends 1 + 60 + 5 = 66 bytes. The tab has to go before the cut at sixty; counted as a column,
  // it would push the extension's last digit out.
  const Expectation call = ExpectationOf("\t" + Line({.extension = "1234"}) + "99999", kMidDecember2026);
  EXPECT_EQ(call.extension, "1234");
  EXPECT_EQ(call.received.size(), 60u);
}

}  // namespace
}  // namespace sim
