#include "callrecords/reception.h"

#include <cstring>

#include "callrecords/messages.h"
#include "host/callbacks.h"
#include "host/results.h"

namespace callrecords {

host::Result ReceiveRecord(const HostContext& context, CallRecordBuffer& buffer) {
  std::memset(&buffer, 0, sizeof buffer);
  std::size_t stored = 0;
  for (;;) {
    unsigned char byte = 0;
    const host::ReadResult result = host::ReadByte(context, byte);
    if (result == host::ReadResult::kHostAborts) return host::Result::kAbort;
    if (result != host::ReadResult::kByteRead) return host::Result::kNotDone;

    if (byte == '\r' || byte == '\n') {
      if (stored == 0) continue;  // blank line, or the second half of CR LF
      break;
    }
    if (byte < 0x20) continue;                // a control byte is no character and ends nothing
    if (byte == ' ' && stored == 0) continue;  // leading blanks
    if (stored < kLineLength) buffer.line[stored++] = static_cast<char>(byte);
  }
  if (stored < kLineLength) {
    host::LogMessage(context, COleDateTime::GetCurrentTime(), messages::kShortLine);
    return host::Result::kNotDone;
  }
  buffer.resendCount = 0;
  return host::Result::kDone;
}

}  // namespace callrecords
