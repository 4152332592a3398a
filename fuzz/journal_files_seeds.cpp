// Writes the seeds of fuzz_journal_files: work directories as the host leaves them, made by the
// host's own journal and recovery (a fixed journal id, so everything comes out the same every
// time but PACKET.LST's inode in the state), each packed into one input (journal_files_input.h).
//
//   journal_files_seeds DIR   writes DIR/<seed> for every seed below
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/recovery.h"
#include "journal_files_input.h"

namespace {

namespace fs = std::filesystem;
using namespace journalfuzz;

constexpr std::uint64_t kId = 0x5eedc0de0000a11cull;
const char* const kLines[] = {
    "15.01.25 10:02   0:01:12    3  201  0038512345678          \r\n",
    "15.01.25 10:07   0:00:41    1  214  014812345              \r\n",
    "15.01.25 10:11   0:12:09   18  201  00493012345678         \r\n",
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Slot(const char* line, std::int32_t resendCount) {
  std::string slot(64, ' ');
  slot.replace(0, std::min<std::size_t>(std::strlen(line), 60), line, std::min<std::size_t>(std::strlen(line), 60));
  for (int i = 0; i < 4; ++i) slot[60 + static_cast<std::size_t>(i)] = static_cast<char>(resendCount >> (8 * i));
  return slot;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "journal_files_seeds: %s\n", what.c_str());
  exit(1);
}

void Append(journal::Journal& j, const std::string& bytes) {
  if (const app::Outcome failed = j.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    Fail(failed->message);
  }
  if (const app::Outcome failed = j.Sync()) Fail(failed->message);
}

// A new journal of id kId whose first segment begins at begin.
std::unique_ptr<journal::Journal> NewJournal(logging::Log& log, std::uint64_t begin) {
  auto j = journal::Journal::Open(journal::kDirectory, kId, begin, log);
  if (!j) Fail(j.failure().message);
  return std::move(*j);
}

// The journal and its state as the host opens them, the last pass put right.
journal::OpenedJournal OpenAsHost(logging::Log& log) {
  bool any = false;
  if (fs::exists(journal::kDirectory)) {
    for (const auto& entry : fs::directory_iterator(journal::kDirectory)) {
      std::uint64_t begin = 0;
      any = any || journal::ParseSegmentName(entry.path().filename().string(), begin);
    }
  }
  if (!any) NewJournal(log, 0);
  app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, log);
  if (!opened) Fail(opened.failure().message);
  const recovery::IsStored stored = [](const std::string&) { return std::optional<bool>(true); };
  if (const app::Outcome failed = opened->recovery->Reconcile(stored, false, log)) Fail(failed->message);
  return std::move(*opened);
}

// Packs the work directory, current now, into one input.
std::string Pack(std::uint8_t setup) {
  std::string input(1, static_cast<char>(setup));
  std::vector<fs::path> segments;
  for (const auto& entry : fs::directory_iterator(journal::kDirectory)) {
    std::uint64_t begin = 0;
    if (journal::ParseSegmentName(entry.path().filename().string(), begin)) segments.push_back(entry.path());
  }
  std::sort(segments.begin(), segments.end());
  for (const fs::path& segment : segments) input += File(kSegment, ReadFile(segment));
  const std::pair<Kind, fs::path> others[] = {
      {kState, fs::path(journal::kDirectory) / "state"}, {kPosition, fs::path(journal::kDirectory) / "position"},
      {kRetryList, "PACKET.LST"},                        {kErrorFile, "PACKET.ERR"},
      {kBadDateFile, "PACKET.BAD"}};
  for (const auto& [kind, path] : others) {
    if (fs::exists(path)) input += File(kind, ReadFile(path));
  }
  for (int i = 0; i < 4; ++i) {
    const fs::path path = fs::path(journal::kDirectory) / kOtherNames[i];
    if (fs::exists(path) && fs::file_size(path) > 0) input += File(kOther, ReadFile(path), i);
  }
  return input;
}

struct Seed {
  const char* name;
  std::uint8_t setup;
  std::function<void(logging::Log&)> make;  // in a fresh work directory
};

const Seed kSeeds[] = {
    // One segment of three lines and the state after the first pass: two lines to work off.
    {"one_segment", kStored,
     [](logging::Log& log) {
       NewJournal(log, 0);
       auto opened = OpenAsHost(log);
       for (const char* line : kLines) Append(*opened.journal, line);
       opened.recovery->PassEnded(std::strlen(kLines[0]), false, false, 0, log);
     }},
    // The last frame cut short by a kill: the open cuts it back.
    {"torn_tail", kStored,
     [](logging::Log& log) {
       std::string path;
       {
         auto opened = OpenAsHost(log);
         for (const char* line : kLines) Append(*opened.journal, line);
         opened.recovery->PassEnded(std::strlen(kLines[0]), false, false, 0, log);
         path = std::string(journal::kDirectory) + "/" + journal::SegmentName(opened.journal->Begin());
       }
       fs::resize_file(path, fs::file_size(path) - 9);
     }},
    // Two segments one after the other, the first one finished but for its last line.
    {"two_segments", kStored | 3 << 4,
     [](logging::Log& log) {
       OpenAsHost(log);  // the first state comes before the first byte
       std::uint64_t end = 0;
       {
         auto j = NewJournal(log, 0);
         Append(*j, kLines[0]);
         Append(*j, kLines[1]);
         end = j->End();
       }
       fs::rename(fs::path(journal::kDirectory) / journal::SegmentName(0), "first.seg");
       {
         auto j = NewJournal(log, end);
         Append(*j, kLines[2]);
       }
       fs::rename("first.seg", fs::path(journal::kDirectory) / journal::SegmentName(0));
       auto opened = OpenAsHost(log);
       opened.recovery->PassEnded(std::strlen(kLines[0]), false, false, 0, log);
     }},
    // A gap between two segments, as a segment lost in between leaves it.
    {"gap", kStored | 2 << 4,
     [](logging::Log& log) {
       OpenAsHost(log);  // the first state comes before the first byte
       {
         auto j = NewJournal(log, 0);
         Append(*j, kLines[0]);
       }
       fs::rename(fs::path(journal::kDirectory) / journal::SegmentName(0), "first.seg");
       {
         auto j = NewJournal(log, 1000);
         Append(*j, kLines[1]);
       }
       fs::rename("first.seg", fs::path(journal::kDirectory) / journal::SegmentName(0));
       OpenAsHost(log);
     }},
    // Killed in a fresh pass that queued its call and set another aside: both are cut back.
    {"fresh_pass_cut_short", kStored | kStampListInode,
     [](logging::Log& log) {
       auto opened = OpenAsHost(log);
       for (const char* line : kLines) Append(*opened.journal, line);
       WriteFile("PACKET.LST", Slot(kLines[0], 1));
       opened.recovery->PassEnded(std::strlen(kLines[0]), false, false, 0, log);
       WriteFile("PACKET.LST", Slot(kLines[0], 1) + Slot(kLines[1], 0));
       WriteFile("PACKET.BAD", Slot(kLines[1], 0) + "\r\n");
     }},
    // Killed in a take pass whose call the store did not get: it goes back to the list.
    {"take_lost", kNotStored,
     [](logging::Log& log) {
       auto opened = OpenAsHost(log);
       Append(*opened.journal, kLines[0]);
       Append(*opened.journal, kLines[1]);
       WriteFile("PACKET.LST", Slot(kLines[0], 1) + Slot(kLines[1], 1));
       opened.recovery->PassEnded(opened.journal->End(), false, true, 0, log);
       fs::remove("PACKET.LST");
       WriteFile("PACKET.LST", Slot(kLines[1], 1));
     }},
    // The same, the store cannot tell: the start-up is refused.
    {"take_unknown", kCannotTell,
     [](logging::Log& log) {
       auto opened = OpenAsHost(log);
       Append(*opened.journal, kLines[0]);
       WriteFile("PACKET.LST", Slot(kLines[0], 2));
       opened.recovery->PassEnded(opened.journal->End(), false, true, 0, log);
       fs::remove("PACKET.LST");
       WriteFile("PACKET.ERR", Slot(kLines[0], 3) + "\r\n");
     }},
    // Every segment finished and dropped: the state alone says where the next one begins.
    {"emptied", kStored | kStartsPastJournal,
     [](logging::Log& log) {
       std::uint64_t end = 0;
       {
         auto opened = OpenAsHost(log);
         for (const char* line : kLines) Append(*opened.journal, line);
         end = opened.journal->End();
         opened.recovery->PassEnded(end, true, false, 0, log);
       }
       fs::remove(fs::path(journal::kDirectory) / journal::SegmentName(0));
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: journal_files_seeds DIR");
  const fs::path out = fs::absolute(argv[1]);
  fs::create_directories(out);
  std::FILE* devNull = std::fopen("/dev/null", "w");
  const fs::path start = fs::current_path();
  for (const Seed& seed : kSeeds) {
    std::string pattern = (fs::temp_directory_path() / "centrala-journal-seed-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a temporary directory");
    fs::current_path(pattern);
    logging::Log log(false, nullptr, devNull);
    seed.make(log);
    const std::string input = Pack(seed.setup);
    fs::current_path(start);
    fs::remove_all(pattern);
    WriteFile(out / seed.name, input);
    std::printf("%s: %zu bytes\n", seed.name, input.size());
  }
  return 0;
}
