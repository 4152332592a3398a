// Call-record mode. The loop has no pause of its own: its pace is that of ReadByte, and each quiet
// spell of the line offers one call from the retry list.
#include "callrecords/call_record_loop.h"

#include "callrecords/disposition.h"
#include "callrecords/reception.h"
#include "callrecords/record_files.h"
#include "host/callbacks.h"
#include "host/results.h"

namespace callrecords {

void RunCallRecordMode(const HostContext& context) {
  CallRecordBuffer buffer{};
  if (host::ShouldStop(context)) return;
  for (;;) {
    const host::Result received = ReceiveRecord(context, buffer);
    if (received == host::Result::kAbort) return;  // the host aborted the line
    if (received == host::Result::kDone) {
      ProcessCallRecord(context, buffer, Resend::kFreshLine);
    } else if (TakeQueuedRecord(buffer) == host::Result::kDone) {
      // A take that could not even start its rewrite (kAbort) is one more pass without a call: the
      // list is as it was, and the next quiet spell tries again.
      ProcessCallRecord(context, buffer, Resend::kFromRetryList);
    }
    if (host::ShouldStop(context)) return;
  }
}

}  // namespace callrecords
