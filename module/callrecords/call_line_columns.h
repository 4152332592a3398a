// The call line's fixed columns: the one table of them, read by the parser and by anything that
// decodes a slot of the record files (each slot holds the line as received). Columns 8, 13-14, 19,
// 21-28, 54 and 59 are not read.
#ifndef CENTRALA_CALLRECORDS_CALL_LINE_COLUMNS_H
#define CENTRALA_CALLRECORDS_CALL_LINE_COLUMNS_H

#include <cstddef>

#include "callrecords/call_record_buffer.h"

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

}  // namespace callrecords

#endif
