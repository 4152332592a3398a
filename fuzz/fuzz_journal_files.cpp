// Arbitrary files in a work directory, opened as the host opens them at start-up: journal
// segments, journal/state and journal/position, and the record files PACKET.LST, PACKET.ERR and
// PACKET.BAD (journal_files_input.h lays them out). The target opens the journal and its recovery
// state together (journal::OpenJournal), puts right the last pass (Recovery::Reconcile, the store's
// answer taken from the input), drops what is finished and reads the journal from the finished
// position to its end as the journaled line does, then once more from position 0.
//
// Whatever the bytes, it holds that: the journal and the state open together or not at all; a
// segment left after the open is whole frames with good CRCs; every byte read lies in
// [Begin, End) and is the byte the segment files hold at that position (the first segment, in
// the order of their first positions, that reaches past it; a gap moves on to the next one),
// and reading stops only where no such byte is left; the repair only cuts PACKET.LST and
// PACKET.BAD back to their sizes in the state or appends its one slot to PACKET.LST, never
// touches PACKET.ERR, and fails only with a reason (when the store cannot tell, that one); the
// state it writes is the one the next start reads.
//
// The files live in a temporary work directory of the target's own (following TMPDIR), current
// only during a run, as fuzz_reception's record files are; libFuzzer's artifact prefix is made
// absolute for the same reason.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifacts.h"
#include "base/little_endian.h"
#include "base/log.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/recovery.h"
#include "journal_files_input.h"

namespace {

namespace fs = std::filesystem;
using namespace journalfuzz;

constexpr std::size_t kStateSlot = 256;   // journal/state: two slots
constexpr std::size_t kInodeAt = 32;      // of a slot: PACKET.LST's inode
constexpr std::size_t kStateCrcAt = 76;   // of a slot: its CRC-32, computed with the field zero
constexpr std::size_t kSlotSize = 64;     // a slot of PACKET.LST

std::string gWorkDirectory;  // absolute; current only during a run
int gStartDirectory = -1;
std::FILE* gLogTo = nullptr;  // /dev/null, or standard error under CENTRALA_FUZZ_LOG=1
bool gTrace = false;

void Trace(const std::string& what) {
  if (gTrace) std::fprintf(stderr, "fuzz_journal_files: %s\n", what.c_str());
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_journal_files: %s\n", what.c_str());
  std::fflush(stderr);
  abort();
}

void Check(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Done() const { return at >= size; }
  std::uint64_t Little(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes && at < size; ++i) value |= static_cast<std::uint64_t>(data[at++]) << (8 * i);
    return value;
  }
  std::string Bytes(std::uint64_t count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - at));
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

std::uint64_t HeaderBegin(const std::string& contents) {
  if (contents.size() < journal::kHeaderSize) return 0;
  return littleendian::Get64(reinterpret_cast<const unsigned char*>(contents.data()) + 24);
}

// The files of one input by their paths in the work directory.
std::map<std::string, std::string> Files(Reader& in) {
  std::map<std::string, std::string> files;
  while (!in.Done()) {
    const std::uint8_t kind = in.data[in.at++];
    const auto which = static_cast<Kind>(kind % 8);
    const auto naming = static_cast<SegmentName>(kind / 8 % 4);
    const bool segment = which == kSegment || which == kSegmentToo;
    const std::uint64_t given = segment && naming == kGiven ? in.Little(8) : 0;
    const std::string contents = in.Bytes(in.Little(4));
    std::string path;
    if (segment) {
      std::uint64_t begin = naming == kGiven ? given : HeaderBegin(contents);
      if (naming == kHeaderPlusOne) ++begin;
      path = std::string(journal::kDirectory) + "/" + journal::SegmentName(begin);
      if (naming == kUpperCase) path.replace(path.size() - 4, 4, ".SEG");
    } else if (which == kState) {
      path = std::string(journal::kDirectory) + "/state";
    } else if (which == kPosition) {
      path = std::string(journal::kDirectory) + "/position";
    } else if (which == kRetryList) {
      path = "PACKET.LST";
    } else if (which == kErrorFile) {
      path = "PACKET.ERR";
    } else if (which == kBadDateFile) {
      path = "PACKET.BAD";
    } else {
      path = std::string(journal::kDirectory) + "/" + kOtherNames[kind / 8 % 4];
    }
    files[path] = contents;
  }
  return files;
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write " + path);
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), f) != contents.size()) Fail("short write");
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, f)) out.append(chunk, got);
  std::fclose(f);
  return out;
}

struct RecordFile {
  bool exists = false;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};
RecordFile Look(const char* name) {
  struct stat info {};
  if (::stat(name, &info) != 0) return {};
  return {true, static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size)};
}

// Gives every state slot with the magic PACKET.LST's inode, as the host would have seen it.
void StampListInode() {
  const RecordFile list = Look("PACKET.LST");
  const std::string path = std::string(journal::kDirectory) + "/state";
  std::string state = ReadFile(path);
  if (!list.exists || state.empty()) return;
  for (std::size_t slot = 0; slot + kStateSlot <= state.size() && slot < 2 * kStateSlot; slot += kStateSlot) {
    auto* raw = reinterpret_cast<unsigned char*>(state.data()) + slot;
    if (std::memcmp(raw, "CJSTATE1", 8) != 0) continue;
    const std::uint32_t crc = littleendian::Get32(raw + kStateCrcAt);
    littleendian::Put32(raw + kStateCrcAt, 0);
    if (journal::Crc32(raw, kStateSlot) != crc) {
      littleendian::Put32(raw + kStateCrcAt, crc);
      continue;  // a damaged slot stays damaged
    }
    littleendian::Put64(raw + kInodeAt, list.inode);
    littleendian::Put32(raw + kStateCrcAt, 0);
    littleendian::Put32(raw + kStateCrcAt, journal::Crc32(raw, kStateSlot));
  }
  WriteFile(path, state);
}

// The journal as its files hold it after the open: the payload of every segment, in the order of
// their first positions. Every segment left must be a header and whole frames.
struct Segment {
  std::uint64_t begin;
  std::string bytes;
  unsigned __int128 End() const { return static_cast<unsigned __int128>(begin) + bytes.size(); }
};

std::vector<Segment> SegmentsOnDisk() {
  std::vector<std::pair<std::uint64_t, std::string>> names;
  DIR* dir = ::opendir(journal::kDirectory);
  if (dir == nullptr) Fail("the journal directory is gone");
  while (const dirent* entry = ::readdir(dir)) {
    std::uint64_t begin = 0;
    if (journal::ParseSegmentName(entry->d_name, begin)) names.emplace_back(begin, entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::vector<Segment> segments;
  for (const auto& [begin, name] : names) {
    const std::string file = ReadFile(std::string(journal::kDirectory) + "/" + name);
    Check(file.size() >= journal::kHeaderSize, name + " is kept without a whole header");
    Check(HeaderBegin(file) == begin, name + " is kept though its header begins elsewhere");
    Segment segment{begin, {}};
    const auto* raw = reinterpret_cast<const unsigned char*>(file.data());
    std::size_t at = journal::kHeaderSize;
    while (at < file.size()) {
      Check(at + journal::kFrameHeaderSize <= file.size(), name + " keeps a torn frame header at " + std::to_string(at));
      const std::uint32_t length = littleendian::Get32(raw + at);
      Check(length >= 1 && length <= journal::kMaxFrame, name + " keeps a frame of length " + std::to_string(length));
      Check(at + journal::kFrameHeaderSize + length <= file.size(), name + " keeps a frame cut short at " + std::to_string(at));
      Check(journal::Crc32(raw + at + journal::kFrameHeaderSize, length) == littleendian::Get32(raw + at + 4),
            name + " keeps a frame with a wrong CRC at " + std::to_string(at));
      segment.bytes.append(file, at + journal::kFrameHeaderSize, length);
      at += journal::kFrameHeaderSize + length;
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Where the next byte from position on lies: the first segment that reaches past it, and the
// position itself or, in a gap, that segment's first one. Nothing when no byte is left.
struct Next {
  const Segment* segment;
  std::uint64_t position;
};
std::optional<Next> NextByte(const std::vector<Segment>& segments, std::uint64_t position) {
  for (const Segment& segment : segments) {
    if (position < segment.End()) return Next{&segment, std::max(position, segment.begin)};
  }
  return std::nullopt;
}

// Reads from position to the journal's end as the journaled line does, checking every byte.
void ReadToEnd(journal::Journal& j, const std::vector<Segment>& segments, std::uint64_t position,
               std::size_t bufferSize, const char* pass) {
  std::vector<unsigned char> buffer(bufferSize);
  const std::uint64_t limit = j.DurableEnd();
  const std::uint64_t begin = j.Begin();
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t from = position;
    const std::size_t count = j.Read(position, buffer.data(), buffer.size(), limit);
    const std::optional<Next> next = NextByte(segments, from);
    const std::string at = std::string(pass) + ": read from " + std::to_string(from);
    if (count == 0) {
      Check(!next || next->position >= limit,
            at + " gave nothing, though position " + (next ? std::to_string(next->position) : "") +
                " holds a byte before the end " + std::to_string(limit));
      return;
    }
    Check(count <= buffer.size(), at + " gave more than was asked");
    Check(position >= count && position - count >= from, at + " moved back");
    const std::uint64_t first = position - count;
    Check(first >= begin && position <= limit,
          at + " gave positions " + std::to_string(first) + " to " + std::to_string(position) +
              ", outside the journal's [" + std::to_string(begin) + ", " + std::to_string(limit) + ")");
    Check(next.has_value() && next->position == first,
          at + " gave position " + std::to_string(first) + ", but the files' next byte is at " +
              (next ? std::to_string(next->position) : std::string("none")));
    Check(static_cast<unsigned __int128>(position) <= next->segment->End(), at + " ran past its segment's end");
    const std::size_t offset = static_cast<std::size_t>(first - next->segment->begin);
    Check(std::memcmp(buffer.data(), next->segment->bytes.data() + offset, count) == 0,
          at + " gave bytes that the segment does not hold there");
    total += count;
    Check(total <= limit - std::min(limit, begin), at + ": more bytes read than the journal holds");
  }
}

void RemoveWorkFiles() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(gWorkDirectory, ignored)) fs::remove_all(entry.path(), ignored);
}


void RemoveWorkDirectory() {
  RemoveWorkFiles();
  rmdir(gWorkDirectory.c_str());
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  Reader in{data, size, 1};
  const std::uint8_t setup = data[0];
  const std::optional<bool> answer =
      (setup & 3) == kStored ? std::optional<bool>(true) : (setup & 3) == kNotStored ? std::optional<bool>(false) : std::nullopt;
  const std::size_t bufferSize = kReadSizes[setup >> 4 & 3];

  if (::mkdir(journal::kDirectory, 0750) != 0) Fail("cannot make the journal directory");
  for (const auto& [path, contents] : Files(in)) WriteFile(path, contents);
  if ((setup & kStampListInode) != 0) StampListInode();

  logging::Log log(false, nullptr, gLogTo);
  app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, log);
  if (!opened) {
    const std::string& error = opened.failure().message;
    Trace("refused: " + error);
    Check(!error.empty(), "a refused journal with no reason given");
    return;
  }
  Check(opened->journal != nullptr && opened->recovery != nullptr, "the journal and its state opened apart");
  journal::Journal& j = *opened->journal;
  recovery::Recovery& r = *opened->recovery;
  Check(j.id() != 0, "a journal with id 0");
  Check(j.DurableEnd() == j.End(), "an opened journal with bytes not yet durable");
  Check(j.Begin() <= j.End(), "a journal that begins at " + std::to_string(j.Begin()) + " after its end " +
                                  std::to_string(j.End()));
  Check(r.state().journalId == j.id(), "the state names another journal than the one opened");
  Check(r.state().finished <= j.End(), "finished past the journal's end");

  const recovery::State then = r.state();
  const RecordFile list = Look("PACKET.LST");
  const RecordFile errors = Look("PACKET.ERR");
  const RecordFile bad = Look("PACKET.BAD");
  const std::string listBefore = ReadFile("PACKET.LST");
  bool asked = false;
  const recovery::IsStored isStored = [&](const std::string& origin) {
    Check(!asked, "the store asked twice");
    asked = true;
    Check(origin.rfind("take:" + journal::IdText(j.id()) + ":", 0) == 0, "a take's origin of another journal: " + origin);
    return answer;
  };
  const app::Outcome refused = r.Reconcile(isStored, (setup & kStartsPastJournal) != 0, log);
  const bool reconciled = !refused;
  const std::string error = refused ? refused->message : std::string();
  Trace(std::string(reconciled ? "repaired" : "not repaired: " + error) + (asked ? ", the store asked" : "") +
        "; PACKET.LST " + std::to_string(list.size) + " -> " + std::to_string(Look("PACKET.LST").size) +
        " bytes, PACKET.BAD " + std::to_string(bad.size) + " -> " + std::to_string(Look("PACKET.BAD").size));
  const RecordFile listAfter = Look("PACKET.LST");
  Check(Look("PACKET.ERR").size == errors.size && Look("PACKET.ERR").exists == errors.exists,
        "the repair touched PACKET.ERR");
  const RecordFile badAfter = Look("PACKET.BAD");
  Check(badAfter.size == bad.size || (badAfter.size == then.files.badSize && badAfter.size < bad.size),
        "PACKET.BAD went from " + std::to_string(bad.size) + " to " + std::to_string(badAfter.size) + " bytes");
  const std::uint64_t whole = list.size / kSlotSize * kSlotSize;
  const bool appended = listAfter.size == whole + kSlotSize && then.haveFront &&
                        ReadFile("PACKET.LST").compare(whole, kSlotSize,
                                                       reinterpret_cast<const char*>(&then.front), kSlotSize) == 0;
  Check(listAfter.size == list.size || (listAfter.size == then.files.listSize && listAfter.size < list.size) || appended,
        "PACKET.LST went from " + std::to_string(list.size) + " to " + std::to_string(listAfter.size) + " bytes");
  if (listAfter.size <= list.size) {
    Check(ReadFile("PACKET.LST") == listBefore.substr(0, listAfter.size), "the repair changed PACKET.LST's slots");
  }
  if (!reconciled) {
    // The store could not tell, or a file could not be mended: the host stops with the reason.
    Check(!error.empty(), "the repair failed with no reason given");
    Check(!asked || answer.has_value() || error.find("cannot tell") != std::string::npos,
          "the store could not tell, but the repair says: " + error);
    return;
  }
  Check(r.state().boundary > then.boundary, "the repair wrote no newer boundary");
  Check(r.state().finished <= j.End(), "the repair left finished past the journal's end");
  Check(r.state().files.listSize == listAfter.size && r.state().files.listInode == (listAfter.exists ? listAfter.inode : 0) &&
            r.state().files.badSize == badAfter.size && r.state().files.errorSize == errors.size,
        "the state's record files are not those in the directory");
  {
    // The next start reads what this one wrote.
    app::Result<std::unique_ptr<recovery::Recovery>> opened = recovery::Recovery::Open(journal::kDirectory);
    Check(static_cast<bool>(opened), "the state written cannot be opened again: " +
                                         (opened ? std::string() : opened.failure().message));
    const recovery::Recovery* reread = opened ? opened->get() : nullptr;
    Check(reread == nullptr ||
              (reread->state().journalId == r.state().journalId && reread->state().boundary >= r.state().boundary &&
               reread->state().files == r.state().files && reread->state().takeSequence == r.state().takeSequence),
          "the state read back is not the one written");
  }

  // As the journaled line: drop what is finished, then read from the finished position.
  const std::uint64_t finished = r.state().finished;
  j.DropBefore(finished);
  const std::vector<Segment> segments = SegmentsOnDisk();
  Check(!segments.empty() && segments.front().begin == j.Begin(), "the journal begins where no segment does");
  Check(segments.back().End() == j.End(), "the journal ends where its last segment does not");
  Trace("journal [" + std::to_string(j.Begin()) + ", " + std::to_string(j.End()) + "), " +
        std::to_string(segments.size()) + " segment(s), finished " + std::to_string(finished));
  ReadToEnd(j, segments, finished, bufferSize, "from the finished position");
  ReadToEnd(j, segments, 0, bufferSize, "from position 0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzing::AnchorArtifacts(argc, argv);
  gStartDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* trace = getenv("CENTRALA_FUZZ_LOG");
  gTrace = trace != nullptr && std::strcmp(trace, "1") == 0;
  gLogTo = gTrace ? stderr : std::fopen("/dev/null", "w");
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/centrala-journal-fuzz-XXXXXX";
  if (gStartDirectory < 0 || gLogTo == nullptr || mkdtemp(pattern.data()) == nullptr) abort();
  gWorkDirectory = pattern;
  atexit(RemoveWorkDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (chdir(gWorkDirectory.c_str()) != 0) abort();
  Run(data, size);
  RemoveWorkFiles();
  if (fchdir(gStartDirectory) != 0) abort();
  return 0;
}
