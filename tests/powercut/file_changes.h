// What changed in a file between two of its syncs, so that a sync reads only that: the preload
// library keeps, per inode, the byte ranges written since its last snapshot (DirtyRanges), reads
// those at the next sync (a FileChange), and folds the changes of syncs not yet recorded into one
// record (tree_records.h: kFileChange, or kFile when the first snapshot of the inode is among them).
//
// The rule a change keeps: the content at a snapshot is the content at the one before, cut or
// grown to the new size (zeros), then the change's pieces written over it. So the pieces must
// cover every byte that differs: those written, those from a truncate on (a truncate followed by
// growth leaves zeros the writes never touched), and those the file grew by since the snapshot
// before (a write past the end leaves a hole of zeros).
#ifndef CENTRALA_TESTS_POWERCUT_FILE_CHANGES_H
#define CENTRALA_TESTS_POWERCUT_FILE_CHANGES_H

#include <cstdint>
#include <map>
#include <string>

#include "tree_records.h"

namespace powercut {

inline constexpr std::uint64_t kToTheEnd = UINT64_MAX;  // a range's end: to whatever size the file has

// Byte ranges [begin, end), kept apart and merged where they touch.
class DirtyRanges {
 public:
  void Add(std::uint64_t begin, std::uint64_t end);
  bool Empty() const { return spans_.empty(); }
  void Clear() { spans_.clear(); }
  const std::map<std::uint64_t, std::uint64_t>& Spans() const { return spans_; }  // begin -> end

 private:
  std::map<std::uint64_t, std::uint64_t> spans_;
};

// One snapshot of a file: the whole content, or the pieces that differ from the snapshot before.
struct FileChange {
  std::uint64_t sequence = 0;                  // when it was taken
  std::uint64_t size = 0;                      // the file's size then
  bool whole = false;                          // content holds the file; pieces are unused
  std::string content;
  std::map<std::uint64_t, std::string> pieces; // offset -> bytes, apart, each inside size
};

// Reads the ranges of fd (clipped to size) into change.pieces. False when a read fails.
bool ReadPieces(int fd, const DirtyRanges& ranges, std::uint64_t size, FileChange& change);

// later taken after into, as one change from into's starting point.
void Fold(FileChange& into, FileChange&& later);

// The record of change: kFile when whole, kFileChange otherwise.
std::string ChangeRecord(const InodeKey& key, const FileChange& change);

}  // namespace powercut

#endif
