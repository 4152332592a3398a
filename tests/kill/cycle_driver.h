// What the drivers that kill the host cycle after cycle (centrala-kill-test, centrala-powercut-test)
// share: their common options, how long each host lives, one simulator for the whole run that goes
// on with the lines not yet sent after each kill, the drain at the end (hosts that end by
// themselves until the simulator has sent every line, then one against a silent exchange to empty
// the retry list), the accounting of every line sent, and the figures and verdict every run gives.
// A driver adds its own fault, its own cycle and its own figures between them.
#ifndef CENTRALA_TESTS_KILL_CYCLE_DRIVER_H
#define CENTRALA_TESTS_KILL_CYCLE_DRIVER_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounting.h"
#include "process.h"

namespace killtest {

inline constexpr std::int64_t kMostLines = 1000000;  // what the simulator generates at most

// The options every driver takes; a driver's own options struct derives from this one.
struct CycleOptions {
  CycleOptions();      // host and sim: the programs of this build, where the build named them
  std::string host;    // centrala
  std::string sim;     // centrala-sim
  int cycles = 200;
  std::int64_t lines = 0;  // 0: enough for the cycles
  double rate = 100;       // lines per second
  std::uint64_t seed = 1;
  std::string dir;  // empty: a fresh temporary directory
};

// Reads argv as pairs of an option and its value: --host, --sim, --cycles, --lines, --rate,
// --seed and --dir into o, any other through own, which returns false for a name it does not take
// and may throw std::logic_error for a value it cannot. False, with "TOOL: bad option NAME" on
// standard error, at the first option refused or left without a value.
bool ReadOptions(int argc, char** argv, const std::string& tool, CycleOptions& o,
                 const std::function<bool(const std::string& name, const std::string& value)>& own);
// Whether the common options make a run: a host and a simulator, at least one cycle, a rate not
// below 0 and no more than kMostLines lines. The driver says what it needs when they do not.
bool CanRun(const CycleOptions& o);

// How long each host lives, drawn from the seed, so that a run can be repeated: long enough to be
// in the middle of anything. o.lines, when 0, becomes the lines of those lives at the rate, and a
// little more, so that the simulator still has lines when the last cycle ends and the drain sends
// the rest.
std::vector<std::chrono::milliseconds> PlanLives(CycleOptions& o);

// Where a run keeps its files; absolute, since the host changes into the work directory.
struct RunPaths {
  std::filesystem::path dir;
  std::filesystem::path work;  // the host's work directory
  std::filesystem::path db;    // the host's database, in work
  std::filesystem::path truth;
  std::filesystem::path hostLog;
  std::filesystem::path simLog;
};

// The run's directory, absolute: DIR as given, made when missing, or a fresh one named
// PREFIX-XXXXXX under TMPDIR (/tmp when unset).
std::filesystem::path MakeRunDirectory(const CycleOptions& o, const std::string& prefix);
// The paths of a run in dir, with what an earlier run left of them removed, lost.txt included.
RunPaths ClearRunDirectory(const std::filesystem::path& dir);

// A line of the driver's own in the host log, between the host's.
void Note(const std::string& tool, const RunPaths& p, const std::string& text);

// The simulator of the run on loopback: o.lines lines at o.rate from o.seed, its truth file p.truth.
std::unique_ptr<e2e::Process> StartSimulator(const CycleOptions& o, const RunPaths& p);
// The simulator's one line on standard output, "listening tcp:127.0.0.1:PORT", as a host's line;
// throws std::runtime_error when it does not come.
std::string LineOf(e2e::Process& sim);

// The arguments of centrala run on line in the work directory, extra after them.
std::vector<std::string> HostArgs(const std::string& line, const RunPaths& p, std::vector<std::string> extra);
// Those of a host of the cycles: a short wait, and a short busy timeout for a store held locked.
std::vector<std::string> CycleHostArgs(const std::string& line, const RunPaths& p);

// Calls cycle(n, life) for n = 1 to o.cycles while the simulator has lines (without it no host
// could connect), with a word to standard error every ten cycles. Throws std::runtime_error when
// the simulator exits other than 0.
void RunCycles(const std::string& tool, const CycleOptions& o, const std::vector<std::chrono::milliseconds>& lives,
               e2e::Process& sim, const std::function<void(int n, std::chrono::milliseconds life)>& cycle);

// What a run left after the drain, counted against the truth file.
struct RunEnd {
  bool drained = false;                 // every draining host ended by itself with 0
  std::vector<SentLine> sent;           // the truth file
  Tally tally;
  std::vector<std::string> fileFaults;  // RecordFileFaults of the work directory
  std::uint64_t retryListBytes = 0;     // PACKET.LST's size; 0 when it is missing
};

// The end of every run: hosts without a fault drain the line and the retry list, the simulator is
// stopped (throws std::runtime_error unless it exits 0) and the work directory is accounted for.
RunEnd FinishRun(const std::string& tool, const CycleOptions& o, const RunPaths& p, e2e::Process& sim,
                 const std::string& line);

// value with two decimals, as the figures and the reasons give it.
std::string Fixed(double value);
// Calls and bad-date lines lost per event (a kill, a cut); all of them when there was none.
double LostPer(const Tally& t, int events);

// The figures every run prints, in the order they stand among the driver's own: the calls, from
// "calls expected" to "lost"; the bad-date lines but their duplicates; and the end, from
// "duplicates" to "retry list empty".
void PrintCallFigures(const Tally& t);
void PrintBadDateFigures(const Tally& t);
void PrintEndFigures(const RunEnd& end);

// The faults every run is held to, after the driver's own in why: calls or bad-date lines kept
// twice, given-up entries of lines never sent, a drain that did not end by itself, calls left in
// the retry list.
void AddEndFailures(const RunEnd& end, std::vector<std::string>& why);
// Prints "FAIL: " before each reason, or PASS when there is none; the exit status, 0 or 1.
int Verdict(const std::vector<std::string>& why);

// The last tailBytes of the journal a killed or cut host left in work, read by the host's own
// journal code from a copy in scratch (opening repairs a torn tail, and work must stay as it was
// left); empty when there is none.
std::string JournalTail(const std::filesystem::path& work, const std::filesystem::path& scratch,
                        std::size_t tailBytes = std::size_t{1} << 20);

// The truth rows a kill or a cut could take: those sent to its host after the last one whose line
// (and its CR LF) the journal it left holds; they were on the wire or in the host's hands, unread.
// Rows [first, last], 1-based; empty when first > last.
struct Unjournaled {
  std::int64_t first = 1;
  std::int64_t last = 0;
  bool Holds(std::int64_t row) const { return row >= first && row <= last; }
  std::int64_t Count() const { return last >= first ? last - first + 1 : 0; }
};
// linesBefore and linesAt: the rows the simulator had sent when the host started and when it was
// reaped.
Unjournaled RowsNotJournaled(std::int64_t linesBefore, std::int64_t linesAt, const std::string& journalTail,
                             const std::vector<SentLine>& sent);

// Runs run; an exception it throws ends it with "TOOL: what" on standard error and status 2.
int ExitStatusOf(const std::string& tool, const std::function<int()>& run);

// A driver's main: without options (ParseOptions said why), the usage and status 2; else run's
// status, as ExitStatusOf gives it.
template <typename Options>
int DriverMain(const std::string& tool, const std::optional<Options>& options, void (*usage)(),
               int (*run)(Options)) {
  if (!options) {
    usage();
    return 2;
  }
  return ExitStatusOf(tool, [&] { return run(*options); });
}

}  // namespace killtest

#endif
