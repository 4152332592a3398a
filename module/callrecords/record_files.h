// The record files, in the host's current directory:
//   PACKET.LST  retry list: 64-byte slots, oldest first, nothing between them
//   PACKET.TMP  the rest of the retry list while its front slot is taken off
//   PACKET.ERR  calls given up: entries of a slot and CR LF (66 bytes)
//   PACKET.BAD  calls whose start is impossible: entries of a slot and CR LF
// Each file holds the only copy of what it keeps, so every write is on the disk before its
// operation returns, and an append that fails leaves the file as it was. No file stays open
// between operations; errors are caught here and never reach the host's thread.
#ifndef CENTRALA_CALLRECORDS_RECORD_FILES_H
#define CENTRALA_CALLRECORDS_RECORD_FILES_H

#include <cstdint>

#include "callrecords/call_record_buffer.h"
#include "host/results.h"

namespace callrecords {

inline constexpr const char* kRetryList = "PACKET.LST";
inline constexpr const char* kTemporaryList = "PACKET.TMP";
inline constexpr const char* kErrorFile = "PACKET.ERR";
inline constexpr const char* kBadDateFile = "PACKET.BAD";

// Appends the slot to the end of the retry list (created when missing). False when the slot could
// not be put on the disk: the file is then as it was, and the caller holds the only copy.
bool QueueRecord(const CallRecordBuffer& slot);

// Appends the slot and CR LF to fileName, kErrorFile or kBadDateFile (created when missing). False
// as for QueueRecord.
bool SetAsideRecord(const char* fileName, const CallRecordBuffer& slot);

// Moves the front slot of the retry list into buffer. kDone: buffer holds it, and the list the
// remaining whole slots in their order; kNotDone: nothing taken, the list is as it was (missing,
// empty, shorter than a slot, unreadable, or its rewrite failed); kAbort: the temporary list could
// not be created, the list is as it was.
host::Result TakeQueuedRecord(CallRecordBuffer& buffer);

}  // namespace callrecords

#endif
