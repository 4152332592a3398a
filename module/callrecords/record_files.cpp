// A take rewrites the rest of the list into PACKET.TMP and renames it over PACKET.LST: rename alone
// replaces the list atomically, so at every moment one whole list exists under one of the names.
#include "callrecords/record_files.h"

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

constexpr unsigned kSlotSize = sizeof(CallRecordBuffer);

// Appends count bytes as one entry: on the disk when it returns true, not there at all when false.
bool AppendEntry(const char* fileName, const void* bytes, unsigned count) {
  const bool created = !CFile::Exists(fileName);
  CFile file;
  if (file.Open(fileName, kKeepContents) == 0) return false;
  std::int64_t oldLength = -1;
  try {
    oldLength = file.SeekToEnd();
    file.Write(bytes, count);
    file.Flush();
    file.Close();
  } catch (const CFileException&) {
    // A part-written entry would shift every slot behind it: put the file back to its old length.
    if (oldLength >= 0 && file.IsOpen()) {
      try {
        file.SetLength(oldLength);
        file.Flush();
      } catch (const CFileException&) {
        // Nothing more can be done for this file now.
      }
    }
    return false;
  }
  if (created) {
    try {
      CFile::FlushDirectoryOf(fileName);
    } catch (const CFileException&) {
      // The entry is written and flushed; only the new file's name may not have reached the disk.
    }
  }
  return true;
}

// A stop between deleting the list and renaming its rewrite leaves the list as PACKET.TMP alone;
// it is the retry list, so it gets its name back before anything truncates it.
void RecoverOrphanedList() {
  if (CFile::Exists(kRetryList) || !CFile::Exists(kTemporaryList)) return;
  try {
    CFile::Rename(kTemporaryList, kRetryList);
    CFile::FlushDirectoryOf(kRetryList);
  } catch (const CFileException&) {
    // Left for the next take; the take below then finds no list and creates none it could lose.
  }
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

bool QueueRecord(const CallRecordBuffer& slot) { return AppendEntry(kRetryList, &slot, kSlotSize); }

bool SetAsideRecord(const char* fileName, const CallRecordBuffer& slot) {
  unsigned char entry[kSlotSize + 2];
  std::memcpy(entry, &slot, kSlotSize);
  entry[kSlotSize] = '\r';
  entry[kSlotSize + 1] = '\n';
  return AppendEntry(fileName, entry, sizeof entry);
}

host::Result TakeQueuedRecord(CallRecordBuffer& buffer) {
  RecoverOrphanedList();
  if (!CFile::Exists(kRetryList) && CFile::Exists(kTemporaryList)) return host::Result::kNotDone;

  CFile list;
  if (list.Open(kRetryList, kKeepContents) == 0) return host::Result::kNotDone;
  CallRecordBuffer front;
  try {
    if (list.Read(&front, kSlotSize) < kSlotSize) return host::Result::kNotDone;
  } catch (const CFileException&) {
    return host::Result::kNotDone;
  }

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
  try {
    CFile::FlushDirectoryOf(kRetryList);
  } catch (const CFileException&) {
    // The rename has happened; only its durability is in doubt, and the next write flushes again.
  }
  buffer = front;
  return host::Result::kDone;
}

}  // namespace callrecords
