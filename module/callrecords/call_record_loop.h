// The call-record loop: ShouldStop before the first pass and after every pass; a pass receives one
// line, or offers one queued call when no complete line came; the host's abort ends it at once.
#ifndef CENTRALA_CALLRECORDS_CALL_RECORD_LOOP_H
#define CENTRALA_CALLRECORDS_CALL_RECORD_LOOP_H

#include "host/host_context.h"

namespace callrecords {

void RunCallRecordMode(const HostContext& context);

}  // namespace callrecords

#endif
