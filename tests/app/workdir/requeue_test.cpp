// centrala setaside requeue: PACKET.ERR's calls appended to PACKET.LST with a fresh resend count,
// whatever file operation fails (a kill at that moment), in the move or in finishing it; refused
// while a run holds the work directory or left its journal to repair.
#include "workdir/requeue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "callrecords/record_files.h"
#include "captured_log.h"
#include "fake_line_clock.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "platform/cfile.h"
#include "workdir/workdir_lock.h"

namespace {

using fakes::FileExists;
using fakes::ReadFile;
using fakes::WriteFile;

// The slot of a call that names itself by its extension, as the record files hold it.
std::string Slot(const char* extension, int resendCount) {
  fakes::CallFields fields;
  fields.extension = extension;
  return fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(fields), resendCount));
}

const std::string kList = Slot(" 201", 1) + Slot(" 202", 2);
const std::string kErrors = Slot(" 301", 3) + "\r\n" + Slot(" 302", 3) + "\r\n" + Slot(" 303", 2) + "\r\n";
const std::string kMoved = kList + Slot(" 301", 1) + Slot(" 302", 1) + Slot(" 303", 1);

class Requeue : public testing::Test {
 protected:
  void TearDown() override { platform::FailNthFileOperation(0); }
  fakes::TempDir dir_;
};

TEST_F(Requeue, AppendsEveryCallGivenUpToTheListWithAFreshResendCountAndShowsThem) {
  WriteFile(callrecords::kRetryList, kList + "stray");  // bytes after the last whole slot are no call
  WriteFile(callrecords::kErrorFile, kErrors);
  std::ostringstream out;
  ASSERT_FALSE(workdir::Requeue(".", out));
  EXPECT_EQ(ReadFile(callrecords::kRetryList), kMoved);
  EXPECT_EQ(ReadFile(callrecords::kErrorFile), "");
  EXPECT_FALSE(FileExists(workdir::kRequeueIntent));
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("FILE", 0), 0u) << text;
  EXPECT_NE(text.find("PACKET.ERR  1     03-14 10:25  02:30     0003    301        0915551234                 3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PACKET.ERR  3 "), std::string::npos) << text;
  EXPECT_NE(text.find("3 calls moved from PACKET.ERR to the end of PACKET.LST"), std::string::npos) << text;
  std::string error;
  const auto counts = outcomes::Read(outcomes::kFile, &error);
  ASSERT_TRUE(counts) << error;
  EXPECT_EQ(counts->requeued, 3);

  std::ostringstream again;
  ASSERT_FALSE(workdir::Requeue(".", again));
  EXPECT_EQ(again.str(), "PACKET.ERR holds no call: nothing to requeue\n");
  EXPECT_EQ(ReadFile(callrecords::kRetryList), kMoved);
}

TEST_F(Requeue, CreatesTheListWhenThereIsNone) {
  WriteFile(callrecords::kErrorFile, Slot(" 301", 3) + "\r\n");
  std::ostringstream out;
  ASSERT_FALSE(workdir::Requeue(".", out));
  EXPECT_EQ(ReadFile(callrecords::kRetryList), Slot(" 301", 1));
}

// The invariant after any kill and the finish that follows: every call once, in PACKET.LST after
// the calls that were there, or the move not begun and both files as they were.
void ExpectMovedOrUntouched(const std::string& when) {
  const std::string list = ReadFile(callrecords::kRetryList);
  const std::string errors = ReadFile(callrecords::kErrorFile);
  const bool moved = list == kMoved && errors.empty();
  const bool untouched = list == kList && errors == kErrors;
  EXPECT_TRUE(moved || untouched) << when << ": PACKET.LST " << list.size() << " bytes, PACKET.ERR " << errors.size();
  EXPECT_FALSE(FileExists(workdir::kRequeueIntent)) << when;
}

// For N = 1, 2, ... the Nth file operation of the requeue fails, and nothing after it runs, as if
// the process were killed there; then the Mth of the finish that the next run begins with fails
// too; then a finish runs whole. Stops when no fault fires.
TEST_F(Requeue, LosesAndDoublesNoCallWhereverItIsKilledAndWhereverTheFinishIsKilled) {
  for (long n = 1;; ++n) {
    bool requeueFaulted = false;
    for (long m = 1;; ++m) {
      const std::string when = "requeue killed at file operation " + std::to_string(n) + ", its finish at " +
                               std::to_string(m);
      std::filesystem::remove(workdir::kRequeueIntent);
      WriteFile(callrecords::kRetryList, kList);
      WriteFile(callrecords::kErrorFile, kErrors);
      std::ostringstream out;
      platform::FailNthFileOperation(n);
      const bool requeued = !workdir::Requeue(".", out);
      requeueFaulted = platform::FileFaultFired();
      platform::FailNthFileOperation(0);
      ASSERT_EQ(requeued, !requeueFaulted) << when;
      std::uint64_t moved = 0;
      platform::FailNthFileOperation(m);
      const bool finished = !workdir::FinishRequeue(moved);
      const bool finishFaulted = platform::FileFaultFired();
      platform::FailNthFileOperation(0);
      ASSERT_EQ(finished, !finishFaulted) << when;
      ASSERT_FALSE(workdir::FinishRequeue(moved)) << when;
      ExpectMovedOrUntouched(when);
      if (!finishFaulted || HasFailure()) break;
    }
    if (!requeueFaulted || HasFailure()) break;
  }
  EXPECT_EQ(ReadFile(callrecords::kRetryList), kMoved) << "the requeue that no fault cut short moved every call";
}

TEST_F(Requeue, IsRefusedWhileARunHoldsTheWorkDirectory) {
  WriteFile(callrecords::kErrorFile, kErrors);
  workdir::WorkdirLock run;
  ASSERT_FALSE(run.Take("."));
  std::ostringstream out;
  const app::Outcome refused = workdir::Requeue(".", out);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 75);
  EXPECT_NE(refused->message.find("is in use by another centrala (PID "), std::string::npos) << refused->message;
  EXPECT_NE(refused->message.find("stop it before centrala setaside requeue"), std::string::npos) << refused->message;
  EXPECT_EQ(ReadFile(callrecords::kErrorFile), kErrors);
}

TEST_F(Requeue, IsRefusedWhileTheLastRunLeftItsJournalToWorkOff) {
  WriteFile(callrecords::kErrorFile, kErrors);
  {
    fakes::CapturedLog captured;
    app::Result<journal::OpenedJournal> result = journal::OpenJournal(journal::kDirectory, captured.log);
    ASSERT_TRUE(result) << result.failure().message;
    journal::OpenedJournal& opened = *result;
    ASSERT_EQ(opened.recovery->Reconcile([](const std::string&) { return false; }, false, captured.log), std::nullopt);
    fakes::FakeLineClock clock;
    journal::JournaledLine journaled(nullptr, false, *opened.journal, *opened.recovery, clock, captured.log);
    const std::string line = fakes::CallLine() + "\r\n";
    ASSERT_TRUE(journaled.Journal(reinterpret_cast<const unsigned char*>(line.data()), line.size()));
  }  // killed before the module read the line
  std::ostringstream out;
  const app::Outcome refused = workdir::Requeue(".", out);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 75);
  EXPECT_NE(refused->message.find("the last run left 62 bytes of its journal to work off"), std::string::npos)
      << refused->message;
  EXPECT_NE(refused->message.find("centrala run --line file:/dev/null --stop-after-idle 0"), std::string::npos)
      << refused->message;
  EXPECT_EQ(ReadFile(callrecords::kErrorFile), kErrors);
  EXPECT_FALSE(FileExists(workdir::kRequeueIntent));
}

TEST_F(Requeue, LeavesFilesAloneThatItCannotExplain) {
  // A partial entry in PACKET.ERR: the entries cannot be told apart for certain.
  WriteFile(callrecords::kErrorFile, kErrors + "\r\n");
  std::ostringstream out;
  app::Outcome refused = workdir::Requeue(".", out);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 65);
  EXPECT_NE(refused->message.find("PACKET.ERR holds 2 bytes after its last whole entry"), std::string::npos)
      << refused->message;
  EXPECT_FALSE(FileExists(callrecords::kRetryList));

  // A move on record whose PACKET.ERR someone changed since.
  WriteFile(callrecords::kErrorFile, kErrors.substr(0, 66));
  WriteFile(workdir::kRequeueIntent, "centrala requeue 1\nlist 0\nerror 198\n");
  std::uint64_t moved = 0;
  refused = workdir::FinishRequeue(moved);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 65);
  EXPECT_NE(refused->message.find("but PACKET.ERR has 66 bytes"), std::string::npos) << refused->message;
  EXPECT_TRUE(FileExists(workdir::kRequeueIntent)) << "kept for whoever looks into it";

  WriteFile(workdir::kRequeueIntent, "centrala requeue 1\nlist 10\nerror 198\n");
  refused = workdir::FinishRequeue(moved);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("is not a requeue's record"), std::string::npos) << refused->message;

  const app::Outcome missing = workdir::Requeue("no/such/dir", out);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exitCode, 66);
}

}  // namespace
