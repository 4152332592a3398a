// The call line's fixed columns and their reading. The line carries no year: it is inferred from
// "now", a month later than now's belonging to last year.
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
//   29-53    25     dialled number              leading blanks removed, trailing kept
//   55-58    4      calling extension           leading and trailing blanks removed
//   8, 13-14, 19, 21-28, 54, 59                 not read
//
// A number is read as atoi reads the field's characters alone: white space, an optional sign, the
// digits up to the first other character; no digits give 0.
#ifndef CENTRALA_CALLRECORDS_PARSING_H
#define CENTRALA_CALLRECORDS_PARSING_H

#include <cstddef>
#include <cstdint>

#include "callrecords/call_record_buffer.h"
#include "platform/ole_date_time.h"

namespace callrecords {

inline constexpr std::size_t kDialledNumberColumn = 29;
inline constexpr std::size_t kDialledNumberWidth = 25;
inline constexpr std::size_t kExtensionColumn = 55;
inline constexpr std::size_t kExtensionWidth = 4;
inline constexpr std::size_t kSeparatorColumn = 20;
inline constexpr std::size_t kStartWidth = 8;  // columns 0-7: month, day, hour, minute

struct ParsedCall {
  COleDateTime start;                           // inferred year, month, day, hour, minute; second 0
  COleDateTimeSpan duration;                    // minutes and seconds of the call
  std::int32_t pulses;                          // metering pulses
  char dialledNumber[kDialledNumberWidth + 1];  // called number, padded with its trailing blanks
  char extension[kExtensionWidth + 1];          // calling extension, trimmed
};

// False when the line is not a call record (column 20 is not a space); nothing else is read then.
// now is the local date and time the caller took. The buffer is not changed.
bool ParseCallRecord(const CallRecordBuffer& buffer, const COleDateTime& now, ParsedCall& call);

// A blank, for trimming, is a byte that is at most 32 read as a signed 8-bit number: 1 to 32 and
// also 128 to 255. Byte 0 ends the text. Both trim in place.
void TrimLeading(char* text);
void TrimTrailing(char* text);

}  // namespace callrecords

#endif
