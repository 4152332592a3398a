// Call lines as the exchange prints them, built field by field for tests: 60 columns, each field
// in its own. The columns are written down here once, from the exchange's line format, and not
// taken from the module's parser, so a wrong column there shows as a failing test.
#ifndef CENTRALA_TESTS_FAKES_CALL_LINE_H
#define CENTRALA_TESTS_FAKES_CALL_LINE_H

#include <cstddef>
#include <string>

#include "callrecords/call_record_buffer.h"

namespace fakes {

struct Columns {
  std::size_t first;  // the field's first column, counted from 0
  std::size_t width;
};

inline constexpr std::size_t kCallLineLength = 60;
inline constexpr Columns kStartColumns{0, 8};        // month, day, hour, minute, two digits each
inline constexpr Columns kDurationColumns{9, 4};     // minutes, seconds
inline constexpr Columns kPulsesColumns{15, 4};      // metering pulses
inline constexpr std::size_t kSeparatorColumn = 20;  // a space in every call line
inline constexpr Columns kTrunkColumns{21, 8};       // the trunk, which nothing reads
inline constexpr Columns kDialledColumns{29, 25};    // dialled number, left-aligned
inline constexpr Columns kExtensionColumns{55, 4};   // calling extension, as printed

struct CallFields {
  std::string start = "03141025";      // month, day, hour, minute
  std::string duration = "0230";       // minutes, seconds
  std::string pulses = "0003";
  char separator = ' ';
  std::string trunk = "T01";
  std::string dialled = "0915551234";
  std::string extension = " 201";
};

// The 60 characters of a call line: each field from its first column, cut to its width, blanks
// around the fields; no line end.
std::string CallLine(const CallFields& fields = {});

// A call line in the module's buffer (its first 60 characters), and the buffer's 64 bytes as a
// slot of the record files holds them.
callrecords::CallRecordBuffer CallBuffer(const std::string& line, int resendCount = 0);
std::string BufferBytes(const callrecords::CallRecordBuffer& buffer);

}  // namespace fakes

#endif
