// The host of one run as run_command builds it, over the current directory, and a killer that
// stands between the module and it: shared by the tests of kills, replays and kept origins.
#ifndef CENTRALA_TESTS_APP_HOST_RUN_H
#define CENTRALA_TESTS_APP_HOST_RUN_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "callrecords/call_record_loop.h"
#include "failing_store.h"
#include "fake_line_clock.h"
#include "ingest/agent.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "ingest/recovery.h"
#include "ingest/setaside_recorder.h"
#include "run/host_callbacks.h"
#include "store/store.h"
#include "store_answers.h"

namespace hostrun {

struct Killed {};

// The host of one run, as run_command builds it, over the work directory that is current.
// counted: the outcome counts are kept too, written at the end of every pass.
struct HostRun {
  explicit HostRun(int busyTimeoutMs = 50, bool counted = false) {
    app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, log);
    EXPECT_TRUE(opened) << opened.failure().message;
    if (opened) {
      recovery = std::move(opened->recovery);
      journal = std::move(opened->journal);
    }
    auto database = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, busyTimeoutMs);
    EXPECT_TRUE(database) << database.failure().message;
    if (database) db = std::move(*database);
    if (db) store = std::make_unique<FailingStore>(*db, clock);
    if (db) setAside = std::make_unique<ingest::SetAsideRecorder>(*db, "zagreb", log);
    if (setAside) {
      recovery->TellSetAside([this](const std::vector<recovery::SetAside>& calls) { setAside->Record(calls); });
    }
    const recovery::IsStored isStored = [&](const std::string& origin) { return answers::Known(db->HasOrigin(origin)); };
    EXPECT_EQ(recovery->Reconcile(isStored, false, log), std::nullopt);
    line = std::make_unique<journal::JournaledLine>(nullptr, false, *journal, *recovery, clock, log);
    agent = std::make_unique<ingest::Journaled>(
        *line, clock, counted ? std::make_unique<outcomes::Keeper>(log, recovery.get(), 0) : nullptr, setAside.get());
    host = std::make_unique<runner::Host>(runner::HostSettings{.line = *line,
                                                               .db = *store,
                                                               .log = log,
                                                               .clock = clock,
                                                               .waitMs = 100,
                                                               .stopAfterIdleSeconds = 0,
                                                               .commandMode = false,
                                                               .retryLimit = 3,
                                                               .answerTimeoutSeconds = 30,
                                                               .site = "zagreb",
                                                               .agent = agent.get()});
  }

  logging::Log log{false};
  fakes::FakeLineClock clock;
  std::unique_ptr<recovery::Recovery> recovery;
  std::unique_ptr<journal::Journal> journal;
  std::unique_ptr<store::Database> db;
  std::unique_ptr<FailingStore> store;  // what the host stores through
  std::unique_ptr<ingest::SetAsideRecorder> setAside;  // records the calls set aside in db
  std::unique_ptr<journal::JournaledLine> line;
  std::unique_ptr<ingest::Agent> agent;  // with the outcome counts when counted
  std::unique_ptr<runner::Host> host;
};

// Stands between the module and the host: counts the callbacks, refuses chosen stores as a locked
// database would, and ends the process (throws) at a chosen point.
struct Killer {
  HostContext inner{};
  int killAt = 0;   // 0: never
  int points = 0;
  int stores = 0;
  std::vector<int> refuse{};  // StoreCall numbers answered "not stored"
  bool fired = false;
  std::vector<int> lost{};    // StoreCall numbers committed, then answered "not stored" (an answer lost on its way)
  std::function<void()> commitUnanswered{};  // commits the call on offer as the store would
  std::function<void()> refuseOnOffer{};     // what the host does when its store refuses
  int killAfterStore = 0;   // the StoreCall number after whose commit the run is killed; 0: none

  void Point() {
    if (++points == killAt) {
      fired = true;
      throw Killed{};
    }
  }
  static Killer& Of(void* handle) { return *static_cast<Killer*>(handle); }

  HostContext Context() {
    HostContext c = inner;
    c.hostHandle = this;
    c.ReadByte = [](void* h, unsigned char* byte) {
      Killer& k = Of(h);
      k.Point();
      return k.inner.ReadByte(k.inner.hostHandle, byte);
    };
    c.ShouldStop = [](void* h) {
      Killer& k = Of(h);
      k.Point();
      return k.inner.ShouldStop(k.inner.hostHandle);
    };
    c.LogMessage = [](void* h, const COleDateTime* when, const char* text) {
      Killer& k = Of(h);
      k.Point();
      return k.inner.LogMessage(k.inner.hostHandle, when, text);
    };
    c.StoreCall = [](void* h, std::int32_t kind, const COleDateTime* date, const COleDateTime* time,
                     const COleDateTimeSpan* duration, const char* extension, std::int32_t pulses, std::int32_t a,
                     std::int32_t b, const char* dialled) {
      Killer& k = Of(h);
      k.Point();  // before the commit
      ++k.stores;
      if (std::find(k.refuse.begin(), k.refuse.end(), k.stores) != k.refuse.end()) {
        if (k.refuseOnOffer) k.refuseOnOffer();
        return 1;
      }
      if (std::find(k.lost.begin(), k.lost.end(), k.stores) != k.lost.end()) {
        k.commitUnanswered();
        return 1;
      }
      const std::int32_t result =
          k.inner.StoreCall(k.inner.hostHandle, kind, date, time, duration, extension, pulses, a, b, dialled);
      k.Point();  // after it
      if (k.stores == k.killAfterStore) {
        k.fired = true;
        throw Killed{};
      }
      return result;
    };
    return c;
  }
};

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  return bytes;
}

using Call = std::tuple<std::string, std::int64_t, std::string, std::string, std::int32_t>;

inline std::vector<Call> StoredCalls(store::Database& db) {
  const std::vector<store::CallRow> rows = answers::Held(db.Calls(""));
  std::vector<Call> calls;
  for (const auto& r : rows) calls.emplace_back(r.start.substr(5), r.durationSeconds, r.extension, r.dialledNumber, r.pulses);
  std::sort(calls.begin(), calls.end());
  return calls;
}

// Runs the call-record loop over run's host through killer until it stops or is killed; true
// when it was killed.
inline bool RunThrough(HostRun& run, Killer killer) {
  killer.inner = run.host->context();
  // A store that commits and loses its answer: the row goes in under the origin on offer, and the
  // module hears "not stored". Every lost answer here is of one call, 201 to 0915551234.
  killer.commitUnanswered = [&run] {
    const store::CallRow row{"2026-03-14 10:25:00", 150, "201", "0915551234", 3, "2026-03-14 10:28:00", "zagreb"};
    run.db->StoreCall(row, run.line->StoreOrigin());
  };
  killer.refuseOnOffer = [&run] {
    run.line->StoreOrigin();
    run.line->CallRefused();
  };
  const HostContext context = killer.Context();
  try {
    callrecords::RunCallRecordMode(context);
  } catch (const Killed&) {
    return true;
  }
  return false;
}

inline std::uint64_t SizeOf(const char* name) {
  struct stat info {};
  return ::stat(name, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace hostrun

#endif
