// centrala-kill-test: kills the host with SIGKILL at random moments, cycle after cycle, while its
// store fails at random, against one simulator that goes on with the lines not yet sent after each
// kill. A last host then runs until the line is quiet and the retry list empty, and every call the
// simulator sent is looked for in the database and the record files.
//
//   centrala-kill-test [--host PATH] [--sim PATH] [--cycles N] [--lines N] [--rate R] [--seed S]
//                      [--dir DIR] [--max-lost-per-kill X] [--store-fault lock|full] [--preload PATH]
//
// The store's two faults: lock (the default), a second connection holds the write lock, so that a
// store waits the busy timeout and fails; full, the database's disk is full (the host runs under
// centrala-full-disk-preload, PATH), so that a store fails at once.
//
// Prints one figure per line. Exit 0 when at most X calls are lost per kill, none is kept twice and
// the record files are whole; 1 with the reasons otherwise; 2 when the run could not be carried out.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting.h"
#include "cycle_driver.h"
#include "full_disk.h"
#include "process.h"
#include "store_locker.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr const char* kTool = "centrala-kill-test";

#ifdef CENTRALA_FULL_DISK_PRELOAD
constexpr const char* kDefaultPreload = CENTRALA_FULL_DISK_PRELOAD;
#else
constexpr const char* kDefaultPreload = "";
#endif

enum class StoreFault { kLock, kFull };

struct Options : killtest::CycleOptions {
  StoreFault storeFault = StoreFault::kLock;
  std::string preload = kDefaultPreload;  // centrala-full-disk-preload, for --store-fault full
  std::string env;                        // env(1), found on PATH for --store-fault full
  double maxLostPerKill = 0.5;
};

struct Paths : killtest::RunPaths {
  explicit Paths(killtest::RunPaths run) : RunPaths(std::move(run)), diskFull(dir / "disk-full") {}
  fs::path diskFull;  // the preload library's control file: the disk is full while it exists
};

struct CycleCounts {
  int run = 0;
  int kills = 0;              // hosts killed while running
  int endedByThemselves = 0;  // hosts that exited before their time was up
  std::set<std::int64_t> linesAtKills;  // lines the simulator had sent when a killed host was reaped
  // Each kill's rows that its host had not journaled: on the wire, or read and not yet written.
  struct Kill {
    std::int64_t linesBefore = 0;  // lines the simulator had sent when the host started
    std::int64_t linesAt = 0;      // when it was reaped
    std::string journalTail;       // the last bytes of the journal the kill left
  };
  std::vector<Kill> killed;
};

void Usage() {
  std::cerr << "usage: centrala-kill-test [--host PATH] [--sim PATH] [--cycles N] [--lines N] [--rate R]\n"
               "                          [--seed S] [--dir DIR] [--max-lost-per-kill X]\n"
               "                          [--store-fault lock|full] [--preload PATH]\n";
}

// The options of this driver's own; the common ones are killtest::ReadOptions's.
bool SetOption(Options& o, const std::string& name, const std::string& value) {
  if (name == "--max-lost-per-kill") o.maxLostPerKill = std::stod(value);
  else if (name == "--store-fault" && value == "lock") o.storeFault = StoreFault::kLock;
  else if (name == "--store-fault" && value == "full") o.storeFault = StoreFault::kFull;
  else if (name == "--preload") o.preload = value;
  else return false;
  return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const auto own = [&o](const std::string& name, const std::string& value) { return SetOption(o, name, value); };
  if (!killtest::ReadOptions(argc, argv, kTool, o, own)) return std::nullopt;
  if (!killtest::CanRun(o)) {
    std::cerr << kTool << ": --host and --sim are needed, --cycles at least 1, --lines up to " << killtest::kMostLines
              << "\n";
    return std::nullopt;
  }
  if (o.storeFault == StoreFault::kFull) {
    o.env = e2e::FindOnPath("env");
    if (o.preload.empty() || o.env.empty()) {
      std::cerr << kTool << ": --store-fault full needs --preload and env on PATH\n";
      return std::nullopt;
    }
  }
  return o;
}

// A directory given is used again: what an earlier run left in it is removed first.
Paths PrepareDirectory(const Options& o) {
  const Paths p(killtest::ClearRunDirectory(killtest::MakeRunDirectory(o, "centrala-kill")));
  fs::remove_all(p.diskFull);
  return p;
}

// A host of the cycles; with a full disk as the fault, under the preload library. env(1) gives
// the variables to the host alone and then becomes it, so the process killed is the host; neither
// the simulator nor a draining host gets them, and this process's environment, read by the fault's
// thread meanwhile, is never changed.
std::unique_ptr<e2e::Process> StartHost(const Options& o, const Paths& p, const std::string& line) {
  const auto args = killtest::CycleHostArgs(line, p);
  if (o.storeFault != StoreFault::kFull) return std::make_unique<e2e::Process>(o.host, args, p.hostLog.string());
  std::vector<std::string> withPreload = {
      "LD_PRELOAD=" + o.preload, std::string(killtest::kFullDiskDatabaseVariable) + "=" + p.db.string(),
      std::string(killtest::kFullDiskControlVariable) + "=" + p.diskFull.string(), o.host};
  withPreload.insert(withPreload.end(), args.begin(), args.end());
  return std::make_unique<e2e::Process>(o.env, withPreload, p.hostLog.string());
}

void RunCycle(int n, milliseconds life, const Options& o, const Paths& p, const std::string& line,
              CycleCounts& counts) {
  killtest::Note(kTool, p,
                 "cycle " + std::to_string(n) + ": the host is killed after " + std::to_string(life.count()) + " ms");
  const std::int64_t linesBefore = killtest::CountTruthRows(p.truth.string());
  const auto started = StartHost(o, p, line);
  e2e::Process& host = *started;
  ++counts.run;
  if (const auto status = host.Wait(life)) {
    ++counts.endedByThemselves;
    std::cerr << kTool << ": cycle " << n << ": the host exited by itself with " << *status
              << " (see host.log)\n";
    return;
  }
  host.Signal(SIGKILL);
  if (host.Wait(30s) != -SIGKILL) return;
  ++counts.kills;
  const std::int64_t linesAt = killtest::CountTruthRows(p.truth.string());
  counts.linesAtKills.insert(linesAt);
  counts.killed.push_back({linesBefore, linesAt, killtest::JournalTail(p.work, p.dir / "journal-at-kill")});
}

struct LostAtKills {
  std::int64_t lastBeforeKill = 0;  // lost rows that were the last line sent before a kill
  std::int64_t unjournaled = 0;     // lost rows that a killed host had not journaled
};

// Each lost row, whether it was the last line sent before a kill and whether the kill's host had
// journaled it, to DIR/lost.txt.
LostAtKills WriteLostRows(const Paths& p, const killtest::RunEnd& end, const CycleCounts& cycles) {
  std::vector<killtest::Unjournaled> windows;
  for (const CycleCounts::Kill& kill : cycles.killed) {
    windows.push_back(killtest::RowsNotJournaled(kill.linesBefore, kill.linesAt, kill.journalTail, end.sent));
  }
  std::ofstream out(p.dir / "lost.txt", std::ios::binary);
  LostAtKills lost;
  for (const std::int64_t row : end.tally.lostRows) {
    const bool atKill = cycles.linesAtKills.count(row) != 0;
    const bool unjournaled =
        std::any_of(windows.begin(), windows.end(), [row](const killtest::Unjournaled& w) { return w.Holds(row); });
    lost.lastBeforeKill += atKill ? 1 : 0;
    lost.unjournaled += unjournaled ? 1 : 0;
    out << "truth row " << row << (atKill ? ", the last line sent before a kill" : "")
        << (unjournaled ? ", not in the journal the kill left" : "") << ": "
        << end.sent[static_cast<std::size_t>(row - 1)].line << "\n";
  }
  return lost;
}

struct Outcome {
  CycleCounts cycles;
  int locks = 0;             // spans the locker held the database
  int fullSpells = 0;        // spans the disk was full
  bool faultBroken = false;  // the disk-full control file could not be made or removed
  std::int64_t fullWarnings = 0;   // host warnings that the store found the disk full
  std::int64_t ioWarnings = 0;     // host warnings of a disk I/O error (a sync that failed)
  killtest::RunEnd end;
  LostAtKills lostAtKills;
  std::int64_t linesUnjournaled = 0;  // rows the kills could have taken
};

double LostPerKill(const Outcome& r) { return killtest::LostPer(r.end.tally, r.cycles.kills); }

void PrintFigures(const Outcome& r, const Options& o) {
  const killtest::Tally& t = r.end.tally;
  std::cout << "cycles " << r.cycles.run << "\n"
            << "kills " << r.cycles.kills << "\n"
            << "hosts that exited by themselves " << r.cycles.endedByThemselves << "\n";
  if (o.storeFault == StoreFault::kFull) {
    std::cout << "disk-full spells " << r.fullSpells << "\n"
              << "host warnings of a full disk " << r.fullWarnings << "\n"
              << "host warnings of a disk I/O error " << r.ioWarnings << "\n";
  } else {
    std::cout << "database locks " << r.locks << "\n";
  }
  std::cout << "lines sent " << t.linesSent << "\n";
  killtest::PrintCallFigures(t);
  std::cout << "lost as the last line sent before a kill " << r.lostAtKills.lastBeforeKill << "\n"
            << "lines not in the journal at a kill " << r.linesUnjournaled << "\n"
            << "lost that were not in the journal at a kill " << r.lostAtKills.unjournaled << "\n";
  killtest::PrintBadDateFigures(t);
  std::cout << "lost per kill " << killtest::Fixed(LostPerKill(r)) << "\n";
  killtest::PrintEndFigures(r.end);
}

std::vector<std::string> Failures(const Outcome& r, const Options& o) {
  std::vector<std::string> why = r.end.fileFaults;
  if (r.cycles.kills == 0) why.push_back("no host was killed while running");
  if (r.faultBroken) why.push_back("the disk-full control file could not be made or removed");
  // Spells that no host noticed are a preload library not loaded or not catching SQLite's calls.
  if (o.storeFault == StoreFault::kFull && r.fullSpells > 0 && r.fullWarnings == 0) {
    why.push_back("the disk was full " + std::to_string(r.fullSpells) + " times and no host found it so");
  }
  if (LostPerKill(r) > o.maxLostPerKill) {
    why.push_back("more than " + killtest::Fixed(o.maxLostPerKill) + " calls lost per kill");
  }
  // A kill may take what its host had not journaled yet: the lines on the wire or in its hands (on a
  // quiet machine the last line sent, on a busy one a few more); any other loss is a fault.
  const killtest::Tally& t = r.end.tally;
  if (t.lost + t.badDateLost > r.lostAtKills.unjournaled) {
    why.push_back("calls lost that the journal held at a kill, or that no kill could take");
  }
  killtest::AddEndFailures(r.end, why);
  return why;
}

// Lines of the host log that hold text.
std::int64_t LogLinesWith(const fs::path& log, const std::string& text) {
  std::ifstream in(log, std::ios::binary);
  std::int64_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// What this driver counts beyond the common accounting: the host's warnings and the losses at kills.
void Account(const Paths& p, Outcome& r) {
  r.fullWarnings = LogLinesWith(p.hostLog, "database or disk is full");
  r.ioWarnings = LogLinesWith(p.hostLog, "disk I/O error");
  r.lostAtKills = WriteLostRows(p, r.end, r.cycles);
  for (const CycleCounts::Kill& kill : r.cycles.killed) {
    r.linesUnjournaled +=
        killtest::RowsNotJournaled(kill.linesBefore, kill.linesAt, kill.journalTail, r.end.sent).Count();
  }
}

int RunAll(Options o) {
  const auto lives = killtest::PlanLives(o);
  const Paths p = PrepareDirectory(o);
  std::cout << "dir " << p.dir.string() << std::endl;  // at once: a long run can be watched there
  const auto simulator = killtest::StartSimulator(o, p);
  e2e::Process& sim = *simulator;
  const std::string line = killtest::LineOf(sim);
  Outcome r;
  const auto runCycles = [&] {
    killtest::RunCycles(kTool, o, lives, sim,
                        [&](int n, milliseconds life) { RunCycle(n, life, o, p, line, r.cycles); });
  };
  const std::uint64_t faultSeed = o.seed ^ 0x9e3779b97f4a7c15ull;
  if (o.storeFault == StoreFault::kFull) {
    killtest::FullDisk full(p.db.string(), p.diskFull.string(), faultSeed);
    runCycles();
    full.Stop();
    r.fullSpells = full.Spells();
    r.faultBroken = full.Broken();
  } else {
    killtest::StoreLocker locker(p.db.string(), faultSeed);
    runCycles();
    locker.Stop();
    r.locks = locker.Locks();
  }
  r.end = killtest::FinishRun(kTool, o, p, sim, line);
  Account(p, r);
  PrintFigures(r, o);
  return killtest::Verdict(Failures(r, o));
}

}  // namespace

int main(int argc, char** argv) { return killtest::DriverMain(kTool, ParseOptions(argc, argv), Usage, RunAll); }
