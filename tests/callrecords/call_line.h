// Call lines as the exchange prints them, built field by field for tests.
#ifndef CENTRALA_TESTS_CALLRECORDS_CALL_LINE_H
#define CENTRALA_TESTS_CALLRECORDS_CALL_LINE_H

#include <cstdio>
#include <cstring>
#include <string>

#include "callrecords/call_record_buffer.h"

namespace testlines {

struct Fields {
  std::string start = "03141025";      // columns 0-7: month, day, hour, minute
  std::string duration = "0230";       // columns 9-12: minutes, seconds
  std::string pulses = "0003";         // columns 15-18
  char separator = ' ';                // column 20
  std::string dialled = "0915551234";  // columns 29-53, left-aligned
  std::string extension = " 201";      // columns 55-58
};

// The 60 characters of a call line.
inline std::string Line(const Fields& f = {}) {
  std::string line(60, ' ');
  line.replace(0, 8, f.start.substr(0, 8));
  line.replace(9, 4, f.duration.substr(0, 4));
  line.replace(15, 4, f.pulses.substr(0, 4));
  line[20] = f.separator;
  line.replace(21, 8, "T01     ");
  line.replace(29, f.dialled.size() > 25 ? 25 : f.dialled.size(), f.dialled.substr(0, 25));
  line.replace(55, 4, f.extension.substr(0, 4));
  return line;
}

inline callrecords::CallRecordBuffer Buffer(const std::string& line, int resendCount = 0) {
  callrecords::CallRecordBuffer buffer{};
  std::memcpy(buffer.line, line.data(), line.size() < 60 ? line.size() : 60);
  buffer.resendCount = resendCount;
  return buffer;
}

inline std::string Bytes(const callrecords::CallRecordBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(&buffer), sizeof buffer);
}

}  // namespace testlines

#endif
