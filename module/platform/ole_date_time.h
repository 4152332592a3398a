// COleDateTime and COleDateTimeSpan: a calendar date and time of day, and a length of time, each
// with a validity status. Values cross to hosts as { double; int32_t } (see platform_c.h): the date
// as days since 30 December 1899 00:00 with the time of day as the fraction (before that day the
// whole part counts back and the fraction still counts forward), the span as days.
#ifndef CENTRALA_PLATFORM_OLE_DATE_TIME_H
#define CENTRALA_PLATFORM_OLE_DATE_TIME_H

#include <cstdint>

#include "platform/platform_api.h"
#include "platform/platform_c.h"

class CENTRALA_PLATFORM_API COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus : int32_t { valid = 0, invalid = 1 };

  COleDateTimeSpan() = default;
  explicit COleDateTimeSpan(double days) : m_span(days) {}

  // days + hours/24 + minutes/1440 + seconds/86400, with no range check: 99 seconds is 1:39.
  void SetDateTimeSpan(long days, int hours, int minutes, int seconds);
  DateTimeSpanStatus GetStatus() const { return m_status; }
  // Whole seconds: the length in days times 86400, plus 1/172800, cut toward zero (the small
  // addend keeps a span that is a whole number of seconds from falling one short). Clamped to the
  // range of int64_t.
  std::int64_t GetTotalSeconds() const;

  double m_span = 0.0;                   // length in days
  DateTimeSpanStatus m_status = valid;   // valid unless made from an invalid date
};

class CENTRALA_PLATFORM_API COleDateTime {
 public:
  enum DateTimeStatus : int32_t { valid = 0, invalid = 1 };

  COleDateTime() = default;  // zero (30 December 1899 00:00), valid

  // The current local date and time, whole seconds, from the platform clock.
  static COleDateTime GetCurrentTime();

  // Valid exactly when the values name an existing date from the year 100 to 9999 (leap years
  // counted) and a time from 00:00:00 to 23:59:59; otherwise the value becomes invalid. Returns 0
  // when valid, 1 when invalid.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  DateTimeStatus GetStatus() const { return m_status; }

  // The calendar parts of a value, all from one breakdown.
  struct Parts {
    int year, month, day, hour, minute, second;
  };
  // Every part of a valid value at once, for a caller that needs several; -1 in each for an
  // invalid one. Returns false for an invalid value.
  bool GetParts(Parts& parts) const;

  // Parts of a valid value; -1 for an invalid one. Each breaks the value down anew.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;

  // From other to this; invalid when either value is.
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  double m_dt = 0.0;                // OLE Automation date
  DateTimeStatus m_status = valid;  // validity of m_dt
};

static_assert(sizeof(COleDateTime) == 16 && sizeof(COleDateTimeSpan) == 16,
              "date-time values cross to hosts as { double; int32_t }");

#endif
