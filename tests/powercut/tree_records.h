// What a power cut would keep of a tree, as a log of records: each one says what one successful
// fsync or fdatasync (or sync, syncfs) put on the disk, a file's whole content or a directory's
// names. The preload library appends them while the host runs; the rebuild reads them back.
//
// A log is records one after another, nothing else, native byte order (written and read on one
// machine):
//   header, 64 bytes: RecordHeader below, its own CRC-32 and the payload's
//   payload, by kind:
//     kFile        u64 size, then the file's bytes
//     kFileChange  u64 size, then changes (u64 offset, u32 length, the bytes) to the content the
//                  key's records before it leave, cut or grown to size first; its own log holds
//                  one of them
//     kDirectory   entries: u8 type, u32 mode, u64 inode, i64 birth seconds, u32 birth nanoseconds,
//                  u16 name length, the name (the device is the directory's)
// A record is written whole with one write() after the sync it describes has returned, so a
// process killed in the middle leaves at most one record cut short, at the end; a reader stops at
// the first record that is short or fails a CRC, and reports how many bytes it left. The logs of
// a folder (one per process) are read as one, their records in the order of their sequence.
#ifndef CENTRALA_TESTS_POWERCUT_TREE_RECORDS_H
#define CENTRALA_TESTS_POWERCUT_TREE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace powercut {

// An inode as long as it lives: the number alone comes back for the next file made once it is
// freed, the birth time (statx; zero where the filesystem has none) tells the two apart.
struct InodeKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornSeconds = 0;
  std::uint32_t bornNanoseconds = 0;

  friend bool operator<(const InodeKey& a, const InodeKey& b) {
    return std::tie(a.device, a.inode, a.bornSeconds, a.bornNanoseconds) <
           std::tie(b.device, b.inode, b.bornSeconds, b.bornNanoseconds);
  }
  friend bool operator==(const InodeKey& a, const InodeKey& b) { return !(a < b) && !(b < a); }
};

enum class RecordKind : std::uint32_t { kFile = 1, kFileChange = 2, kDirectory = 3 };

enum class EntryType : std::uint8_t { kFile = 1, kDirectory = 2, kOther = 3 };

struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::kOther;
  std::uint32_t mode = 0;  // st_mode's permission bits
  InodeKey key;            // the device is the directory's
};

struct RecordHeader {
  char magic[8];                  // "PCUTREC1"
  std::uint32_t kind;             // RecordKind
  std::uint32_t payloadCrc;       // CRC-32 of the payload
  std::uint64_t sequence;         // when the state was taken, counted from 1 across the folder's logs
  std::uint64_t device;           // the key of the file or directory
  std::uint64_t inode;
  std::int64_t bornSeconds;
  std::uint32_t bornNanoseconds;
  std::uint32_t headerCrc;        // CRC-32 of the header with this field zero
  std::uint64_t payloadLength;
};
static_assert(sizeof(RecordHeader) == 64, "the header's layout is the log's");

// The exit status of a process whose preload library found a record that a whole read of its file
// contradicts (CENTRALA_POWERCUT_VERIFY).
inline constexpr int kVerifyFailedStatus = 86;

inline constexpr std::size_t kChangeBlock = 4096;  // a kFileChange compares contents by these

std::uint32_t Crc32(const void* bytes, std::size_t count);

// One whole record, ready for a single write().
std::string FileRecord(const InodeKey& key, std::uint64_t sequence, std::string_view content);
// The changes from before to after; the same as FileRecord when it would be no shorter.
std::string FileChangeRecord(const InodeKey& key, std::uint64_t sequence, std::string_view before,
                             std::string_view after);
// A kFileChange of the pieces (offset -> bytes, apart, each inside size) written over the content
// before, cut or grown to size first.
std::string FilePiecesRecord(const InodeKey& key, std::uint64_t sequence, std::uint64_t size,
                             const std::map<std::uint64_t, std::string>& pieces);
std::string DirectoryRecord(const InodeKey& key, std::uint64_t sequence, const std::vector<DirectoryEntry>& entries);

// A record as read back; ApplyFilePayload and ParseDirectoryPayload read its payload.
struct Record {
  RecordKind kind = RecordKind::kFile;
  std::uint64_t sequence = 0;
  InodeKey key;
  std::string payload;
};

struct LogRead {
  std::vector<Record> records;  // the whole ones, in the order written
  std::uint64_t leftBytes = 0;  // after the last whole record: a record cut short by a kill
};
// Every whole record of a log's bytes; never throws on a damaged tail.
LogRead ReadLog(std::string_view bytes);

// A kFile or kFileChange payload applied to content, the key's content before (which a kFile
// replaces); false when the payload is malformed.
bool ApplyFilePayload(RecordKind kind, std::string_view payload, std::string& content);
// A kDirectory payload's entries; false when malformed.
bool ParseDirectoryPayload(std::string_view payload, std::uint64_t device, std::vector<DirectoryEntry>& entries);

}  // namespace powercut

#endif
