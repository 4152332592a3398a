// The reports' checks of what the operator types, and the texts they write (a table's cell, a CSV
// cell, a JSON string), against expectations written out by hand.
#include <gtest/gtest.h>

#include "fakes/virtual_clock.h"
#include "reports/report_input.h"
#include "reports/reports.h"

namespace {

using reports::End;

struct TimeCase {
  const char* text;
  const char* from;  // as the start of a period; nullptr: refused
  const char* to;    // as its end
};

TEST(ReportTime, ReadsDatesAndTimesAndRefusesWhatIsNoTime) {
  const TimeCase cases[] = {
      {"2026-03-01", "2026-03-01 00:00:00", "2026-03-01 23:59:59"},
      {"2026-03-01T10:30", "2026-03-01 10:30:00", "2026-03-01 10:30:00"},
      {"2026-03-01 10:30", "2026-03-01 10:30:00", "2026-03-01 10:30:00"},
      {"2026-03-01T10:30:15", "2026-03-01 10:30:15", "2026-03-01 10:30:15"},
      {"2024-02-29", "2024-02-29 00:00:00", "2024-02-29 23:59:59"},
      {"2000-02-29", "2000-02-29 00:00:00", "2000-02-29 23:59:59"},
      {"2026-12-31T23:59:59", "2026-12-31 23:59:59", "2026-12-31 23:59:59"},
      {"2026-02-29", nullptr, nullptr},
      {"1900-02-29", nullptr, nullptr},
      {"2026-02-30", nullptr, nullptr},
      {"2026-04-31", nullptr, nullptr},
      {"2026-13-01", nullptr, nullptr},
      {"2026-00-10", nullptr, nullptr},
      {"2026-01-00", nullptr, nullptr},
      {"2026-1-01", nullptr, nullptr},
      {"26-01-01", nullptr, nullptr},
      {"2026/01/01", nullptr, nullptr},
      {"2026-01-01T24:00", nullptr, nullptr},
      {"2026-01-01T10:60", nullptr, nullptr},
      {"2026-01-01T10:00:60", nullptr, nullptr},
      {"2026-01-01T10", nullptr, nullptr},
      {"2026-01-01T10:00:0", nullptr, nullptr},
      {"2026-01-01X10:00", nullptr, nullptr},
      {"2026-01-01T10:00Z", nullptr, nullptr},
      {"2026-01-01 ", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"yesterday", nullptr, nullptr},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto from = reports::ParseReportTime(c.text, End::kFrom);
    const auto to = reports::ParseReportTime(c.text, End::kTo);
    if (c.from == nullptr) {
      EXPECT_FALSE(from) << *from;
      EXPECT_FALSE(to) << *to;
    } else {
      ASSERT_TRUE(from && to);
      EXPECT_EQ(*from, c.from);
      EXPECT_EQ(*to, c.to);
    }
  }
}

struct MonthCase {
  const char* text;
  const char* from;  // the month's first second; nullptr: refused
  const char* to;    // its last second
};

TEST(ReportMonth, ReadsAMonthAsItsFirstAndLastSecondAndRefusesWhatIsNoMonth) {
  const MonthCase cases[] = {
      {"2026-11", "2026-11-01 00:00:00", "2026-11-30 23:59:59"},
      {"2026-01", "2026-01-01 00:00:00", "2026-01-31 23:59:59"},
      {"2026-12", "2026-12-01 00:00:00", "2026-12-31 23:59:59"},
      {"2026-02", "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
      {"2024-02", "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {"2000-02", "2000-02-01 00:00:00", "2000-02-29 23:59:59"},
      {"1900-02", "1900-02-01 00:00:00", "1900-02-28 23:59:59"},
      {"2026-04", "2026-04-01 00:00:00", "2026-04-30 23:59:59"},
      {"2026-13", nullptr, nullptr},
      {"2026-00", nullptr, nullptr},
      {"2026-1", nullptr, nullptr},
      {"26-11", nullptr, nullptr},
      {"2026/11", nullptr, nullptr},
      {"2026-11-01", nullptr, nullptr},
      {"2026-11 ", nullptr, nullptr},
      {"2026-+1", nullptr, nullptr},
      {"november", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const MonthCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto month = reports::ParseMonth(c.text);
    if (c.from == nullptr) {
      EXPECT_FALSE(month);
      continue;
    }
    ASSERT_TRUE(month);
    EXPECT_EQ(reports::FirstSecond(*month), c.from);
    EXPECT_EQ(reports::LastSecond(*month), c.to);
  }
}

struct LastMonthCase {
  int year, month, day, hour, minute, second;  // the local time now
  const char* from;
  const char* to;
};

TEST(ReportMonth, TakesLastMonthFromTheLocalDateTodayAcrossMonthEndsAndTheYear) {
  const LastMonthCase cases[] = {
      {2026, 11, 15, 12, 0, 0, "2026-10-01 00:00:00", "2026-10-31 23:59:59"},
      {2027, 1, 1, 0, 0, 0, "2026-12-01 00:00:00", "2026-12-31 23:59:59"},      // the first second of a year
      {2026, 12, 31, 23, 59, 59, "2026-11-01 00:00:00", "2026-11-30 23:59:59"},  // its last
      {2026, 3, 31, 12, 0, 0, "2026-02-01 00:00:00", "2026-02-28 23:59:59"},     // no 31 February
      {2024, 3, 31, 12, 0, 0, "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {2026, 5, 31, 12, 0, 0, "2026-04-01 00:00:00", "2026-04-30 23:59:59"},
      {2026, 1, 31, 23, 59, 59, "2025-12-01 00:00:00", "2025-12-31 23:59:59"},
  };
  for (const LastMonthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    fakes::VirtualClock clock(c.year, c.month, c.day, c.hour, c.minute, c.second);
    reports::PeriodText period;
    period.lastMonth = true;
    auto filter = reports::MakeCallFilter("", period, "", "", std::nullopt);
    ASSERT_TRUE(filter) << filter.failure().message;
    EXPECT_EQ(filter->from, c.from);
    EXPECT_EQ(filter->to, c.to);
  }
}

struct PeriodCase {
  const char* name;
  reports::PeriodText period;
  const char* refusedOption;  // nullptr: accepted
  const char* from;
  const char* to;
};

TEST(ReportPeriod, TakesAMonthOrTheEndsButNeverBothAndNamesTheOptionRefused) {
  const PeriodCase cases[] = {
      {"a month", {"", "", "2026-11", false}, nullptr, "2026-11-01 00:00:00", "2026-11-30 23:59:59"},
      {"the ends", {"2026-11-02", "2026-11-03", "", false}, nullptr, "2026-11-02 00:00:00", "2026-11-03 23:59:59"},
      {"nothing: every call", {}, nullptr, "", ""},
      {"a month that is not one", {"", "", "2026-13", false}, "--month", nullptr, nullptr},
      {"a month and --from", {"2026-11-02", "", "2026-11", false}, "--month", nullptr, nullptr},
      {"a month and --to", {"", "2026-11-02", "2026-11", false}, "--month", nullptr, nullptr},
      {"a month and the last month", {"", "", "2026-11", true}, "--month", nullptr, nullptr},
      {"the last month and --from", {"2026-11-02", "", "", true}, "--last-month", nullptr, nullptr},
      {"the last month and --to", {"", "2026-11-02", "", true}, "--last-month", nullptr, nullptr},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refused;
    auto filter = reports::MakeCallFilter("", c.period, "", "", std::nullopt, &refused);
    if (c.refusedOption != nullptr) {
      ASSERT_FALSE(filter);
      EXPECT_EQ(filter.failure().exitCode, 64);
      EXPECT_EQ(refused, c.refusedOption);
      EXPECT_NE(filter.failure().message.find(c.refusedOption), std::string::npos) << filter.failure().message;
    } else {
      ASSERT_TRUE(filter) << filter.failure().message;
      EXPECT_EQ(filter->from, c.from);
      EXPECT_EQ(filter->to, c.to);
    }
  }
}

TEST(ReportText, TellsControlCharactersFromPrintableText) {
  EXPECT_FALSE(reports::HoldsControl("201"));
  EXPECT_FALSE(reports::HoldsControl("Recepcija Čakovec ~"));
  EXPECT_FALSE(reports::HoldsControl("\xC2\xA0"));  // U+00A0 is a space, not a control
  for (const char* bad : {"20\n1", "\t", "a\x1b[2J", "x\x7F", "\xC2\x85", "\xC2\x9F"}) {
    EXPECT_TRUE(reports::HoldsControl(bad)) << bad;
  }
  EXPECT_TRUE(reports::HoldsControl(std::string("20\0" "1", 4)));
}

TEST(ReportText, NamesWhatWouldChangeHowTheTextIsShown) {
  struct Case {
    const char* what;
    std::string text;
    const char* problem;
  };
  const Case cases[] = {
      {"plain", "Reception", ""},
      {"letters and signs of UTF-8", "Ured Čakovec € 📞", ""},
      {"a no-break space", "\u00A0", ""},
      {"U+2029, before the overrides", "\u2029", ""},
      {"U+2070, past the isolates", "\u2070", ""},
      {"ESC", "\x1B[2J", "control characters"},
      {"DEL", "\x7F", "control characters"},
      {"CSI as UTF-8", "\xC2\x9B", "control characters"},
      {"a raw CSI", "\x9B" "2J", "bytes that are not UTF-8"},
      {"a lead byte without its end", "ab\xC3", "bytes that are not UTF-8"},
      {"a surrogate", "\xED\xA0\x80", "bytes that are not UTF-8"},
      {"an overlong slash", "\xC0\xAF", "bytes that are not UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::UnshowableText(c.text), c.problem) << c.what;
  for (const char* bidi : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"}) {
    EXPECT_EQ(reports::UnshowableText(std::string("a") + bidi + "b"),
              "bidirectional controls (U+202A to U+202E, U+2066 to U+2069)")
        << bidi;
  }
}

TEST(ReportText, ACsvTextCellThatASpreadsheetWouldTakeForAFormulaIsMarkedAsTextAndQuoted) {
  struct Case {
    std::string text;
    const char* cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://example.com\",\"x\")", R"c("'=HYPERLINK(""http://example.com"",""x"")")c"},
      {"+385915551234", R"c("'+385915551234")c"},
      {"-1", R"c("'-1")c"},
      {"@SUM(A1)", R"c("'@SUM(A1)")c"},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"0915551234", "0915551234"},
      {"a=1", "a=1"},
      {"'=1", "'=1"},
      {"Ured, Split", R"c("Ured, Split")c"},
      {"say \"hi\"", R"c("say ""hi""")c"},
      {"\n=1", "\"\n=1\""},  // a line break first: quoted, as ever, and no mark
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::CsvText(c.text), c.cell) << c.cell;
}

TEST(JsonString, EscapesQuotesBackslashesAndEveryControlCharacterAndKeepsUtf8) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"201", R"("201")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", R"("\u007f")"},
      {"\xC2\x85", R"("\u0085")"},
      {"Čakovec €", "\"Čakovec €\""},
      {"\xF0\x9F\x93\x9E", "\"\xF0\x9F\x93\x9E\""},
      {"/", R"("/")"},
      {"bad \xC3 byte", "\"bad \xEF\xBF\xBD byte\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::JsonString(c.text), c.json) << c.json;
}

TEST(JsonString, WritesStoredTimesInIso8601) {
  EXPECT_EQ(reports::IsoTime("2026-03-01 10:30:15"), "2026-03-01T10:30:15");
  EXPECT_EQ(reports::IsoTime("odd"), "odd");
}

}  // namespace
