// The disk-full preload library: while its control file exists, every write and sync of the
// database, its -wal and its -journal fails with ENOSPC, and nothing else does. A library that
// caught too little would make the kill test's full disk a lock-free run; one that caught too much
// would break the host's journal, which a full disk of the database must leave alone.
#include "full_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// The calls the writer makes on every file; each must fail on the database's files.
const std::vector<std::string> kCalls = {"write",     "pwrite",          "pwrite64",  "writev",
                                         "pwritev",   "pwritev2",        "ftruncate", "ftruncate64",
                                         "fallocate", "posix_fallocate", "fsync",     "fdatasync"};

struct Answer {
  std::string file;  // the last component of its path
  std::string call;
  std::string result;
};

// Runs the writer on files under the preload library, the database named dbPath.
std::vector<Answer> Write(const fs::path& dbPath, const fs::path& control, const std::vector<fs::path>& files,
                          const fs::path& log) {
  std::vector<std::string> args = {"LD_PRELOAD=" CENTRALA_FULL_DISK_PRELOAD,
                                   std::string(killtest::kFullDiskDatabaseVariable) + "=" + dbPath.string(),
                                   std::string(killtest::kFullDiskControlVariable) + "=" + control.string(),
                                   CENTRALA_FULL_DISK_WRITER};
  for (const fs::path& file : files) args.push_back(file.string());
  const e2e::Finished run = e2e::RunToEnd(e2e::FindOnPath("env"), args, log.string());
  EXPECT_EQ(run.status, 0) << fakes::ReadFile(log);
  std::vector<Answer> answers;
  std::istringstream lines(run.out);
  for (std::string path, call, result; lines >> path >> call >> result;) {
    answers.push_back({fs::path(path).filename().string(), call, result});
  }
  return answers;
}

class FullDiskPreload : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  const fs::path work = dir.path() / "work";
  const fs::path db = work / "centrala.db";
  const fs::path control = dir.path() / "disk-full";
  const fs::path log = dir.path() / "writer.log";
  void SetUp() override { fs::create_directories(work / "journal"); }
  std::vector<fs::path> Files() const {
    return {db, work / "centrala.db-wal", work / "centrala.db-journal", work / "centrala.db-shm",
            work / "centrala.db2", work / "PACKET.LST", work / "journal" / "0000000000000000.seg"};
  }
};

TEST_F(FullDiskPreload, FailsEveryWriteAndSyncOfTheDatabaseFilesWhileTheControlFileExists) {
  fakes::WriteFile(control, "");
  const std::set<std::string> full = {"centrala.db", "centrala.db-wal", "centrala.db-journal"};
  const auto answers = Write(db, control, Files(), log);
  ASSERT_EQ(answers.size(), Files().size() * kCalls.size()) << fakes::ReadFile(log);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer& a = answers[i];
    EXPECT_EQ(a.call, kCalls[i % kCalls.size()]);
    if (full.count(a.file) != 0) {
      EXPECT_EQ(a.result, "ENOSPC") << a.file << " " << a.call;
    } else {
      EXPECT_NE(a.result, "ENOSPC") << a.file << " " << a.call;
    }
  }
}

TEST_F(FullDiskPreload, PassesEveryCallOnWithoutTheControlFile) {
  for (const Answer& a : Write(db, control, Files(), log)) EXPECT_NE(a.result, "ENOSPC") << a.file << " " << a.call;
}

TEST_F(FullDiskPreload, KnowsTheDatabaseNamedThroughALinkedDirectory) {
  fakes::WriteFile(control, "");
  fs::create_directory_symlink(work, dir.path() / "link");
  const auto answers = Write(dir.path() / "link" / "centrala.db", control, {db}, log);
  ASSERT_EQ(answers.size(), kCalls.size());
  for (const Answer& a : answers) EXPECT_EQ(a.result, "ENOSPC") << a.call;
}

}  // namespace
