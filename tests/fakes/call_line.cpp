#include "fakes/call_line.h"

#include <algorithm>
#include <cstring>

namespace fakes {
namespace {

void Put(std::string& line, Columns columns, const std::string& value) {
  line.replace(columns.first, std::min(value.size(), columns.width), value, 0, columns.width);
}

}  // namespace

std::string CallLine(const CallFields& fields) {
  std::string line(kCallLineLength, ' ');
  Put(line, kStartColumns, fields.start);
  Put(line, kDurationColumns, fields.duration);
  Put(line, kPulsesColumns, fields.pulses);
  line[kSeparatorColumn] = fields.separator;
  Put(line, kTrunkColumns, fields.trunk);
  Put(line, kDialledColumns, fields.dialled);
  Put(line, kExtensionColumns, fields.extension);
  return line;
}

callrecords::CallRecordBuffer CallBuffer(const std::string& line, int resendCount) {
  callrecords::CallRecordBuffer buffer{};
  std::memcpy(buffer.line, line.data(), std::min(line.size(), callrecords::kLineLength));
  buffer.resendCount = resendCount;
  return buffer;
}

std::string BufferBytes(const callrecords::CallRecordBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(&buffer), sizeof buffer);
}

}  // namespace fakes
