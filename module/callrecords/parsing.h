// The call line's fixed columns and their reading. The line carries no year: it is inferred from
// "now", a month later than now's belonging to last year.
//
// A number is read as atoi reads the field's characters alone: white space, an optional sign, the
// digits up to the first other character; no digits give 0. Columns 8, 13-14, 19, 21-28, 54 and
// 59 are not read.
#ifndef CENTRALA_CALLRECORDS_PARSING_H
#define CENTRALA_CALLRECORDS_PARSING_H

#include <cstddef>
#include <cstdint>

#include "callrecords/call_record_buffer.h"
#include "platform/ole_date_time.h"

namespace callrecords {

// A field of the call line: its first column and its width.
struct Column {
  std::size_t first;
  std::size_t width;
};

namespace columns {
inline constexpr Column kMonth{0, 2};             // month of the start, a number
inline constexpr Column kDay{2, 2};               // day of the month, a number
inline constexpr Column kHour{4, 2};              // hour of the start, a number
inline constexpr Column kMinute{6, 2};            // minute of the start, a number
inline constexpr Column kStart{0, 8};             // the four fields above, as printed
inline constexpr Column kDurationMinutes{9, 2};   // a number
inline constexpr Column kDurationSeconds{11, 2};  // a number; 99 seconds are 1:39
inline constexpr Column kPulses{15, 4};           // metering pulses, a number
inline constexpr Column kSeparator{20, 1};        // a space in every call line; else not a call record
inline constexpr Column kDialledNumber{29, 25};   // leading blanks removed, trailing kept
inline constexpr Column kExtension{55, 4};        // calling extension, leading and trailing blanks removed
}  // namespace columns

static_assert(columns::kExtension.first + columns::kExtension.width <= kLineLength, "every field is in the line");

struct ParsedCall {
  COleDateTime start;                                    // inferred year, month, day, hour, minute; second 0
  COleDateTimeSpan duration;                             // minutes and seconds of the call
  std::int32_t pulses;                                   // metering pulses
  char dialledNumber[columns::kDialledNumber.width + 1];  // called number, padded with its trailing blanks
  char extension[columns::kExtension.width + 1];          // calling extension, trimmed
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
