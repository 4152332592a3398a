// The power-cut model itself: a scribe makes files, writes, renames and syncs some of them under the
// preload library, the tree is rebuilt from the records, and what is left is compared with what a
// power cut must leave by the rules in rebuild.h, written out by hand for each case.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "file_changes.h"
#include "process.h"
#include "rebuild.h"
#include "tree_records.h"

namespace {

namespace fs = std::filesystem;
using powercut::Inodes;

// A tree by path below its root; a name ending in "/" is a directory.
using Tree = std::map<std::string, std::string>;

struct Case {
  const char* name;
  Tree start;                        // the tree when the run begins, taken as durable
  std::vector<std::string> operations;  // the scribe's (scribe.cpp)
  Tree cut;                          // what the power cut leaves
  // Inodes::kSame: a path of the rebuilt tree and the path whose inode it had at the cut.
  std::map<std::string, std::string> inodeOf;
};

const std::string kBig(9000, 'x');
const std::string kLonger(8200, 'y');

const Tree kOld = {{"a", "old"}};

std::string Bytes(std::string_view text) { return std::string(text); }

const Case kCases[] = {
    {"unsynced data is gone", kOld, {"write", "a", "new"}, kOld, {{"a", "a"}}},
    {"synced data stays", kOld, {"write", "a", "new", "fsync", "a"}, {{"a", "new"}}, {{"a", "a"}}},
    {"fdatasync keeps data as fsync does", kOld, {"write", "a", "new", "fdatasync", "a"}, {{"a", "new"}}, {{"a", "a"}}},
    {"data written after the last sync is gone", kOld, {"write", "a", "one", "fsync", "a", "append", "a", "two"},
     {{"a", "one"}}, {{"a", "a"}}},
    {"a file made is gone until its directory is synced", kOld, {"write", "b", "x", "fsync", "b"}, kOld, {{"a", "a"}}},
    {"a file made and never synced is empty once its directory is synced", kOld, {"write", "b", "x", "fsync", "."},
     {{"a", "old"}, {"b", ""}}, {{"a", "a"}, {"b", "b"}}},
    {"a file made and synced stays once its directory is synced", kOld,
     {"write", "b", "x", "fsync", "b", "fsync", "."}, {{"a", "old"}, {"b", "x"}}, {{"b", "b"}}},
    {"a directory's sync keeps the names, not the data", kOld, {"fsync", ".", "write", "b", "x", "fsync", "b"}, kOld,
     {}},
    {"a rename is gone until its directory is synced", kOld, {"rename", "a", "c"}, kOld, {{"a", "c"}}},
    {"a rename stays once its directory is synced", kOld, {"rename", "a", "c", "fsync", "."}, {{"c", "old"}},
     {{"c", "c"}}},
    {"a file renamed over another leaves the other until the directory is synced", kOld,
     {"write", "t", "new", "fsync", "t", "rename", "t", "a"}, kOld, {}},
    {"a file renamed over another replaces it once the directory is synced", kOld,
     {"write", "t", "new", "fsync", "t", "rename", "t", "a", "fsync", "."}, {{"a", "new"}}, {{"a", "a"}}},
    {"a removal is gone until its directory is synced", kOld, {"unlink", "a"}, kOld, {}},
    {"a removal stays once its directory is synced", kOld, {"unlink", "a", "fsync", "."}, {}, {}},
    {"a directory made holds no name until it is synced itself", kOld,
     {"mkdir", "d", "write", "d/f", "x", "fsync", "d/f", "fsync", "."}, {{"a", "old"}, {"d/", ""}}, {}},
    {"a directory made holds its names once synced itself", kOld,
     {"mkdir", "d", "write", "d/f", "x", "fsync", "d/f", "fsync", "d", "fsync", "."},
     {{"a", "old"}, {"d/", ""}, {"d/f", "x"}}, {{"d/f", "d/f"}}},
    {"a directory synced inside one never synced is gone with it", kOld,
     {"mkdir", "d", "write", "d/f", "x", "fsync", "d/f", "fsync", "d"}, kOld, {}},
    {"a directory there from the start keeps what its own sync saw", {{"a", "old"}, {"d/", ""}},
     {"write", "d/f", "x", "fsync", "d/f", "fsync", "d", "write", "d/g", "y"}, {{"a", "old"}, {"d/", ""}, {"d/f", "x"}},
     {{"d/f", "d/f"}}},
    {"a file renamed and changed keeps the content of its inode's sync", kOld,
     {"rename", "a", "c", "fsync", ".", "append", "c", "+", "fsync", "c", "append", "c", "lost"}, {{"c", "old+"}},
     {{"c", "c"}}},
    {"a hard link synced keeps both names on one inode", kOld, {"link", "a", "h", "fsync", "."},
     {{"a", "old"}, {"h", "old"}}, {{"a", "a"}, {"h", "a"}}},
    {"a large file keeps the content of its last sync as it grows", kOld,
     {"write", "a", kBig, "fsync", "a", "append", "a", "yz", "fsync", "a", "append", "a", "q"}, {{"a", kBig + "yz"}},
     {{"a", "a"}}},
    {"a large file keeps the content of its last sync as it shrinks", kOld,
     {"write", "a", kLonger, "fsync", "a", "write", "a", "short", "fsync", "a"}, {{"a", "short"}}, {{"a", "a"}}},
    {"a write past the end leaves zeros before it once synced", kOld, {"fsync", "a", "pwrite", "a", "6", "z", "fsync", "a"},
     {{"a", Bytes({"old\0\0\0z", 7})}}, {{"a", "a"}}},
    {"a truncate then a write keeps the bytes cut as zeros", kOld,
     {"write", "a", "abcdefgh", "fsync", "a", "truncate", "a", "2", "pwrite", "a", "4", "XY", "fsync", "a"},
     {{"a", Bytes({"ab\0\0XY", 6})}}, {{"a", "a"}}},
    {"a file cut and grown again holds zeros past the cut", kOld,
     {"write", "a", "abcdef", "fsync", "a", "truncate", "a", "2", "truncate", "a", "6", "fsync", "a"},
     {{"a", Bytes({"ab\0\0\0\0", 6})}}, {{"a", "a"}}},
    {"a write through a hard link is kept by a sync of the other name", kOld,
     {"link", "a", "h", "fsync", ".", "fsync", "a", "append", "h", "+", "fsync", "a", "pwrite", "h", "0", "lost"},
     {{"a", "old+"}, {"h", "old+"}}, {{"a", "a"}, {"h", "a"}}},
    {"a write in parts is kept by its sync", kOld, {"fsync", "a", "pwritev", "a", "1", "XYZW", "fsync", "a"},
     {{"a", "oXYZW"}}, {{"a", "a"}}},
    {"a write through a shared mapping is kept by a sync", kOld,
     {"write", "a", "abcdef", "fsync", "a", "map", "a", "2", "XY", "fsync", "a", "map", "a", "0", "lost"},
     {{"a", "abXYef"}}, {{"a", "a"}}},
    {"a file written through stdio is kept by its sync", kOld,
     {"write", "a", kLonger, "fsync", "a", "stdio", "a", "short", "fsync", "a", "stdio", "a", "lost"},
     {{"a", "short"}}, {{"a", "a"}}},
    {"sync keeps everything", kOld,
     {"write", "b", "x", "rename", "a", "c", "mkdir", "d", "write", "d/f", "y", "sync", "append", "b", "lost"},
     {{"b", "x"}, {"c", "old"}, {"d/", ""}, {"d/f", "y"}}, {{"b", "b"}, {"c", "c"}}},
    {"syncfs keeps everything on the tree's filesystem", kOld,
     {"write", "b", "x", "rename", "a", "c", "syncfs", ".", "unlink", "b"}, {{"b", "x"}, {"c", "old"}}, {{"c", "c"}}},
};

void MakeTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [path, content] : tree) {
    if (path.back() == '/') {
      fs::create_directories(root / path);
    } else {
      fs::create_directories((root / path).parent_path());
      fakes::WriteFile(root / path, content);
    }
  }
}

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[path + "/"] = "";
    } else {
      tree[path] = fakes::ReadFile(entry.path());
    }
  }
  return tree;
}

std::map<std::string, ino_t> InodesOf(const fs::path& root) {
  std::map<std::string, ino_t> inodes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (entry.is_regular_file() && ::lstat(entry.path().c_str(), &st) == 0) {
      inodes[fs::relative(entry.path(), root).string()] = st.st_ino;
    }
  }
  return inodes;
}

// Runs the scribe under the preload library, recording into records, the library checking every
// file record against a whole read of the file.
void RunScribe(const fs::path& tree, const fs::path& records, const std::vector<std::string>& operations,
               int expectedStatus = 0) {
  std::vector<std::string> args = {tree.string()};
  args.insert(args.end(), operations.begin(), operations.end());
  ::setenv("LD_PRELOAD", CENTRALA_POWERCUT_PRELOAD, 1);
  ::setenv("CENTRALA_POWERCUT_TREE", tree.c_str(), 1);
  ::setenv("CENTRALA_POWERCUT_RECORDS", records.c_str(), 1);
  ::setenv("CENTRALA_POWERCUT_VERIFY", "1", 1);
  const fs::path log = tree.parent_path() / "scribe.log";
  const e2e::Finished scribe = e2e::RunToEnd(CENTRALA_POWERCUT_SCRIBE, args, log.string());
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("CENTRALA_POWERCUT_TREE");
  ::unsetenv("CENTRALA_POWERCUT_RECORDS");
  ::unsetenv("CENTRALA_POWERCUT_VERIFY");
  ASSERT_EQ(scribe.status, expectedStatus) << fakes::ReadFile(log);
}

// The host's log of a run: the one log that is not base.log (beside it, the counter "sequence").
fs::path HostLog(const fs::path& records) {
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() == ".log" && entry.path().filename() != "base.log") return entry.path();
  }
  return {};
}

class PowerCut : public testing::TestWithParam<std::tuple<Case, Inodes>> {};

TEST_P(PowerCut, LeavesWhatTheSyncsMadeDurable) {
  const auto& [c, inodes] = GetParam();
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, c.start);
  powercut::RecordBase(tree, records);
  RunScribe(tree, records, c.operations);
  const auto atCut = InodesOf(tree);

  const powercut::RebuildReport report = powercut::Rebuild(tree, records, inodes);

  EXPECT_EQ(report.read.tornBytes, 0u);
  EXPECT_EQ(ReadTree(tree), c.cut);
  const auto after = InodesOf(tree);
  if (inodes == Inodes::kSame) {
    for (const auto& [path, was] : c.inodeOf) {
      EXPECT_EQ(after.at(path), atCut.at(was)) << path << " should have the inode " << was << " had at the cut";
    }
  } else {
    std::set<ino_t> old;
    for (const auto& [path, inode] : atCut) old.insert(inode);
    for (const auto& [path, inode] : after) EXPECT_EQ(old.count(inode), 0u) << path << " kept an inode of the cut";
  }
}

std::string NameOf(const testing::TestParamInfo<std::tuple<Case, Inodes>>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = std::get<0>(info.param).name; *p != '\0'; ++p) {
    if (*p == '\'' || *p == ',') continue;
    if (*p == ' ') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return name + (std::get<1>(info.param) == Inodes::kSame ? "SameInodes" : "NewInodes");
}

INSTANTIATE_TEST_SUITE_P(Rules, PowerCut,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Inodes::kSame, Inodes::kNew)),
                         NameOf);

TEST(PowerCutRecords, ARecordCutShortAnywhereIsNotCounted) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, kOld);
  powercut::RecordBase(tree, records);
  RunScribe(tree, records,
            {"write", "a", kBig, "fsync", "a", "append", "a", "more", "fdatasync", "a", "write", "b", "x", "fsync", "."});
  const std::string bytes = fakes::ReadFile(HostLog(records));
  const powercut::LogRead whole = powercut::ReadLog(bytes);
  ASSERT_EQ(whole.records.size(), 3u) << "a, its change, the directory";
  ASSERT_EQ(whole.leftBytes, 0u);
  std::vector<std::size_t> ends;
  std::size_t end = 0;
  for (const auto& r : whole.records) ends.push_back(end += sizeof(powercut::RecordHeader) + r.payload.size());
  ASSERT_EQ(end, bytes.size());

  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    std::size_t wholeBefore = 0;
    while (wholeBefore < ends.size() && ends[wholeBefore] <= length) ++wholeBefore;
    const powercut::LogRead cut = powercut::ReadLog(std::string_view(bytes).substr(0, length));
    ASSERT_EQ(cut.records.size(), wholeBefore) << "cut at " << length;
    ASSERT_EQ(cut.leftBytes, length - (wholeBefore == 0 ? 0 : ends[wholeBefore - 1])) << "cut at " << length;
  }
}

TEST(PowerCutRecords, AChangedByteMakesARecordAndAllAfterItNotCount) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, kOld);
  powercut::RecordBase(tree, records);
  RunScribe(tree, records, {"write", "a", "one", "fsync", "a", "write", "a", "two", "fsync", "a"});
  const std::string bytes = fakes::ReadFile(HostLog(records));
  ASSERT_EQ(powercut::ReadLog(bytes).records.size(), 2u);
  for (const std::size_t at : {std::size_t{3}, std::size_t{20}, std::size_t{70}}) {
    std::string damaged = bytes;
    damaged[at] ^= 0x01;
    EXPECT_EQ(powercut::ReadLog(damaged).records.size(), 0u) << "byte " << at;
  }
  std::string damaged = bytes;
  damaged[bytes.size() - 1] ^= 0x01;
  EXPECT_EQ(powercut::ReadLog(damaged).records.size(), 1u);
}

TEST(PowerCutRecords, SyncsOutsideTheTreeAreNotRecorded) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, kOld);
  fs::create_directories(dir.path() / "treeside");
  powercut::RecordBase(tree, records);
  RunScribe(tree, records, {"write", "../treeside/f", "x", "fsync", "../treeside/f", "fsync", "../treeside", "fsync", ".."});
  EXPECT_EQ(HostLog(records), fs::path()) << "no log: nothing was recorded";
}

TEST(PowerCutRecords, TheCheckNoticesAWritePastTheWrappers) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, kOld);
  powercut::RecordBase(tree, records);
  RunScribe(tree, records, {"write", "a", "abcdef", "fsync", "a", "unseen", "a", "1", "X", "fsync", "a"},
            powercut::kVerifyFailedStatus);
}

// Changes folded into one leave what they leave one after another.
TEST(PowerCutRecords, FoldedChangesLeaveWhatTheyLeaveOneByOne) {
  using powercut::FileChange;
  auto change = [](std::uint64_t size, std::map<std::uint64_t, std::string> pieces) {
    FileChange c;
    c.size = size;
    c.pieces = std::move(pieces);
    return c;
  };
  FileChange whole;
  whole.whole = true;
  whole.content = "0123456789";
  whole.size = 10;
  const std::vector<std::vector<FileChange>> runs = {
      {change(12, {{10, "ab"}}), change(12, {{4, "XYZ"}}), change(12, {{5, "q"}})},
      {change(4, {{1, "u"}}), change(8, {{4, "vwxy"}}), change(8, {{3, "AB"}, {6, "C"}})},
      {change(10, {{0, "abcdefghij"}}), change(3, {}), change(6, {{3, "DEF"}}), change(6, {{2, "pqr"}})},
      {change(10, {{2, "ab"}, {6, "cd"}}), change(10, {{3, "wxyz"}}), change(10, {{1, "12345678"}})},
  };
  const powercut::InodeKey key{1, 2, 3, 4};
  for (std::size_t n = 0; n < runs.size(); ++n) {
    for (const bool fromWhole : {true, false}) {
      std::string oneByOne = "0123456789";
      FileChange folded = fromWhole ? whole : runs[n][0];
      for (std::size_t i = fromWhole ? 0 : 1; i < runs[n].size(); ++i) powercut::Fold(folded, FileChange(runs[n][i]));
      for (const FileChange& c : runs[n]) {
        const auto read = powercut::ReadLog(powercut::ChangeRecord(key, c));
        ASSERT_EQ(read.records.size(), 1u);
        ASSERT_TRUE(powercut::ApplyFilePayload(read.records[0].kind, read.records[0].payload, oneByOne));
      }
      std::string atOnce = "0123456789";
      const auto read = powercut::ReadLog(powercut::ChangeRecord(key, folded));
      ASSERT_EQ(read.records.size(), 1u);
      ASSERT_TRUE(powercut::ApplyFilePayload(read.records[0].kind, read.records[0].payload, atOnce));
      EXPECT_EQ(atOnce, oneByOne) << "run " << n << (fromWhole ? " after the whole file" : "");
    }
  }
}

// Processes recording into one folder count their syncs from one counter, whatever their pids:
// the file two of them synced holds what the later sync saw, each change applied to what the
// other process's record left.
TEST(PowerCutRecords, TheSyncsOfSeveralProcessesCountInTheOrderTheyWereMade) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path records = dir.path() / "records";
  MakeTree(tree, kOld);
  powercut::RecordBase(tree, records);
  RunScribe(tree, records, {"write", "a", "abcdef", "fsync", "a", "pwrite", "a", "1", "B", "fsync", "a"});
  RunScribe(tree, records, {"fsync", "a", "pwrite", "a", "2", "C", "fsync", "a", "write", "b", "x", "fsync", "b"});
  RunScribe(tree, records, {"pwrite", "a", "3", "D", "fsync", "a", "fsync", ".", "pwrite", "a", "4", "lost"});
  std::set<std::uint64_t> sequences;
  int logs = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() != ".log" || entry.path().filename() == "base.log") continue;
    ++logs;
    for (const powercut::Record& r : powercut::ReadLog(fakes::ReadFile(entry.path())).records) {
      EXPECT_TRUE(sequences.insert(r.sequence).second) << "sequence " << r.sequence << " taken twice";
    }
  }
  EXPECT_EQ(logs, 3);
  EXPECT_EQ(sequences, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  powercut::Rebuild(tree, records, Inodes::kSame);
  EXPECT_EQ(ReadTree(tree), (Tree{{"a", "aBCDef"}, {"b", "x"}}));
}

TEST(PowerCutRecords, ARunBeginsFromTheRebuildOfTheCutBefore) {
  fakes::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  MakeTree(tree, kOld);
  powercut::RecordBase(tree, dir.path() / "run1");
  RunScribe(tree, dir.path() / "run1", {"write", "b", "kept", "fsync", "b", "fsync", ".", "write", "a", "lost"});
  powercut::Rebuild(tree, dir.path() / "run1", Inodes::kNew);
  powercut::RecordBase(tree, dir.path() / "run2");
  RunScribe(tree, dir.path() / "run2", {"write", "b", "lost too", "rename", "a", "c"});
  powercut::Rebuild(tree, dir.path() / "run2", Inodes::kSame);
  EXPECT_EQ(ReadTree(tree), (Tree{{"a", "old"}, {"b", "kept"}}));
}

}  // namespace
