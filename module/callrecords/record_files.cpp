// A take rewrites the rest of the list into PACKET.TMP and renames it over PACKET.LST: rename alone
// replaces the list atomically, so at every moment one whole list exists under one of the names.
// A create, rename or removal is on the disk only once the directory is flushed after it.
#include "callrecords/record_files.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/results.h"
#include "platform/cfile.h"

namespace callrecords {
namespace {

constexpr unsigned kKeepContents = CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyNone |
                                   CFile::modeReadWrite;                                    // 0x3042
constexpr unsigned kEmptyFirst = CFile::modeCreate | CFile::shareDenyNone | CFile::modeReadWrite;  // 0x1042
static_assert(kKeepContents == 0x3042 && kEmptyFirst == 0x1042);

// Whether a create, rename or removal in the work directory may not be on the disk yet. It starts
// so, since an earlier run may have stopped before its flush. Set before each such change, cleared
// only by a directory flush that succeeds after it.
std::atomic<bool> directoryInDoubt{true};

// False when the flush failed; the directory then stays in doubt.
bool FlushDirectory() {
  try {
    CFile::FlushDirectoryOf(kRetryList);
  } catch (const CFileException&) {
    return false;
  }
  directoryInDoubt = false;
  return true;
}

// Appends count bytes (at most kEntrySize) as one entry of the file's entries of that size, at
// AppendOffset: on the disk when it returns kWritten, not there at all otherwise, the file as it
// was. maxBytes: the file's bound, 0 for none.
Appended AppendEntry(const char* fileName, const void* bytes, unsigned count, std::uint64_t maxBytes = 0) {
  if (!CFile::Exists(fileName)) directoryInDoubt = true;  // the open creates it
  CFile file;
  if (file.Open(fileName, kKeepContents) == 0) return Appended::kFailed;
  std::int64_t oldLength = -1;
  std::uint64_t at = 0;
  unsigned char tail[kEntrySize];  // what the entry writes over, put back should it fail
  unsigned tailLength = 0;
  bool flushed = false;
  try {
    oldLength = file.SeekToEnd();
    at = AppendOffset(static_cast<std::uint64_t>(oldLength), count);
    if (maxBytes > 0 && at + count > maxBytes) return Appended::kFull;
    // The entry is longer than what it writes over, so the file ends with it.
    if (at != static_cast<std::uint64_t>(oldLength)) {
      file.Seek(static_cast<std::int64_t>(at), CFile::begin);
      tailLength = file.Read(tail, static_cast<unsigned>(static_cast<std::uint64_t>(oldLength) - at));
      file.Seek(static_cast<std::int64_t>(at), CFile::begin);
    }
    file.Write(bytes, count);
    file.Flush();
    flushed = true;
  } catch (const CFileException&) {
    // Cut back below.
  }
  // The entry survives a power cut only with the file's name: flush the directory if anything has
  // changed in it since its last flush (this file made new, a list renamed into place by a take).
  if (flushed && (!directoryInDoubt || FlushDirectory())) return Appended::kWritten;
  // An entry that is not surely on the disk is the caller's to keep: put the file back as it was.
  if (oldLength >= 0) {
    try {
      file.SetLength(oldLength);
      if (tailLength > 0) {
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        file.Write(tail, tailLength);
      }
      file.Flush();
    } catch (const CFileException&) {
      // Nothing more can be done for this file now.
    }
  }
  return Appended::kFailed;
}

// A stop between deleting the list and renaming its rewrite leaves the list as PACKET.TMP alone;
// it is the retry list, so it gets its name back before anything truncates it. Its content may not
// have reached the disk before the stop, so it is flushed before the rename.
void RecoverOrphanedList() {
  if (CFile::Exists(kRetryList) || !CFile::Exists(kTemporaryList)) return;
  CFile orphan;
  if (orphan.Open(kTemporaryList, CFile::modeRead | CFile::shareDenyNone) == 0) return;
  try {
    orphan.Flush();
    orphan.Close();
    directoryInDoubt = true;
    CFile::Rename(kTemporaryList, kRetryList);
  } catch (const CFileException&) {
    // Left for the next take or queue; neither makes a list beside it that could hide it.
    return;
  }
  FlushDirectory();  // a failure leaves the directory in doubt for the next flush to settle
}

// Slots copied per read and write of a take: 64 KiB.
constexpr unsigned kCopyBlockSlots = 1024;

// Copies the whole slots after the first from list to temporary, in blocks of many slots, and puts
// them on the disk. A partial slot at the end of the list is not copied.
void CopyRest(CFile& list, CFile& temporary) {
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlockSlots * kSlotSize]);
  for (;;) {
    const unsigned got = list.Read(block.get(), kCopyBlockSlots * kSlotSize);
    const unsigned whole = got - got % kSlotSize;
    if (whole > 0) temporary.Write(block.get(), whole);
    if (got < kCopyBlockSlots * kSlotSize) break;  // Read stops short only at the end of the file
  }
  temporary.Flush();
}

}  // namespace

std::uint64_t BadDateFileBound() {
  const char* text = std::getenv(kBadDateFileMaxVariable);
  if (text == nullptr || *text == '\0') return 0;
  std::uint64_t bound = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(*at - '0');
    if (bound > (UINT64_MAX - digit) / 10) return 0;  // past any file's size: no bound
    bound = bound * 10 + digit;
  }
  return bound;
}

bool QueueRecord(const CallRecordBuffer& slot) {
  // A new list beside an orphaned one would hide it, and the next take would empty the orphan.
  RecoverOrphanedList();
  if (!CFile::Exists(kRetryList) && CFile::Exists(kTemporaryList)) return false;
  return AppendEntry(kRetryList, &slot, kSlotSize) == Appended::kWritten;
}

bool SetAsideRecord(const char* fileName, const CallRecordBuffer& slot) {
  return SetAsideWithin(fileName, slot, 0) == Appended::kWritten;
}

Appended SetAsideWithin(const char* fileName, const CallRecordBuffer& slot, std::uint64_t maxBytes) {
  unsigned char entry[kEntrySize];
  std::memcpy(entry, &slot, kSlotSize);
  entry[kSlotSize] = '\r';
  entry[kSlotSize + 1] = '\n';
  return AppendEntry(fileName, entry, sizeof entry, maxBytes);
}

host::Result TakeQueuedRecord(CallRecordBuffer& buffer) {
  // Every line that does not come whole asks for a take, and mostly the list is there and empty:
  // its length alone says so, and nothing is opened. A list that is no regular file of its own
  // takes the long way, which refuses it.
  if (const std::int64_t length = CFile::RegularFileLength(kRetryList);
      length >= 0 && static_cast<std::uint64_t>(length) < kSlotSize) {
    return host::Result::kNotDone;
  }
  RecoverOrphanedList();
  if (!CFile::Exists(kRetryList) && CFile::Exists(kTemporaryList)) return host::Result::kNotDone;

  const bool creating = !CFile::Exists(kRetryList);
  if (creating) directoryInDoubt = true;
  CFile list;
  if (list.Open(kRetryList, kKeepContents) == 0) return host::Result::kNotDone;
  // Appends that find the empty list made here write into it without making it again, so its name
  // goes to the disk now; a failed flush leaves that to the next append.
  if (creating) FlushDirectory();
  CallRecordBuffer front;
  try {
    if (list.Read(&front, kSlotSize) < kSlotSize) return host::Result::kNotDone;
  } catch (const CFileException&) {
    return host::Result::kNotDone;
  }

  directoryInDoubt = true;  // PACKET.TMP is created or emptied, then renamed
  CFile temporary;
  if (temporary.Open(kTemporaryList, kEmptyFirst) == 0) return host::Result::kAbort;
  try {
    CopyRest(list, temporary);
    list.Close();
    temporary.Close();
    CFile::Rename(kTemporaryList, kRetryList);
  } catch (const CFileException&) {
    // The list is untouched: the front slot stays in it, and the partial rewrite goes.
    temporary.Close();
    try {
      CFile::Remove(kTemporaryList);
    } catch (const CFileException&) {
      // A stale PACKET.TMP beside the list is emptied by the next take.
    }
    return host::Result::kNotDone;
  }
  // A failed flush still gives the slot: the rename has happened, and a power cut before the next
  // flush can only bring the old list back, front slot and all. The next append flushes it.
  FlushDirectory();
  buffer = front;
  return host::Result::kDone;
}

}  // namespace callrecords
