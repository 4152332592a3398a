// The line's journal: in call-record mode every byte read from the exchange is appended here and
// on the disk (fdatasync) before the module is given it, so a byte the host has read survives a
// crash and is handed to the module again by the next run.
//
// WORKDIR/journal/ holds segments named by the position of their first byte, 16 hex digits and
// ".seg" (0000000000000000.seg, 0000000000400000.seg, ...), and the recovery files `state` and
// `position` (recovery.h). A position counts the bytes of the line since the journal was made.
//
// Segment format, little-endian:
//   header, 32 bytes: "CENTJRNL", version (u32, 1), CRC-32 of the header with this field zero
//                     (u32), journal id (u64), position of the segment's first byte (u64)
//   frames, one per read from the line: payload length (u32, 1 to kMaxFrame), CRC-32 of the
//                     payload (u32), the payload
// A frame is written whole and then synced; one cut short or with a wrong CRC is a torn tail, cut
// back at open. A segment is removed once every byte in it is finished (recovery.h).
#ifndef CENTRALA_APP_INGEST_JOURNAL_H
#define CENTRALA_APP_INGEST_JOURNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/failure.h"

namespace logging {
class Log;
}

namespace journal {

inline constexpr const char* kDirectory = "journal";
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kMaxFrame = 65536;
// A segment is closed once it holds this many bytes, so finished bytes can be dropped by removing
// whole files.
inline constexpr std::uint64_t kSegmentBytes = 4u << 20;

std::uint32_t Crc32(const void* bytes, std::size_t count);
// The CRC-32 of a record of ours whose own CRC (u32) sits at crcAt: computed with that field zero.
std::uint32_t RecordCrc(const unsigned char* record, std::size_t size, std::size_t crcAt);

// The journal id as it appears in origins and messages: 16 hex digits.
std::string IdText(std::uint64_t id);

class Journal {
 public:
  // Opens the journal in directory (created when missing) for the journal id given, or makes a
  // new one when id is 0 and no segment exists; with no segment left, the first one begins at
  // beginIfEmpty. Torn tails are cut back and logged; a file that is not ours, or a segment of
  // another journal, is refused with a failure naming the file.
  static app::Result<std::unique_ptr<Journal>> Open(const std::string& directory, std::uint64_t id,
                                                    std::uint64_t beginIfEmpty, logging::Log& log);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  std::uint64_t id() const { return id_; }
  const std::string& directory() const { return directory_; }

  // Writer side (one thread). Appends frames; on a failure, nothing of the failed frame counts.
  app::Outcome Append(const unsigned char* bytes, std::size_t count);
  // Puts the frames appended so far on the disk; then they count up to DurableEnd(). One thread
  // at a time, which may be another than the writer's.
  app::Outcome Sync();
  // Where the next appended byte goes.
  std::uint64_t End() const;

  // Where the next byte will go, and how far the bytes are on the disk. Any thread.
  std::uint64_t DurableEnd() const { return durableEnd_.load(std::memory_order_acquire); }
  // The first position of the journal still kept.
  std::uint64_t Begin() const;

  // Reader side: up to max bytes from position on, never past limit. Returns how many; 0 at the
  // limit. A position in a gap left by a cut segment moves on to the next segment's first byte.
  std::size_t Read(std::uint64_t& position, unsigned char* out, std::size_t max, std::uint64_t limit);

  // Removes the segments whose every byte lies before position (never the one being written).
  void DropBefore(std::uint64_t position);

  std::uint64_t BytesOnDisk() const;

 private:
  struct Segment {
    std::uint64_t begin = 0;     // position of its first byte
    std::uint64_t end = 0;       // one past its last byte
    std::uint64_t fileSize = 0;  // header and whole frames
    std::string path;
    int fd = -1;                 // open for reading, and for writing while it is the last
    std::uint64_t syncedSize = 0;  // of fileSize, what an fdatasync has put on the disk
  };
  // Where the reader is: the frame that holds its next byte.
  struct Cursor {
    const Segment* segment = nullptr;
    std::uint64_t frameOffset = 0;  // of the frame's header in the file
    std::uint64_t framePosition = 0;
    std::uint32_t frameLength = 0;
  };

  Journal(std::string directory, std::uint64_t id) : directory_(std::move(directory)), id_(id) {}
  bool Load(std::uint64_t beginIfEmpty, logging::Log& log, std::string* error);
  bool LoadSegment(Segment& segment, bool last, bool mayBeUnmade, logging::Log& log, std::string* error);
  bool StartSegment(std::uint64_t begin, std::string* error);
  bool Locate(std::uint64_t& position);
  bool NextFrame();

  std::string directory_;
  std::uint64_t id_;
  mutable std::mutex mutex_;  // guards segments_, the segments' sizes and ends, end_
  std::vector<std::unique_ptr<Segment>> segments_;
  Cursor cursor_;             // the reader's alone
  std::uint64_t end_ = 0;     // appended, maybe not yet synced
  bool directoryUnsynced_ = false;  // a new segment's name may not be on the disk yet
  std::atomic<std::uint64_t> durableEnd_{0};
};

// What `centrala status` shows of a journal, read without changing anything.
struct Inspection {
  bool present = false;
  std::uint64_t bytesOnDisk = 0;
  std::uint64_t end = 0;     // position after the last whole frame
  int segments = 0;
};
Inspection Inspect(const std::string& directory);

// Parses a segment's file name; false for any other name.
bool ParseSegmentName(const std::string& name, std::uint64_t& begin);
std::string SegmentName(std::uint64_t begin);

}  // namespace journal

#endif
