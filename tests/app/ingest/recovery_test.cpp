// A run killed at any point of a call's path loses and doubles nothing: the real call-record loop
// runs over the journal with the host's callbacks, and is stopped dead at the Nth callback (before
// or after a StoreCall commits, after a queue, in the middle of a retry-list offer); a second run
// on the same work directory then works everything off. Looped over N until no kill fires.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>

#include "callrecords/call_record_loop.h"
#include "callrecords/record_files.h"
#include "captured_log.h"
#include "fake_line_clock.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "host_run.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "ingest/recovery.h"
#include "run/host_callbacks.h"

namespace {

using namespace hostrun;

// Two genuine calls with the same fields, a charged call with a bad date, one without pulses and
// two more charged calls.
std::vector<std::string> KilledRunInput() {
  using Fields = fakes::CallFields;
  using fakes::CallLine;
  const std::string twin = CallLine(Fields{.start = "03141025", .dialled = "0915551234", .extension = " 201"});
  return {
      twin,
      twin,  // a second genuine call with the same fields
      CallLine(Fields{.start = "13141025", .pulses = "0005", .dialled = "099", .extension = " 202"}),  // bad date
      CallLine(Fields{.start = "03151025", .pulses = "0000", .extension = " 203"}),                  // no pulses
      CallLine(Fields{.start = "03161025", .pulses = "0007", .dialled = "01234", .extension = " 204"}),
      CallLine(Fields{.start = "03171025", .pulses = "0009", .dialled = "05678", .extension = " 205"}),
  };
}

TEST(KilledRun, LosesAndDoublesNoCallWhereverItIsKilled) {
  const std::vector<std::string> input = KilledRunInput();
  const std::vector<Call> expected = [] {
    std::vector<Call> calls = {{"03-14 10:25:00", 150, "201", "0915551234", 3},
                               {"03-14 10:25:00", 150, "201", "0915551234", 3},
                               {"03-16 10:25:00", 150, "204", "01234", 7},
                               {"03-17 10:25:00", 150, "205", "05678", 9}};
    std::sort(calls.begin(), calls.end());
    return calls;
  }();

  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at callback " + std::to_string(killAt));
    fakes::TempDir dir;
    bool fired = false;
    {
      HostRun first;
      const std::string bytes = Lines(input);
      ASSERT_TRUE(first.line->Journal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      // The store refuses the second and fifth offers, so calls go through the retry list.
      Killer killer{first.host->context(), killAt, 0, 0, {2, 5}, false};
      const HostContext context = killer.Context();
      try {
        callrecords::RunCallRecordMode(context);
      } catch (const Killed&) {
      }
      fired = killer.fired;
    }
    {
      HostRun second;
      callrecords::RunCallRecordMode(second.host->context());
      EXPECT_EQ(StoredCalls(*second.db), expected);
      EXPECT_EQ(SizeOf(callrecords::kBadDateFile), 66u) << "the bad date is set aside once";
      EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
      EXPECT_EQ(SizeOf(callrecords::kErrorFile), 0u);
    }
    if (!fired || HasFailure()) break;
  }
}

// With the counts written at the end of every pass, a run killed anywhere and the run after it
// count no line twice: the killed pass is replayed and counted by the next run (a call committed
// just before the kill then as already stored), and only a take cut short can go uncounted.
TEST(KilledRun, CountsNoLineTwiceWhereverItIsKilled) {
  const std::string bytes = Lines(KilledRunInput());
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at callback " + std::to_string(killAt));
    fakes::TempDir dir;
    bool fired = false;
    {
      HostRun first(50, true);
      ASSERT_TRUE(first.line->Journal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      Killer killer{first.host->context(), killAt, 0, 0, {2, 5}, false};
      const HostContext context = killer.Context();
      try {
        callrecords::RunCallRecordMode(context);
        first.agent->RunEnded();
      } catch (const Killed&) {
      }
      fired = killer.fired;
    }
    {
      HostRun second(50, true);
      callrecords::RunCallRecordMode(second.host->context());
      second.agent->RunEnded();
    }
    std::string error;
    const auto counts = outcomes::Read(outcomes::kFile, &error);
    ASSERT_TRUE(counts) << error;
    EXPECT_LE(counts->stored, 4);
    EXPECT_GE(counts->stored, 3);
    EXPECT_LE(counts->stored + counts->alreadyStored, 4);
    EXPECT_GE(counts->stored + counts->alreadyStored, 3);
    EXPECT_EQ(counts->notCharged, 1);
    EXPECT_EQ(counts->badDate, 1);
    EXPECT_EQ(counts->tooShort + counts->notRecords + counts->givenUp + counts->logOnly, 0);
    EXPECT_LE(counts->queued, 1) << "one fresh call was refused";
    if (!fired) {
      // The run that was not killed: everything once, as it happened.
      EXPECT_EQ(counts->stored, 4);
      EXPECT_EQ(counts->alreadyStored, 0);
      EXPECT_EQ(counts->queued, 1);
    }
    if (!fired || HasFailure()) break;
  }
}

TEST(KilledRun, ReplaysWhatItHadNotFinishedBeforeAnyNewByte) {
  fakes::TempDir dir;
  const std::string first = Lines({fakes::CallLine(fakes::CallFields{.extension = " 301"})});
  {
    HostRun run;
    ASSERT_TRUE(run.line->Journal(reinterpret_cast<const unsigned char*>(first.data()), first.size()));
  }  // killed before the module read a byte
  HostRun next;
  EXPECT_EQ(next.journal->DurableEnd() - next.recovery->state().finished, first.size());
  callrecords::RunCallRecordMode(next.host->context());
  ASSERT_EQ(StoredCalls(*next.db).size(), 1u);
  EXPECT_EQ(std::get<2>(StoredCalls(*next.db)[0]), "301");
  EXPECT_EQ(next.recovery->state().finished, next.journal->DurableEnd()) << "every byte is finished";
}

}  // namespace

namespace {

TEST(RetryList, SaysOnceWhyNoCallCanBeTakenAndAgainWhenCallsAreTaken) {
  fakes::TempDir dir;
  fakes::CapturedLog captured;
  logging::Log& log = captured.log;
  ::mkdir(journal::kDirectory, 0750);
  auto opened = recovery::Recovery::Open(journal::kDirectory);
  ASSERT_TRUE(opened) << opened.failure().message;
  recovery::Recovery* recovery = opened->get();
  ASSERT_EQ(recovery->Attach(1, 0), std::nullopt);
  ASSERT_EQ(recovery->Reconcile([](const std::string&) { return false; }, false, log), std::nullopt);
  // A list larger than the free space: sparse, so the test itself needs no room.
  const std::uintmax_t room = std::filesystem::space(".").available;
  const std::uintmax_t size = (room / 64 + (1u << 20)) * 64;
  { std::ofstream("PACKET.LST", std::ios::binary); }
  std::filesystem::resize_file("PACKET.LST", size);
  recovery->PassEnded(0, false, false, 0, log);  // the list appeared in a pass that received a line
  for (int i = 0; i < 3; ++i) recovery->PassEnded(0, false, true, 0, log);  // quiet passes whose take failed
  EXPECT_TRUE(recovery->DrainBlocked());
  // A take at last: the module renames the rewrite over the list.
  fakes::WriteFile("PACKET.TMP", std::string(64, 'x'));
  std::filesystem::rename("PACKET.TMP", "PACKET.LST");
  recovery->PassEnded(0, false, true, 0, log);
  EXPECT_FALSE(recovery->DrainBlocked());

  const std::string text = captured.Text();
  const std::string blocked = "no call can be taken from PACKET.LST: its rewrite PACKET.TMP needs " +
                              std::to_string(size - 64) + " bytes";
  ASSERT_NE(text.find(blocked), std::string::npos) << text;
  EXPECT_EQ(text.find(blocked, text.find(blocked) + 1), std::string::npos) << "said once per change\n" << text;
  EXPECT_NE(text.find("(No space left on device)"), std::string::npos) << text;
  EXPECT_NE(text.find("calls are taken from PACKET.LST again"), std::string::npos) << text;
}

}  // namespace

namespace {

// How long a quiet read waits with calls in the retry list: briefly between lines while the store
// takes calls, the whole wait inside a line or while the store refuses (the retries keep their pace).
TEST(Backlog, DrainsWithShortWaitsOnlyBetweenLinesWhileTheStoreTakesCalls) {
  fakes::TempDir dir;
  fakes::WriteFile(callrecords::kRetryList, std::string(64, 'x'));
  HostRun run;
  unsigned char byte = 0;
  const auto quietAfter = [&] {
    const std::int64_t before = run.clock.now;
    EXPECT_EQ(run.line->ReadByte(byte, 1000), CENTRALA_READ_QUIET);
    return run.clock.now - before;
  };
  EXPECT_EQ(quietAfter(), journal::kBacklogWaitMs);
  run.line->CallRefused();
  EXPECT_EQ(quietAfter(), 1000) << "the store refuses";
  run.line->CallStored();
  EXPECT_EQ(quietAfter(), journal::kBacklogWaitMs) << "the store takes calls again";
  const std::string part = "03141025";
  ASSERT_TRUE(run.line->Journal(reinterpret_cast<const unsigned char*>(part.data()), part.size()));
  for (char c : part) {
    ASSERT_EQ(run.line->ReadByte(byte, 1000), CENTRALA_READ_BYTE);
    EXPECT_EQ(byte, static_cast<unsigned char>(c));
  }
  EXPECT_EQ(quietAfter(), 1000) << "a line has begun";
}

}  // namespace

namespace {

// A pass that only set a call aside leaves its boundary unsynced for a while. Until it is synced no
// position may be written: a power cut could keep that position and lose the boundary, and the
// next run would cut PACKET.BAD back without replaying the line that grew it.
TEST(Recovery, NoPositionOvertakesABoundaryThatIsNotSynced) {
  fakes::TempDir dir;
  fakes::CapturedLog captured;
  ::mkdir(journal::kDirectory, 0750);
  auto opened = recovery::Recovery::Open(journal::kDirectory);
  ASSERT_TRUE(opened) << opened.failure().message;
  recovery::Recovery* recovery = opened->get();
  ASSERT_EQ(recovery->Attach(1, 1000), std::nullopt);
  ASSERT_EQ(recovery->Reconcile([](const std::string&) { return false; }, false, captured.log), std::nullopt);
  const auto onDisk = [] { return recovery::Peek(journal::kDirectory).value().finished; };

  recovery->PassEnded(100, false, false, 0, captured.log);
  EXPECT_EQ(onDisk(), 100u) << "a pass that changed nothing writes its position";
  fakes::WriteFile(callrecords::kBadDateFile, std::string(64, 'b'));
  recovery->PassEnded(200, false, false, 1, captured.log);
  recovery->PassEnded(300, false, false, 2, captured.log);
  recovery->PassEnded(400, false, false, 1 + recovery::kStateSyncMs - 1, captured.log);
  EXPECT_EQ(onDisk(), 200u) << "the boundary after the set-aside stands until it is synced";
  recovery->PassEnded(500, false, false, 1 + recovery::kStateSyncMs, captured.log);
  EXPECT_EQ(onDisk(), 500u) << "synced in time, positions follow again";

  fakes::WriteFile(callrecords::kBadDateFile, std::string(128, 'b'));
  recovery->PassEnded(600, false, false, 100, captured.log);
  recovery->MakeDurable(captured.log);  // the line went quiet: a take may follow
  recovery->PassEnded(700, false, true, 101, captured.log);
  EXPECT_EQ(onDisk(), 700u);

  // A quiet pass syncs the boundary itself, whether it set a call aside or an earlier pass did:
  // the take that may follow starts from the disk's boundary.
  fakes::WriteFile(callrecords::kBadDateFile, std::string(192, 'b'));
  recovery->PassEnded(800, false, true, 200, captured.log);
  recovery->PassEnded(900, false, false, 201, captured.log);
  EXPECT_EQ(onDisk(), 900u) << "the set-aside in a quiet pass is synced before the next pass";
  fakes::WriteFile(callrecords::kBadDateFile, std::string(256, 'b'));
  recovery->PassEnded(1000, false, false, 300, captured.log);
  recovery->PassEnded(1100, false, true, 301, captured.log);
  EXPECT_EQ(onDisk(), 1100u) << "a quiet pass syncs the boundary an earlier pass left waiting";
  EXPECT_EQ(captured.Text().find("recovery:"), std::string::npos) << captured.Text();
}

}  // namespace
