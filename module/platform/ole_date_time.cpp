// Calendar arithmetic for COleDateTime on the proleptic Gregorian calendar.
#include "platform/ole_date_time.h"

#include <cmath>
#include <limits>

#include "platform/clock.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr long kEpochDays = 693899;  // days from 1 March of year 0 to 30 December 1899

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 March of year 0 (counting years from 0), so that leap days fall at a year's end.
long DaysFromCivil(int year, int month, int day) {
  const long y = month <= 2 ? year - 1 : year;
  const long era = y / 400;  // y is never negative here: years start at 100
  const long yearOfEra = y - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

using Civil = COleDateTime::Parts;

void CivilFromDays(long days, Civil& civil) {
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthIndex = (5 * dayOfYear + 2) / 153;
  civil.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  civil.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  civil.year = static_cast<int>(yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0));
}

// The OLE date as a plain count of days, monotonic across 30 December 1899: before that day the
// whole part counts back while the fraction still counts forward (-1.25 is 29 December, 06:00).
double Linear(double dt) {
  if (dt >= 0) return dt;
  const double whole = std::ceil(dt);
  return whole + (whole - dt);
}

bool Breakdown(const COleDateTime& value, Civil& civil) {
  if (value.m_status != COleDateTime::valid || !std::isfinite(value.m_dt)) return false;
  double whole = std::trunc(value.m_dt);
  double fraction = std::fabs(value.m_dt - whole);
  long seconds = std::lround(fraction * kSecondsPerDay);
  long days = static_cast<long>(whole);
  if (seconds >= 86400) {  // rounding carried into the next day
    seconds -= 86400;
    days += value.m_dt >= 0 ? 1 : -1;
  }
  CivilFromDays(days + kEpochDays, civil);
  civil.hour = static_cast<int>(seconds / 3600);
  civil.minute = static_cast<int>(seconds / 60 % 60);
  civil.second = static_cast<int>(seconds % 60);
  return true;
}

// One part of a valid value, -1 for an invalid one.
int Part(const COleDateTime& value, int Civil::*part) {
  Civil civil{};
  return Breakdown(value, civil) ? civil.*part : -1;
}

}  // namespace

void COleDateTimeSpan::SetDateTimeSpan(long days, int hours, int minutes, int seconds) {
  m_span = static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / kSecondsPerDay;
  m_status = valid;
}

std::int64_t COleDateTimeSpan::GetTotalSeconds() const {
  const double seconds = std::trunc(m_span * kSecondsPerDay + 5.787037037037037e-6);
  if (std::isnan(seconds)) return 0;
  constexpr double kLimit = 9.2e18;  // inside int64_t, so the conversion is defined
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

COleDateTime COleDateTime::GetCurrentTime() {
  COleDateTime now;
  now.m_dt = platform::Now();
  return now;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  const bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                  day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                  minute <= 59 && second >= 0 && second <= 59;
  if (!ok) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  const long days = DaysFromCivil(year, month, day) - kEpochDays;
  const double time = (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  m_dt = days >= 0 ? days + time : days - time;
  m_status = valid;
  return 0;
}

bool COleDateTime::GetParts(Parts& parts) const {
  if (Breakdown(*this, parts)) return true;
  parts = {-1, -1, -1, -1, -1, -1};
  return false;
}

int COleDateTime::GetYear() const { return Part(*this, &Civil::year); }
int COleDateTime::GetMonth() const { return Part(*this, &Civil::month); }
int COleDateTime::GetDay() const { return Part(*this, &Civil::day); }
int COleDateTime::GetHour() const { return Part(*this, &Civil::hour); }
int COleDateTime::GetMinute() const { return Part(*this, &Civil::minute); }
int COleDateTime::GetSecond() const { return Part(*this, &Civil::second); }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  COleDateTimeSpan span(Linear(m_dt) - Linear(other.m_dt));
  if (m_status != valid || other.m_status != valid) span.m_status = COleDateTimeSpan::invalid;
  return span;
}
