// centrala check's verdicts as a table of situations, each with its exit code and the words its
// one line must hold; and the line's shape, which monitoring systems parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "fakes/temp_dir.h"
#include "workdir/health_check.h"

namespace {

using workdir::CollectorView;
using workdir::LockHolder;

// Each situation starts from one healthy view of a collector; a case's function changes the view,
// the limits or the database look, and workdir::Judge turns the three into a code and a line. The
// time is handed to Judge as an argument, so every age in the expected words is exact and no
// collector has to run. The table checks codes and wording, the second test pins the performance
// data as a whole, and the last goes through workdir::RunCheck, which has to open a work directory
// itself.
constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kPid = 4711;

// A collector that runs and whose live status is its own, written a second ago, its line heard a
// minute ago; each case changes what it is about.
CollectorView Running() {
  CollectorView view;
  view.holder = {LockHolder::State::kRuns, kPid, ""};
  workdir::LiveStatus live;
  // The same PID as the lock holder's marks this status as the running collector's own. The case
  // that sets kPid - 1 expects code 3, because the figures would then belong to another run.
  live.pid = kPid;
  // 86400 seconds is one day. The case without a last byte depends on it: its silence is counted
  // from the start and reads 1d.
  live.started = kNow - 86400;
  live.written = kNow - 1;
  // Sixty seconds of silence sit right at the edge the cases test: a warning limit of 61 stays OK,
  // one of 60 warns, so reaching the limit is enough.
  live.lastByte = kNow - 60;
  live.journalUnworked = 0;
  view.live = live;
  return view;
}

struct Situation {
  const char* name;
  // A plain function pointer suffices because the lambdas capture nothing; their auto& parameter
  // becomes the optional database look on conversion. A case that needs a capture would not
  // compile here.
  void (*make)(CollectorView&, workdir::CheckLimits&, std::optional<workdir::DatabaseLook>&);
  int code;
  const char* says;
};

const Situation kSituations[] = {
    {"all well", [](CollectorView&, workdir::CheckLimits&, auto&) {}, 0, "collector PID 4711 runs"},
    {"all well, within the silence limits",
     [](CollectorView&, workdir::CheckLimits& l, auto&) { l = {.silenceWarning = 61, .silenceCritical = 120}; }, 0,
     "last byte 1m ago"},
    {"the lock cannot be looked at",
     [](CollectorView& v, workdir::CheckLimits&, auto&) { v.holder = {LockHolder::State::kCannotTell, 0, "no /proc"}; },
     3, "no /proc"},
    {"no collector runs",
     [](CollectorView& v, workdir::CheckLimits&, auto&) { v.holder = {LockHolder::State::kNone, 0, ""}; }, 2,
     "no collector runs"},
    {"a dead run's live status is left",
     [](CollectorView& v, workdir::CheckLimits&, auto&) {
       // Only the holder decides that nothing runs. The live status stays in place, and its
       // stopped time merely adds when the last run ended.
       v.holder = {LockHolder::State::kNone, 0, ""};
       v.live->stopped = kNow - 600;
     },
     2, "no collector runs; the last run ended"},
    {"the running collector has not written its own yet",
     [](CollectorView& v, workdir::CheckLimits&, auto&) { v.live->pid = kPid - 1; }, 3, "no live status of its own"},
    {"no live status at all", [](CollectorView& v, workdir::CheckLimits&, auto&) { v.live.reset(); }, 3,
     "no live status of its own"},
    {"silent past the warning",
     [](CollectorView&, workdir::CheckLimits& l, auto&) { l = {.silenceWarning = 60, .silenceCritical = 3600}; }, 1,
     "line silent for 1m (warning at 1m)"},
    {"silent past the critical limit",
     [](CollectorView& v, workdir::CheckLimits& l, auto&) {
       // Four hours is 14400 seconds, past both 60 and 3600; the critical limit must win and be
       // the one named.
       v.live->lastByte = kNow - 4 * 3600;
       l = {.silenceWarning = 60, .silenceCritical = 3600};
     },
     2, "line silent for 4h (critical at 1h)"},
    {"no byte since the start, past the limit",
     [](CollectorView& v, workdir::CheckLimits& l, auto&) {
       v.live->lastByte.reset();
       l.silenceCritical = 3600;
     },
     2, "line silent for 1d"},
    {"the store fails",
     [](CollectorView& v, workdir::CheckLimits&, auto&) {
       v.live->store = {.working = false, .failingSince = kNow - 300, .cause = "database or disk is full"};
     },
     2, "store failing since"},
    {"the database named by --db fails",
     [](CollectorView&, workdir::CheckLimits&, std::optional<workdir::DatabaseLook>& d) {
       // Engages the optional that the loop hands over empty, so a database verdict appears just
       // in cases that ask for one.
       d = workdir::DatabaseLook{.ok = false, .calls = 0, .error = "no such table"};
     },
     2, "database: no such table"},
    {"calls in PACKET.ERR", [](CollectorView& v, workdir::CheckLimits&, auto&) { v.live->packetErr = 2; }, 1,
     "2 calls given up in PACKET.ERR"},
    {"PACKET.BAD at the limit",
     [](CollectorView& v, workdir::CheckLimits& l, auto&) {
       // Five calls against a limit of 5 must warn, while the next case has 4 and must not: the
       // limit itself counts as reached.
       v.live->packetBad = 5;
       l.setasideWarning = 5;
     },
     1, "5 calls with an impossible date"},
    {"PACKET.BAD below the limit",
     [](CollectorView& v, workdir::CheckLimits& l, auto&) {
       v.live->packetBad = 4;
       l.setasideWarning = 5;
     },
     0, "runs"},
    {"PACKET.BAD without a limit", [](CollectorView& v, workdir::CheckLimits&, auto&) { v.live->packetBad = 400; }, 0,
     "runs"},
    {"a live status not written for a minute",
     [](CollectorView& v, workdir::CheckLimits&, auto&) { v.live->written = kNow - 60; }, 1,
     "live status not written for 1m"},
    {"the worst state wins and says only its own",
     [](CollectorView& v, workdir::CheckLimits&, auto&) {
       // Two things are wrong at once: PACKET.ERR alone gives code 1, the failing store gives 2,
       // and 2 is expected. The cause also carries a bar and a newline, which would break the
       // line's shape, so they must come out as a slash and as \x0A.
       v.live->packetErr = 1;
       v.live->store = {.working = false, .failingSince = kNow - 300, .cause = "gone | away\nfor good"};
     },
     2, "gone / away\\x0Afor good"},
};

TEST(Check, GivesEachSituationItsExitCodeAndOneLine) {
  // Indexed by exit code, so the order is fixed, and a case's code must lie between 0 and 3.
  constexpr const char* kStates[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  for (const Situation& s : kSituations) {
    SCOPED_TRACE(s.name);
    // View, limits and database are made anew for each case, so no case sees another's changes.
    CollectorView view = Running();
    workdir::CheckLimits limits;
    std::optional<workdir::DatabaseLook> database;
    s.make(view, limits, database);
    const workdir::Verdict verdict = workdir::Judge(view, limits, kNow, database);
    EXPECT_EQ(verdict.code, s.code) << verdict.line;
    // Searching backwards from position 0 can match just at the start, so 0 means the line begins
    // with this prefix.
    EXPECT_EQ(verdict.line.rfind(std::string("CENTRALA ") + kStates[s.code] + " - ", 0), 0u) << verdict.line;
    EXPECT_NE(verdict.line.find(s.says), std::string::npos) << verdict.line;
    EXPECT_EQ(verdict.line.find('\n'), std::string::npos) << verdict.line;
    // The bar separates the words from the performance data; a second one, say from an error text,
    // would confuse whoever parses the line.
    EXPECT_LE(std::count(verdict.line.begin(), verdict.line.end(), '|'), 1) << verdict.line;
  }
}

TEST(Check, GivesThePerformanceDataWithItsLimits) {
  CollectorView view = Running();
  view.live->retryList = 3;
  const workdir::Verdict verdict =
      workdir::Judge(view, {.silenceWarning = 600, .silenceCritical = 7200, .setasideWarning = 10}, kNow,
                     workdir::DatabaseLook{.ok = true, .calls = 120, .error = ""});
  EXPECT_EQ(verdict.code, 0) << verdict.line;
  // Skips the three characters of the separator. Were it missing, npos + 3 would wrap to 2 and the
  // comparison below would fail, not throw.
  const std::string perfdata = verdict.line.substr(verdict.line.find(" | ") + 3);
  // Each entry reads value;warning;critical;minimum;maximum, with fields left empty where there is
  // no limit. The silence of 60s carries the 600 and 7200 given above, and packet_err shows a
  // warning at 1 although no limit was passed for it.
  EXPECT_EQ(perfdata,
            "silence=60s;600;7200;0; retry_list=3;;;0; packet_err=0;1;;0; packet_bad=0;10;;0; journal_unworked=0B;;;0; "
            "store_up=1;;;0;1 calls_stored=120c;;;0;");
}

TEST(Check, CannotTellOfAWorkDirectoryThatCannotBeRead) {
  fakes::TempDir dir;
  std::ostringstream out;
  // The code is 3 and not 2: a directory that cannot be read tells nothing about whether a
  // collector runs.
  EXPECT_EQ(workdir::RunCheck("no-such-directory", "", "", {}, out), 3);
  EXPECT_EQ(out.str().rfind("CENTRALA UNKNOWN - work directory no-such-directory: ", 0), 0u) << out.str();
}

}  // namespace
