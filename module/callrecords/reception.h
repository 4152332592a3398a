// Reception of call lines. The exchange prints one line per finished call, ended by CR or LF; the
// module keeps its first 60 characters. Control bytes are not characters; leading blanks and empty
// lines are dropped, so the LF of a CR LF pair never starts a line.
#ifndef CENTRALA_CALLRECORDS_RECEPTION_H
#define CENTRALA_CALLRECORDS_RECEPTION_H

#include <cstdint>

#include "callrecords/call_record_buffer.h"
#include "host/host_context.h"
#include "host/results.h"

namespace callrecords {

// Reads one line byte by byte into buffer (cleared first). kDone: 60 characters are in the line and
// resendCount is 0; kNotDone: the line was quiet, a read failed, or a line ended too short (logged);
// kAbort: the host aborted the read.
host::Result ReceiveRecord(const HostContext& context, CallRecordBuffer& buffer);

}  // namespace callrecords

#endif
