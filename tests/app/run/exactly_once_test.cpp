// A call is stored once whichever way it travels: a store that commits and loses its answer, a
// replay into a locked store, the retry list, PACKET.ERR and a requeue; a work directory copied
// between two runs (new inodes) is read as it was left; journal files that are damaged are refused
// by name, never taken for a first run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/disk.h"
#include "callrecords/record_files.h"
#include "captured_log.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "host_run.h"
#include "workdir/requeue.h"

namespace {

using namespace hostrun;
namespace fs = std::filesystem;

const std::string kCall = fakes::CallLine(fakes::CallFields{.start = "03141025", .dialled = "0915551234", .extension = " 201"});

void JournalLines(HostRun& run, const std::vector<std::string>& lines) {
  const std::string bytes = Lines(lines);
  ASSERT_TRUE(run.line->Journal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

struct Journey {
  const char* name;
  Killer first;         // the store and the kill of the run that reads the line
  bool requeue;         // centrala setaside requeue between the runs
  Killer second;        // the store of the run after it
};

// The store answers "not stored" for a call it did commit (an answer lost, a server that stalled
// past the answer wait), or the run is killed right after the commit and the next run meets a
// locked store: the call waits in the record files under the origin it was read with, so every
// later offer is "already stored".
TEST(KeptOrigin, ACallIsStoredOnceWhicheverWayItTravels) {
  const Journey journeys[] = {
      {"answer lost, then taken from the list", {.lost = {1}}, false, {}},
      {"refused fresh, answer of the take lost, taken again", {.refuse = {1}, .lost = {2}}, false, {}},
      {"answer lost, refused until given up, requeued", {.refuse = {2, 3, 4}, .lost = {1}}, true, {}},
      {"killed after the commit, replayed into a locked store", {.killAfterStore = 1}, false, {.refuse = {1}}},
      {"killed after the commit, replay's answer lost too", {.killAfterStore = 1}, false, {.lost = {1}}},
  };
  for (const Journey& journey : journeys) {
    SCOPED_TRACE(journey.name);
    fakes::TempDir dir;
    std::int64_t known = 0;
    {
      HostRun first;
      JournalLines(first, {kCall});
      RunThrough(first, journey.first);
      known = first.host->tally().alreadyStored;
    }
    if (journey.requeue) {
      ASSERT_EQ(SizeOf(callrecords::kErrorFile), 66u) << "given up after its retries";
      std::ostringstream out;
      ASSERT_FALSE(workdir::Requeue(dir.path().string(), out)) << out.str();
    }
    HostRun second;
    RunThrough(second, journey.second);
    EXPECT_EQ(StoredCalls(*second.db).size(), 1u);
    EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
    EXPECT_EQ(SizeOf(callrecords::kErrorFile), 0u);
    EXPECT_GE(known + second.host->tally().alreadyStored, 1) << "offered again, and known";
  }
}

// The origins of setaside_calls' rows of file, in the order seen.
std::vector<std::string> SetAsideOrigins(store::Database& db, const char* file) {
  std::vector<std::string> origins;
  for (const store::SetAsideCall& row : answers::Held(db.SetAsideCalls({}))) {
    if (row.file == file) origins.push_back(row.origin);
  }
  return origins;
}

// A run killed at any point of its passes, then run again: the bad date is one row of
// setaside_calls, as it is one entry of PACKET.BAD; and a call given up is a row until, requeued,
// it is stored.
TEST(SetAsideCalls, AreRecordedOnceWhereverTheRunIsKilledAndGoOnceStored) {
  const std::string badDate = fakes::CallLine(fakes::CallFields{.start = "02301015", .extension = " 202"});
  bool fired = true;
  for (int killAt = 1; fired; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    fakes::TempDir dir;
    {
      HostRun first;
      JournalLines(first, {kCall, badDate, kCall});
      fired = RunThrough(first, {.killAt = killAt});
    }
    HostRun second;
    RunThrough(second, {});
    ASSERT_EQ(SizeOf(callrecords::kBadDateFile), 66u);
    const std::vector<std::string> origins = SetAsideOrigins(*second.db, callrecords::kBadDateFile);
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0].rfind("journal:", 0), 0u) << origins[0];
    EXPECT_EQ(StoredCalls(*second.db).size(), 2u);
  }

  fakes::TempDir dir;
  {
    HostRun first;
    JournalLines(first, {kCall});
    RunThrough(first, {.refuse = {1, 2, 3, 4}});
    ASSERT_EQ(SizeOf(callrecords::kErrorFile), 66u) << "given up after its retries";
    EXPECT_EQ(SetAsideOrigins(*first.db, callrecords::kErrorFile).size(), 1u);
  }
  std::ostringstream out;
  ASSERT_FALSE(workdir::Requeue(dir.path().string(), out)) << out.str();
  HostRun second;
  EXPECT_EQ(SetAsideOrigins(*second.db, callrecords::kErrorFile).size(), 1u) << "requeue alone left the row";
  RunThrough(second, {});
  EXPECT_EQ(StoredCalls(*second.db).size(), 1u);
  EXPECT_TRUE(SetAsideOrigins(*second.db, callrecords::kErrorFile).empty()) << "stored, no longer set aside";
}

// Every file of the work directory rewritten as a copy would leave it: same bytes, new inode.
void CopyInPlace(const fs::path& directory) {
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = entry.path().string() + ".copy";
    fs::copy_file(entry.path(), copy);
    fs::rename(copy, entry.path());
  }
}

// A run killed in any pass, then its work directory copied or restored from a backup (cp, rsync,
// an image): a fresh pass cut short is still told from a take, so the record files are cut back
// and nothing is stored or set aside twice.
TEST(CopiedWorkDirectory, IsReadAsItWasLeftWhereverTheRunWasKilled) {
  using Fields = fakes::CallFields;
  using fakes::CallLine;
  const std::vector<std::string> input = {
      CallLine(Fields{.start = "03141025", .dialled = "0915551234", .extension = " 201"}),
      CallLine(Fields{.start = "13141025", .pulses = "0005", .dialled = "099", .extension = " 202"}),  // bad date
      CallLine(Fields{.start = "03161025", .pulses = "0007", .dialled = "01234", .extension = " 204"}),
      CallLine(Fields{.start = "13171025", .pulses = "0009", .dialled = "05678", .extension = " 205"}),  // bad date
  };
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at callback " + std::to_string(killAt));
    fakes::TempDir dir;
    bool fired = false;
    {
      HostRun first;
      JournalLines(first, input);
      // Refused twice, so calls wait in the list while the bad dates come.
      fired = RunThrough(first, Killer{.killAt = killAt, .refuse = {1, 2}});
    }
    CopyInPlace(dir.path());
    HostRun second;
    RunThrough(second, Killer{});
    EXPECT_EQ(StoredCalls(*second.db).size(), 2u);
    EXPECT_EQ(SizeOf(callrecords::kBadDateFile), 2 * 66u) << "each bad date set aside once";
    EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
    if (!fired || HasFailure()) break;
  }
}

// A store that fails at once (a full disk, a file system gone read-only) for twelve seconds: no
// call is taken from the list meanwhile, so none spends its retries and none goes to PACKET.ERR;
// the host finds out by itself that the store works again. A stop during the outage ends the run
// with every call still in the list.
TEST(FailingStore, SendsNoCallToTheErrorFileHoweverLongItFails) {
  using Fields = fakes::CallFields;
  std::vector<std::string> input;
  for (int i = 0; i < 5; ++i) {
    input.push_back(fakes::CallLine(Fields{.start = "0314102" + std::to_string(i), .extension = " 20" + std::to_string(i)}));
    if (i == 2) input.push_back("TOO SHORT");  // followed by a take, as a quiet line is
  }
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped during the outage" : "outage of twelve seconds");
    fakes::TempDir dir;
    {
      HostRun run;
      JournalLines(run, input);
      run.store->failingUntilMs = run.clock.NowMs() + 12000;
      if (stopped) run.host->RequestStop();
      RunThrough(run, Killer{});
      EXPECT_EQ(SizeOf(callrecords::kErrorFile), 0u);
      EXPECT_LE(run.store->probes, 12000 / 100 + 1) << "probed with a backoff up to the wait";
      if (stopped) {
        EXPECT_EQ(SizeOf(callrecords::kRetryList), 5 * 64u);
      } else {
        EXPECT_GE(run.clock.NowMs(), run.store->failingUntilMs);
        EXPECT_EQ(StoredCalls(*run.db).size(), 5u);
        EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
      }
    }
    HostRun after;
    RunThrough(after, Killer{});
    EXPECT_EQ(StoredCalls(*after.db).size(), 5u);
    EXPECT_EQ(SizeOf(callrecords::kErrorFile), 0u);
  }
}

// For N = 1, 2, ... the Nth operation of the journal, the recovery state or the origin ledgers fails
// (EIO): in a pass of the module, or in the start-up repair after a run killed in the middle of a
// take. The run goes on (or the repair refuses and the next start does it), and every call ends
// up stored once, every bad date set aside once.
TEST(DiskFaults, NoCallIsLostOrDoubledWhicheverHostFileOperationFails) {
  using Fields = fakes::CallFields;
  const std::vector<std::string> input = {
      fakes::CallLine(Fields{.start = "03141025", .dialled = "0915551234", .extension = " 201"}),
      fakes::CallLine(Fields{.start = "13141025", .pulses = "0005", .extension = " 202"}),  // bad date
      fakes::CallLine(Fields{.start = "03161025", .pulses = "0007", .extension = " 204"}),
      fakes::CallLine(Fields{.start = "03171025", .pulses = "0009", .extension = " 205"}),
  };
  struct Phase {
    const char* name;
    int killAfterStore;  // the first run is killed after this commit; 0: it runs to its end
    bool inRepair;       // the fault is armed for the next start's repair, else for the first run
  };
  const Phase phases[] = {{"a pass", 0, false}, {"the repair after a take", 3, true}, {"the repair after a fresh line", 4, true}};
  for (const Phase& phase : phases) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(phase.name) + ", operation " + std::to_string(n) + " fails");
      fakes::TempDir dir;
      bool fired = false;
      {
        HostRun first;
        JournalLines(first, input);
        if (!phase.inRepair) disk::FailNthOperation(n);
        RunThrough(first, Killer{.refuse = {1, 2}, .killAfterStore = phase.killAfterStore});
        fired = disk::FaultFired();
        disk::FailNthOperation(0);
      }
      if (phase.inRepair) {
        disk::FailNthOperation(n);
        fakes::CapturedLog captured;
        app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, captured.log);
        auto db = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 50);
        ASSERT_TRUE(db) << db.failure().message;
        if (opened) {
          const recovery::IsStored isStored = [&](const std::string& origin) { return answers::Known((*db)->HasOrigin(origin)); };
          opened->recovery->Reconcile(isStored, false, captured.log);  // refused or done
        }
        fired = disk::FaultFired();
        disk::FailNthOperation(0);
      }
      HostRun last;
      RunThrough(last, Killer{});
      EXPECT_EQ(StoredCalls(*last.db).size(), 3u);
      EXPECT_EQ(SizeOf(callrecords::kBadDateFile), 66u);
      EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
      EXPECT_EQ(SizeOf(callrecords::kErrorFile), 0u);
      if (!fired || HasFailure()) break;
    }
  }
}

// A collector restarted while the store fails (a crash loop on a full disk) does not know that it
// fails: its first take waits for a probe, so no restart spends a queued call's retry.
TEST(FailingStore, ARunThatBeginsWithCallsWaitingTakesNoneBeforeAProbeWorks) {
  fakes::TempDir dir;
  {
    HostRun first;
    JournalLines(first, {kCall});
    first.store->failing = true;
    first.host->RequestStop();  // stopped while it fails: the call waits in the list
    RunThrough(first, Killer{});
    ASSERT_EQ(SizeOf(callrecords::kRetryList), 64u);
  }
  for (int restart = 0; restart < 3; ++restart) {
    HostRun again;  // a restart while the store still fails
    again.store->failing = true;
    again.host->RequestStop();
    RunThrough(again, Killer{});
    EXPECT_EQ(again.store->storeCalls, 0) << "restart " << restart << ": no take was offered";
  }
  HostRun last;
  last.store->failingUntilMs = last.clock.NowMs() + 3000;
  RunThrough(last, Killer{});
  EXPECT_EQ(last.store->storeCalls, 1) << "offered once, when the store worked";
  EXPECT_EQ(StoredCalls(*last.db).size(), 1u);
  EXPECT_EQ(SizeOf(callrecords::kRetryList), 0u);
}

struct Damage {
  const char* name;
  const char* file;          // in journal/
  std::string bytes;         // its new content; see cut
  std::int64_t cut;          // >= 0: the file cut to this length instead
  const char* refusal;       // words of the refusal; empty: the journal opens
};

// What a damaged journal does: refused with the file named, or (a torn tail, a position never
// written) opened with nothing lost or doubled. The run first stores three calls and sets one
// aside, so a journal replayed from its start would show it twice.
TEST(DamagedJournal, IsRefusedByNameOrOpensWithNothingLostOrDoubled) {
  const std::string segment = "0000000000000000.seg";
  const Damage damages[] = {
      {"state of random bytes", "state", std::string(512, '\x5a'), -1, "journal/state is not the journal's state"},
      {"state cut inside its first slot", "state", "", 100, "journal/state is not the journal's state"},
      {"state of zeros", "state", std::string(512, '\0'), -1, "journal/state is not the journal's state"},
      {"position of someone else's", "position", "not a position of ours", -1,
       "journal/position is not the journal's state"},
      {"segment cut inside its header", segment.c_str(), "", 20, "is cut off before the end of its header"},
      {"segment cut before worked bytes", segment.c_str(), "", 100, "ends at position"},
      {"position of zeros (never written out)", "position", std::string(64, '\0'), -1, ""},
      {"position emptied (never written out)", "position", "", 0, ""},
      {"state emptied while the journal holds bytes", "state", "", 0, "journal/state is missing or empty"},
  };
  using Fields = fakes::CallFields;
  const std::vector<std::string> input = {
      fakes::CallLine(Fields{.start = "03141025", .extension = " 201"}),
      fakes::CallLine(Fields{.start = "13141025", .pulses = "0005", .extension = " 202"}),  // bad date
      fakes::CallLine(Fields{.start = "03161025", .extension = " 203"}),
      fakes::CallLine(Fields{.start = "03171025", .extension = " 204"}),
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    fakes::TempDir dir;
    {
      HostRun first;
      JournalLines(first, input);
      RunThrough(first, Killer{});
      ASSERT_EQ(StoredCalls(*first.db).size(), 3u);
    }
    const fs::path path = fs::path(journal::kDirectory) / damage.file;
    if (damage.cut >= 0) {
      fs::resize_file(path, static_cast<std::uintmax_t>(damage.cut));
    } else {
      fakes::WriteFile(path, damage.bytes);
    }
    fakes::CapturedLog captured;
    app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, captured.log);
    if (damage.refusal[0] != '\0') {
      ASSERT_FALSE(opened);
      const std::string& error = opened.failure().message;
      EXPECT_NE(error.find(damage.refusal), std::string::npos) << error;
      EXPECT_NE(error.find("Restore the work directory from a backup"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(opened) << opened.failure().message;
    *opened = {};
    HostRun second;
    RunThrough(second, Killer{});
    EXPECT_EQ(StoredCalls(*second.db).size(), 3u);
    EXPECT_EQ(SizeOf(callrecords::kBadDateFile), 66u);
  }
}

}  // namespace
