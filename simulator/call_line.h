// The call line the exchange prints for every finished call, and what the module makes of it.
//
// The module reads a line byte by byte: CR or LF ends it; control bytes (0-31) are dropped wherever
// they are, so the characters behind one move a column to the left; spaces before the first character
// are dropped; it keeps the first 60 characters and ignores the rest. A line that ended with 1-59
// characters is reported as too short; one that ended with none is nothing at all.
//
// Of the 60 characters kept, column n is character n, counted from 0:
//
//   columns  width  content
//   0-1      2      month of the start          number
//   2-3      2      day of the month            number
//   4-5      2      hour of the start           number
//   6-7      2      minute of the start         number
//   9-10     2      duration, minutes           number
//   11-12    2      duration, seconds           number (99 seconds are 1:39)
//   15-18    4      metering pulses             number
//   20       1      a space in every call line  anything else: not a call record
//   29-53    25     dialled number              leading blanks removed
//   55-58    4      calling extension           leading and trailing blanks removed
//   8, 13-14, 19, 21-28, 54, 59                 not read
//
// A number is read as atoi reads the field's characters alone: spaces, an optional sign, the digits up
// to the first other character; no digits give 0. A blank, for trimming, is a byte 1-32 or 128-255.
// The line carries no year: a month later than now's month is last year's, any other this year's.
// A start that names no real date and time is a wrong date; such a call is stored nowhere, and only
// one with pulses goes to the module's bad-date file.
#ifndef CENTRALA_SIMULATOR_CALL_LINE_H
#define CENTRALA_SIMULATOR_CALL_LINE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "civil_time.h"

namespace sim {

inline constexpr std::size_t kLineLength = 60;

// Columns of the call line: first column and width.
struct Column {
  std::size_t first;
  std::size_t width;
};
inline constexpr Column kMonthColumns{0, 2};
inline constexpr Column kDayColumns{2, 2};
inline constexpr Column kHourColumns{4, 2};
inline constexpr Column kMinuteColumns{6, 2};
inline constexpr Column kDurationMinutesColumns{9, 2};
inline constexpr Column kDurationSecondsColumns{11, 2};
inline constexpr Column kPulsesColumns{15, 4};
inline constexpr std::size_t kSeparatorColumn = 20;
inline constexpr Column kDialledNumberColumns{29, 25};
inline constexpr Column kExtensionColumns{55, 4};

// What the module does with one line.
enum class Expect {
  kStored,      // a charged call with a real start: offered to the host's store
  kNoPulses,    // a call without pulses: logged, stored nowhere (with a wrong date too)
  kBadDate,     // a charged call whose start is no real date: set aside in the bad-date file
  kNotARecord,  // column 20 is not a space, or the line held no character at all: ignored silently
  kTooShort,    // ended with 1-59 characters: reported as too short
};

std::string_view ExpectName(Expect expect);

// The module's reading of one line. The fields are set only for kStored, kNoPulses and kBadDate.
struct Expectation {
  Expect expect = Expect::kNotARecord;
  std::string received;             // the characters the module keeps, at most 60
  std::optional<CivilTime> start;   // with the inferred year and second 0; empty for a wrong date
  int durationSeconds = 0;          // minutes * 60 + seconds, as read
  int pulses = 0;                   // as read
  std::string dialledNumber;        // leading blanks removed; trailing spaces removed too
  std::string extension;            // leading and trailing blanks removed
};

// sent: the bytes of one line as the exchange prints them, without the CR LF that ends it, and with no
// CR or LF inside. now: the local time at which the module reads the line.
Expectation ExpectationOf(std::string_view sent, const CivilTime& now);

}  // namespace sim

#endif
