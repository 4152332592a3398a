#include "platform/ole_date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

struct DateCase {
  int year, month, day, hour, minute, second;
  bool valid;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second; }

class SetDateTime : public testing::TestWithParam<DateCase> {};

TEST_P(SetDateTime, IsValidExactlyForExistingDatesAndTimes) {
  const DateCase& c = GetParam();
  COleDateTime value;
  const int result = value.SetDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
  EXPECT_EQ(value.GetStatus() == COleDateTime::valid, c.valid);
  EXPECT_EQ(result, c.valid ? 0 : 1);
  if (c.valid) {
    EXPECT_EQ(value.GetYear(), c.year);
    EXPECT_EQ(value.GetMonth(), c.month);
    EXPECT_EQ(value.GetDay(), c.day);
    EXPECT_EQ(value.GetHour(), c.hour);
    EXPECT_EQ(value.GetMinute(), c.minute);
    EXPECT_EQ(value.GetSecond(), c.second);
  } else {
    EXPECT_EQ(value.GetYear(), -1);
  }
  COleDateTime::Parts parts{};
  EXPECT_EQ(value.GetParts(parts), c.valid);
  const COleDateTime::Parts expected =
      c.valid ? COleDateTime::Parts{c.year, c.month, c.day, c.hour, c.minute, c.second}
              : COleDateTime::Parts{-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(std::tie(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second),
            std::tie(expected.year, expected.month, expected.day, expected.hour, expected.minute, expected.second));
}

INSTANTIATE_TEST_SUITE_P(Calendar, SetDateTime,
                         testing::Values(DateCase{2024, 2, 29, 0, 0, 0, true},    // leap year
                                         DateCase{2025, 2, 29, 0, 0, 0, false},   // common year
                                         DateCase{1900, 2, 29, 0, 0, 0, false},   // century, not leap
                                         DateCase{2000, 2, 29, 0, 0, 0, true},    // 400th year, leap
                                         DateCase{2025, 12, 31, 23, 59, 59, true},
                                         DateCase{2025, 4, 31, 0, 0, 0, false},
                                         DateCase{2025, 1, 32, 0, 0, 0, false},
                                         DateCase{2025, 0, 10, 0, 0, 0, false},
                                         DateCase{2025, 13, 10, 0, 0, 0, false},
                                         DateCase{2025, 1, 0, 0, 0, 0, false},
                                         DateCase{2025, 1, 1, 24, 0, 0, false},
                                         DateCase{2025, 1, 1, 0, 60, 0, false},
                                         DateCase{2025, 1, 1, 0, 0, 60, false},
                                         DateCase{2025, -1, 1, 0, 0, 0, false},
                                         DateCase{2025, 1, -1, 0, 0, 0, false},
                                         DateCase{2025, 1, 1, -1, 0, 0, false},
                                         DateCase{2025, 1, 1, 0, -5, 0, false},
                                         DateCase{-2025, 1, 1, 0, 0, 0, false},
                                         DateCase{99, 12, 31, 0, 0, 0, false},
                                         DateCase{100, 1, 1, 0, 0, 0, true},
                                         DateCase{9999, 12, 31, 23, 59, 59, true},
                                         DateCase{10000, 1, 1, 0, 0, 0, false},
                                         DateCase{1899, 12, 29, 6, 0, 0, true},
                                         DateCase{1600, 2, 29, 12, 30, 15, true}));

TEST(COleDateTime, HoldsTheOleAutomationDate) {
  struct Case {
    int year, month, day, hour, minute;
    double dt;
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0.0},   {1900, 1, 1, 0, 0, 2.0},      {2000, 1, 1, 0, 0, 36526.0},
      {1899, 12, 30, 6, 0, 0.25},  {1899, 12, 29, 6, 0, -1.25},  {2024, 2, 29, 18, 0, 45351.75},
  };
  for (const Case& c : cases) {
    COleDateTime value;
    value.SetDateTime(c.year, c.month, c.day, c.hour, c.minute, 0);
    EXPECT_DOUBLE_EQ(value.m_dt, c.dt) << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(COleDateTime().GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime().m_dt, 0.0);
}

TEST(COleDateTime, DifferenceIsASpanAcrossTheEpoch) {
  COleDateTime later, earlier;
  later.SetDateTime(1899, 12, 30, 6, 0, 0);
  earlier.SetDateTime(1899, 12, 29, 18, 0, 0);
  EXPECT_DOUBLE_EQ((later - earlier).m_span, 0.5);
  EXPECT_DOUBLE_EQ((earlier - later).m_span, -0.5);
}

TEST(COleDateTimeSpan, WholeSecondsOfDifferencesAreExact) {
  // Elapsed times built from real clock values, whole seconds each; none may come out one short.
  COleDateTime start;
  start.SetDateTime(2025, 3, 15, 0, 0, 0);
  for (int seconds = 0; seconds <= 3 * 86400; seconds += 7) {
    COleDateTime later;
    later.SetDateTime(2025, 3, 15 + seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60);
    ASSERT_EQ((later - start).GetTotalSeconds(), seconds);
  }
}

TEST(COleDateTimeSpan, SetDateTimeSpanHasNoRangeCheck) {
  COleDateTimeSpan span;
  span.SetDateTimeSpan(0, 0, 0, 99);
  EXPECT_EQ(span.GetTotalSeconds(), 99);
  span.SetDateTimeSpan(0, 0, 2, 30);
  EXPECT_EQ(span.GetTotalSeconds(), 150);
  span.SetDateTimeSpan(1, 1, 1, 1);
  EXPECT_EQ(span.GetTotalSeconds(), 90061);
  span.SetDateTimeSpan(0, 0, -1, 0);
  EXPECT_EQ(span.GetTotalSeconds(), -59);  // cut toward zero after the small addend
}

TEST(COleDateTimeSpan, HugeOrBrokenSpansStayInRange) {
  EXPECT_EQ(COleDateTimeSpan(1e300).GetTotalSeconds(), INT64_MAX);
  EXPECT_EQ(COleDateTimeSpan(-1e300).GetTotalSeconds(), INT64_MIN);
  EXPECT_EQ(COleDateTimeSpan(std::nan("")).GetTotalSeconds(), 0);
}

}  // namespace
