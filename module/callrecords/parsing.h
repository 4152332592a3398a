// The call line's fixed columns and their reading. The line carries no year: it is inferred from
// "now", a month later than now's belonging to last year.
//
// A number is read as atoi reads the field's characters alone: white space, an optional sign, the
// digits up to the first other character; no digits give 0. The columns are in
// call_line_columns.h.
#ifndef CENTRALA_CALLRECORDS_PARSING_H
#define CENTRALA_CALLRECORDS_PARSING_H

#include <cstddef>
#include <cstdint>

#include "callrecords/call_line_columns.h"
#include "callrecords/call_record_buffer.h"
#include "platform/ole_date_time.h"

namespace callrecords {

struct ParsedCall {
  COleDateTime start;                                    // inferred year, month, day, hour, minute; second 0
  COleDateTime::Parts startParts;                        // start's parts as read; -1 in each when start is invalid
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
