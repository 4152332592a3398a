// Local calendar dates and times of day as the exchange prints them and the module reads them: the
// proleptic Gregorian calendar, leap years every 4 years except centuries not divisible by 400.
#ifndef CENTRALA_SIMULATOR_CIVIL_TIME_H
#define CENTRALA_SIMULATOR_CIVIL_TIME_H

#include <string>

namespace sim {

struct CivilTime {
  int year = 1970;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;   // 0-59
  int second = 0;   // 0-59

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
  friend auto operator<=>(const CivilTime&, const CivilTime&) = default;
};

bool IsLeapYear(int year);

// 0 for a month outside 1-12.
int DaysInMonth(int year, int month);

// True when the six values name an existing date and a time from 00:00:00 to 23:59:59.
bool IsValid(const CivilTime& time);

// The same time of day, the given number of days earlier.
CivilTime DaysBefore(const CivilTime& time, int days);

// "YYYY-MM-DD HH:MM:SS".
std::string FormatIso(const CivilTime& time);

// The local wall-clock time now, in whole seconds; the module takes its "now" the same way.
CivilTime LocalNow();

}  // namespace sim

#endif
