#include "civil_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValid(const CivilTime& time) {
  return time.day >= 1 && time.day <= DaysInMonth(time.year, time.month) && time.hour >= 0 && time.hour <= 23 &&
         time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 59;
}

CivilTime DaysBefore(const CivilTime& time, int days) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year_month_day{year{time.year}, month{static_cast<unsigned>(time.month)},
                                                    day{static_cast<unsigned>(time.day)}}} -
                            std::chrono::days{days}};
  CivilTime earlier = time;
  earlier.year = static_cast<int>(date.year());
  earlier.month = static_cast<int>(static_cast<unsigned>(date.month()));
  earlier.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return earlier;
}

std::string FormatIso(const CivilTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

CivilTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace sim
