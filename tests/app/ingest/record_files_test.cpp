// PACKET.LST has three writers: the module's append, the start-up repair that queues again a call
// a take cut short had in hand, and setaside requeue. Whatever a crash left after the list's last
// whole slot, each of them leaves the same list: the whole slots in their order, then the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>

#include "callrecords/record_files.h"
#include "captured_log.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "ingest/journal.h"
#include "ingest/recovery.h"
#include "workdir/requeue.h"

namespace {

using fakes::ReadFile;
using fakes::WriteFile;

// A slot that names itself: its line is the tag 60 times.
std::string SlotBytes(char tag, int resendCount) {
  return fakes::BufferBytes(fakes::CallBuffer(std::string(60, tag), resendCount));
}

// The call each writer adds: its resend count is the requeue's fresh one.
const std::string kAdded = SlotBytes('F', workdir::kRequeuedResendCount);

struct Tail {
  const char* name;
  std::string list;      // PACKET.LST as the writer finds it
  std::string expected;  // as it must leave it
};

const std::string kA = SlotBytes('A', 1);
const std::string kB = SlotBytes('B', 2);
const Tail kTails[] = {
    {"no file", "", kAdded},
    {"one byte of a slot", "q", kAdded},
    {"a slot but its last byte", std::string(63, 'q'), kAdded},
    {"one whole slot", kA, kA + kAdded},
    {"two whole slots", kA + kB, kA + kB + kAdded},
    {"a whole slot and half of one", kA + std::string(32, 'q'), kA + kAdded},
    {"two whole slots and all but a byte of a third", kA + kB + std::string(63, 'q'), kA + kB + kAdded},
};

// Each writer adds kAdded to a PACKET.LST that holds list.
using Writer = std::function<void(const std::string& list)>;

void ModuleAppends(const std::string& list) {
  if (!list.empty()) WriteFile(callrecords::kRetryList, list);
  ASSERT_TRUE(callrecords::QueueRecord(fakes::CallBuffer(std::string(60, 'F'), workdir::kRequeuedResendCount)));
}

// A run took kAdded from the front of the list and was killed before the store or a record file
// kept it: the next start queues it again.
void RepairQueuesTheTakenCallAgain(const std::string& list) {
  WriteFile(callrecords::kRetryList, kAdded + list.substr(0, callrecords::AppendOffset(list.size(), 64)));
  ASSERT_EQ(::mkdir(journal::kDirectory, 0750), 0);
  auto opened = recovery::Recovery::Open(journal::kDirectory);
  ASSERT_TRUE(opened) << opened.failure().message;
  recovery::Recovery& recovery = **opened;
  ASSERT_EQ(recovery.Attach(1, 0), std::nullopt);
  WriteFile(callrecords::kRetryList, list);  // the take's rewrite, and a crash's bytes after it
  fakes::CapturedLog captured;
  ASSERT_EQ(recovery.Reconcile([](const std::string&) { return false; }, false, captured.log), std::nullopt);
  EXPECT_NE(captured.Text().find("stored nowhere and is queued again"), std::string::npos) << captured.Text();
}

void RequeueMovesAGivenUpCall(const std::string& list) {
  if (!list.empty()) WriteFile(callrecords::kRetryList, list);
  WriteFile(callrecords::kErrorFile, SlotBytes('F', 3) + "\r\n");
  std::ostringstream out;
  const app::Outcome failed = workdir::Requeue(".", out);
  ASSERT_FALSE(failed) << failed->message;
}

TEST(RecordFileWriters, LeaveTheSameListWhateverFollowsItsLastWholeSlot) {
  const std::pair<const char*, Writer> writers[] = {
      {"the module's append", ModuleAppends},
      {"the start-up repair", RepairQueuesTheTakenCallAgain},
      {"setaside requeue", RequeueMovesAGivenUpCall},
  };
  for (const auto& [writer, write] : writers) {
    for (const Tail& tail : kTails) {
      SCOPED_TRACE(std::string(writer) + ", " + tail.name);
      fakes::TempDir dir;
      write(tail.list);
      EXPECT_EQ(ReadFile(callrecords::kRetryList), tail.expected);
    }
  }
}

}  // namespace
