// CallRecordBuffer: one call line and how often it went back onto the retry list. The same 64 bytes
// are the slot of the record files, so the buffer is a plain record read and written as a whole.
#ifndef CENTRALA_CALLRECORDS_CALL_RECORD_BUFFER_H
#define CENTRALA_CALLRECORDS_CALL_RECORD_BUFFER_H

#include <bit>
#include <cstddef>
#include <cstdint>

namespace callrecords {

inline constexpr std::size_t kLineLength = 60;  // characters of a call line that are kept

struct CallRecordBuffer {
  char line[kLineLength];    // the call line's characters as received, Windows-1250, no terminator
  std::int32_t resendCount;  // times this call went back onto the retry list; 0 for a fresh line
};

static_assert(sizeof(CallRecordBuffer) == 64 && offsetof(CallRecordBuffer, resendCount) == 60,
              "a slot of the record files is the buffer's 64 bytes");
static_assert(std::endian::native == std::endian::little, "slots keep resendCount little-endian");

}  // namespace callrecords

#endif
