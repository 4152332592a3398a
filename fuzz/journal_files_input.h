// How one input of fuzz_journal_files lays out the files of a work directory, shared by the
// target and the program that writes its seeds. Little-endian throughout.
//
//   setup byte:
//     bits 0-1  the store's answer when the recovery asks about the call a take had: 0 stored,
//               1 not stored, 2 and 3 cannot tell
//     bit 2     this run's first pass reads a replayed file (Reconcile's startsPastJournal)
//     bit 3     write PACKET.LST's inode into every state slot that has the magic, CRC redone, so
//               a list that was not taken from can be told from one that was
//     bits 4-5  the reader's buffer: 16384 (the host's), 1, 7 or 4096 bytes
//   then files, each: kind byte, for a segment named by number its first position (u64), the
//   length (u32, cut to what is left of the input), the contents. A later file of the same name
//   replaces an earlier one.
//     kind % 8:   0 and 7 a segment, 1 journal/state, 2 journal/position, 3 PACKET.LST,
//                 4 PACKET.ERR, 5 PACKET.BAD, 6 another file in journal/
//     kind / 8 % 4, for another file: its name in kOtherNames
//     kind / 8 % 4, for a segment's name: 0 the first position in its header (0 when it has no
//                 header), 1 that plus one, 2 the u64 given, 3 the first position in its header
//                 in upper-case hex (not a name the journal gives)
#ifndef CENTRALA_FUZZ_JOURNAL_FILES_INPUT_H
#define CENTRALA_FUZZ_JOURNAL_FILES_INPUT_H

#include <cstdint>
#include <string>

namespace journalfuzz {

enum Answer : std::uint8_t { kStored = 0, kNotStored = 1, kCannotTell = 2 };
inline constexpr std::uint8_t kStartsPastJournal = 1 << 2;
inline constexpr std::uint8_t kStampListInode = 1 << 3;
inline constexpr std::size_t kReadSizes[4] = {16384, 1, 7, 4096};

enum Kind : std::uint8_t {
  kSegment = 0,
  kState = 1,
  kPosition = 2,
  kRetryList = 3,
  kErrorFile = 4,
  kBadDateFile = 5,
  kOther = 6,
  kSegmentToo = 7,
};
enum SegmentName : std::uint8_t { kByHeader = 0, kHeaderPlusOne = 1, kGiven = 2, kUpperCase = 3 };
// The origin ledgers that newer hosts keep beside the state, and two names of no file of ours.
inline constexpr const char* kOtherNames[4] = {"list-origins", "error-origins", "notes.txt", "0000000000000000.seg~"};

inline void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One file of an input, as the target reads it back.
// name: a SegmentName for a segment, an index of kOtherNames for another file.
inline std::string File(Kind kind, const std::string& contents, int name = kByHeader, std::uint64_t given = 0) {
  std::string out(1, static_cast<char>(kind | name << 3));
  if ((kind == kSegment || kind == kSegmentToo) && name == kGiven) PutLittle(out, given, 8);
  PutLittle(out, contents.size(), 4);
  return out + contents;
}

}  // namespace journalfuzz

#endif
