// Call-record mode. The loop has no pause of its own: its pace is that of ReadByte, and each quiet
// spell of the line offers one call from the retry list.
#include "callrecords/disposition.h"
#include "callrecords/reception.h"
#include "callrecords/record_files.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "host/run.h"

namespace host {

void RunCallRecordMode(const HostContext& context) {
  callrecords::CallRecordBuffer buffer{};
  if (ShouldStop(context) != 0) return;
  for (;;) {
    const std::int32_t received = callrecords::ReceiveRecord(context, buffer);
    if (received == kDone) {
      callrecords::ProcessCallRecord(context, buffer, 0);
    } else if (received == kNotDone) {
      if (callrecords::TakeQueuedRecord(buffer) == kDone) callrecords::ProcessCallRecord(context, buffer, 1);
    } else {
      return;  // the host aborted the line
    }
    if (ShouldStop(context) != 0) return;
  }
}

}  // namespace host
