// The record files, in the host's current directory:
//   PACKET.LST  retry list: 64-byte slots, oldest first, nothing between them
//   PACKET.TMP  the rest of the retry list while its front slot is taken off
//   PACKET.ERR  calls given up: entries of a slot and CR LF (66 bytes)
//   PACKET.BAD  calls whose start is impossible: entries of a slot and CR LF
// Every file is whole entries, nothing between them. Bytes after the last whole entry are what a
// write cut short left (a crash in an append): never a call, and never read as one, since a take
// copies whole slots only. The next entry is written over them, at the end of the last whole
// entry, so every entry stays in its place: appended after them, it and every one behind it
// would be read shifted, its tail taken for a partial entry and dropped. The host writes PACKET.LST
// too (its start-up repair, setaside requeue), by this same rule (AppendOffset).
//
// Each file holds the only copy of what it keeps, so every write is on the disk before its
// operation returns, and an append that fails leaves the file as it was. A file's name, like its
// content, reaches the disk only when flushed: every create, rename and removal here is followed by
// a flush of the directory before an operation reports that it wrote. A file is flushed before it
// is renamed into place. No file stays open between operations; errors are caught here and never
// reach the host's thread.
//
// PACKET.BAD may be bounded by the host: CENTRALA_BAD_MAX holds the most bytes it may reach, in
// decimal. Unset, empty, 0 or anything but digits means no bound, so a host that knows nothing of
// it finds the file as it always was. Only the host knows whether its log keeps what the file
// refuses, so only the host can choose to bound it.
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

inline constexpr const char* kBadDateFileMaxVariable = "CENTRALA_BAD_MAX";

inline constexpr std::uint64_t kSlotSize = sizeof(CallRecordBuffer);  // an entry of PACKET.LST and PACKET.TMP
inline constexpr std::uint64_t kEntrySize = kSlotSize + 2;            // of PACKET.ERR and PACKET.BAD: a slot and CR LF

// Where the next entry goes in a file of size bytes made of entries of entrySize: after its last
// whole entry, over whatever a write cut short left behind it (above).
constexpr std::uint64_t AppendOffset(std::uint64_t size, std::uint64_t entrySize) { return size - size % entrySize; }

// The bound of PACKET.BAD from CENTRALA_BAD_MAX; 0 for none.
std::uint64_t BadDateFileBound();

// What an append did.
enum class Appended {
  kWritten,  // on the disk
  kFailed,   // not written: the file is as it was
  kFull,     // not written: the entry would take the file past its bound
};

// Appends the slot to the end of the retry list (created when missing), at AppendOffset. False when the slot could
// not be put on the disk, the file's name included when the directory has changed since its last
// flush: the file is then as it was, and the caller holds the only copy. A PACKET.TMP without
// PACKET.LST is the list and gets its name back first; while it cannot, nothing is queued.
bool QueueRecord(const CallRecordBuffer& slot);

// Appends the slot and CR LF to fileName, kErrorFile or kBadDateFile (created when missing), at
// AppendOffset. False
// as for QueueRecord.
bool SetAsideRecord(const char* fileName, const CallRecordBuffer& slot);
// The same, unless the entry would make the file longer than maxBytes (0: no bound).
Appended SetAsideWithin(const char* fileName, const CallRecordBuffer& slot, std::uint64_t maxBytes);

// Moves the front slot of the retry list into buffer. kDone: buffer holds it, and the list the
// remaining whole slots in their order; kNotDone: nothing taken, the list is as it was (missing,
// empty, shorter than a slot, unreadable, or its rewrite failed); kAbort: the temporary list could
// not be created, the list is as it was. When only the directory's flush after the rename fails,
// the take is still kDone: a power cut before the next flush brings back the old list, front slot
// included, never a shorter one.
host::Result TakeQueuedRecord(CallRecordBuffer& buffer);

}  // namespace callrecords

#endif
