// centrala-powercut-test: the kill test with the page cache taken away. The host runs under the
// preload library (preload.cpp), which records what each of its syncs made durable; at a random
// moment it is killed, the work directory is rebuilt as a power cut at that moment would leave it
// (rebuild.h), and the next host starts on that, against one simulator that goes on with the lines
// not yet sent. The kill test's store locker holds the database locked at random meanwhile, in a
// process of its own (centrala-store-locker) under the same preload library, so that what its
// connection writes and syncs of the database's files is recorded with the host's; it is killed
// with the host at the cut. A last host then runs until the line is quiet and the retry list empty, and every
// call the simulator sent is looked for in the database and the record files.
//
//   centrala-powercut-test [--host PATH] [--sim PATH] [--preload PATH] [--locker PATH] [--cycles N]
//                          [--lines N] [--rate R] [--seed S] [--dir DIR] [--inodes same|new] [--lock on|off]
//                          [--max-lost-per-cut X] [--ignore-syncs-of NAME] [--verify-records on|off]
//
// A cut may take only the lines that had not reached the disk: those on the wire, and those in the
// tail of the journal that no fdatasync had covered yet. Which those were is read from the journal
// each cut leaves (by the host's own journal code): the lines sent to the host cut after the last
// one the journal holds whole. Any other loss is a fault.
//
// --ignore-syncs-of makes the preload library count the syncs of the files called NAME for
// nothing, as if the host had left them out: a run with it should fail, which checks the test.
// --verify-records on makes the preload library read every synced file whole as well and end the
// host when its record says otherwise (a write it did not follow): slower, and a fault when it ends one.
//
// Prints one figure per line. Exit 0 when at most X calls are lost per cut, every one of them as
// above, none is kept twice and the record files are whole; 1 with the reasons otherwise; 2 when
// the run could not be carried out.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounting.h"
#include "base/log.h"
#include "cycle_driver.h"
#include "ingest/journal.h"
#include "process.h"
#include "rebuild.h"
#include "tree_records.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr const char* kTool = "centrala-powercut-test";

#ifdef CENTRALA_POWERCUT_PRELOAD
constexpr const char* kDefaultPreload = CENTRALA_POWERCUT_PRELOAD;
#else
constexpr const char* kDefaultPreload = "";
#endif
#ifdef CENTRALA_STORE_LOCKER
constexpr const char* kDefaultLocker = CENTRALA_STORE_LOCKER;
#else
constexpr const char* kDefaultLocker = "";
#endif

// The journal's last bytes at a cut are enough to find the last line it holds whole: a host lives
// 2.5 s at most, some 250 lines at the default rate.
constexpr std::size_t kJournalTail = 1u << 20;
// The records of the last few runs are kept for a look after a failure; older ones are removed.
constexpr int kRunsKept = 3;

struct Options : killtest::CycleOptions {
  std::string preload = kDefaultPreload;
  std::string locker = kDefaultLocker;  // centrala-store-locker
  powercut::Inodes inodes = powercut::Inodes::kSame;
  bool lock = true;  // the kill test's store locker while each host runs
  double maxLostPerCut = 0.5;
  std::string ignoreSyncsOf;  // a file name whose syncs the preload library does not record
  bool verifyRecords = false;  // the preload library checks each record against a whole read
};

// The work directory is the tree the cuts act on.
struct Paths : killtest::RunPaths {
  explicit Paths(killtest::RunPaths run) : RunPaths(std::move(run)), records(dir / "records") {}
  fs::path records;  // run-N/: the records of cycle N's host
};

// What one cut left.
struct Cut {
  int cycle = 0;
  std::int64_t linesBefore = 0;  // lines the simulator had sent when this host started
  std::int64_t linesAt = 0;      // when it was reaped
  std::string journalTail;       // the last bytes of the journal the cut left
};

struct CycleCounts {
  int run = 0;
  int cuts = 0;               // hosts killed while running
  int endedByThemselves = 0;  // hosts that exited before their time was up (their end is cut too)
  int locked = 0;             // cycles in which the store locker ran
  std::int64_t namesGone = 0;
  std::int64_t namesBack = 0;
  std::int64_t filesRolledBack = 0;
  std::int64_t filesInPlace = 0;
  std::int64_t files = 0;
  std::uint64_t tornRecordBytes = 0;
  int locks = 0;              // spans in which the locker held the database
  int recordsContradicted = 0;  // hosts the preload library ended: a record a whole read contradicts
  std::vector<Cut> history;
};

void Usage() {
  std::cerr << "usage: centrala-powercut-test [--host PATH] [--sim PATH] [--preload PATH] [--locker PATH] [--cycles N]\n"
               "                            [--lines N] [--rate R] [--seed S] [--dir DIR] [--inodes same|new] [--lock on|off]\n"
               "                            [--max-lost-per-cut X] [--ignore-syncs-of NAME] [--verify-records on|off]\n";
}

// The options of this driver's own; the common ones are killtest::ReadOptions's.
bool SetOption(Options& o, const std::string& name, const std::string& value) {
  if (name == "--preload") o.preload = value;
  else if (name == "--locker") o.locker = value;
  else if (name == "--max-lost-per-cut") o.maxLostPerCut = std::stod(value);
  else if (name == "--inodes" && (value == "same" || value == "new"))
    o.inodes = value == "same" ? powercut::Inodes::kSame : powercut::Inodes::kNew;
  else if (name == "--lock" && (value == "on" || value == "off")) o.lock = value == "on";
  else if (name == "--ignore-syncs-of") o.ignoreSyncsOf = value;
  else if (name == "--verify-records" && (value == "on" || value == "off")) o.verifyRecords = value == "on";
  else return false;
  return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const auto own = [&o](const std::string& name, const std::string& value) { return SetOption(o, name, value); };
  if (!killtest::ReadOptions(argc, argv, kTool, o, own)) return std::nullopt;
  if (!killtest::CanRun(o) || o.preload.empty() || (o.lock && o.locker.empty())) {
    std::cerr << kTool << ": --host, --sim and --preload are needed, --locker unless --lock off, --cycles at least 1, "
              << "--lines up to " << killtest::kMostLines << "\n";
    return std::nullopt;
  }
  o.preload = fs::absolute(o.preload).string();
  if (!o.locker.empty()) o.locker = fs::absolute(o.locker).string();
  return o;
}

// A directory given is used again: what an earlier run left in it is removed first. The work
// directory is made here, as an installation makes it: the tree's root is taken as durable.
Paths PrepareDirectory(const Options& o) {
  const Paths p(killtest::ClearRunDirectory(fs::canonical(killtest::MakeRunDirectory(o, "centrala-powercut"))));
  for (const fs::path& old :
       {p.records, p.dir / "cuts.txt", p.dir / "journal-at-cut", fs::path(p.work.string() + ".rebuild")}) {
    fs::remove_all(old);
  }
  fs::create_directories(p.work);
  fs::create_directories(p.records);
  return p;
}

// A program under the preload library, recording into runRecords (the host, and the locker beside
// it: one log each, one order of their records); its standard error goes to the host log. The
// variables are set only for the spawn.
std::unique_ptr<e2e::Process> StartRecorded(const Options& o, const Paths& p, const fs::path& runRecords,
                                            const std::string& program, const std::vector<std::string>& args) {
  ::setenv("LD_PRELOAD", o.preload.c_str(), 1);
  ::setenv("CENTRALA_POWERCUT_TREE", p.work.c_str(), 1);
  ::setenv("CENTRALA_POWERCUT_RECORDS", runRecords.c_str(), 1);
  if (!o.ignoreSyncsOf.empty()) ::setenv("CENTRALA_POWERCUT_IGNORE", o.ignoreSyncsOf.c_str(), 1);
  if (o.verifyRecords) ::setenv("CENTRALA_POWERCUT_VERIFY", "1", 1);
  auto started = std::make_unique<e2e::Process>(program, args, p.hostLog.string());
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("CENTRALA_POWERCUT_TREE");
  ::unsetenv("CENTRALA_POWERCUT_RECORDS");
  ::unsetenv("CENTRALA_POWERCUT_IGNORE");
  ::unsetenv("CENTRALA_POWERCUT_VERIFY");
  return started;
}

// Whether pid has the file open. The locker starts only then: opening the database first, it
// would make the WAL in the host's place, and a WAL the host did not make is one whose name the
// host's SQLite never syncs.
bool HasOpen(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code gone;
    if (fs::read_symlink(fd.path(), gone) == file) return true;
  }
  return false;
}

void RemoveOldRecords(const Paths& p, int cycle) {
  if (cycle > kRunsKept) fs::remove_all(p.records / ("run-" + std::to_string(cycle - kRunsKept)));
}

void RunCycle(int n, milliseconds life, const Options& o, const Paths& p, const std::string& line, CycleCounts& counts) {
  const fs::path runRecords = p.records / ("run-" + std::to_string(n));
  powercut::RecordBase(p.work, runRecords);
  Cut cut;
  cut.cycle = n;
  cut.linesBefore = killtest::CountTruthRows(p.truth.string());
  killtest::Note(kTool, p,
                 "cycle " + std::to_string(n) + ": the power is cut after " + std::to_string(life.count()) + " ms");
  const auto started = std::chrono::steady_clock::now();
  auto host = StartRecorded(o, p, runRecords, o.host, killtest::CycleHostArgs(line, p));
  ++counts.run;
  std::unique_ptr<e2e::Process> locker;
  std::optional<int> status;
  int locks = 0;  // spans in which the locker held the database
  if (o.lock) {
    const auto deadline = started + life;
    while (!(status = host->Wait(0ms)) && std::chrono::steady_clock::now() < deadline && !HasOpen(host->pid(), p.db)) {
      std::this_thread::sleep_for(5ms);
    }
    if (!status && std::chrono::steady_clock::now() < deadline) {
      const std::uint64_t seed = o.seed ^ (0x9e3779b97f4a7c15ull * n);
      locker = StartRecorded(o, p, runRecords, o.locker, {p.db.string(), std::to_string(seed)});
      ++counts.locked;
    }
  }
  if (!status) {
    const auto left = std::chrono::duration_cast<milliseconds>(started + life - std::chrono::steady_clock::now());
    status = host->Wait(std::max(left, 0ms));
  }
  // The cut takes the locker first: it never closes its connection, which, closed after the host's,
  // would checkpoint the database.
  if (locker) locker->Signal(SIGKILL);
  if (status) {
    ++counts.endedByThemselves;
    if (o.verifyRecords && *status == powercut::kVerifyFailedStatus) ++counts.recordsContradicted;
    std::cerr << kTool << ": cycle " << n << ": the host exited by itself with " << *status
              << " (see host.log); the power is cut after its end\n";
  } else {
    host->Signal(SIGKILL);
    if (host->Wait(30s) != -SIGKILL) throw std::runtime_error("the killed host was not reaped");
    ++counts.cuts;
  }
  if (locker) {
    const std::optional<int> end = locker->Wait(30s);
    if (!end) throw std::runtime_error("the killed store locker was not reaped");
    if (*end != -SIGKILL) {
      if (o.verifyRecords && *end == powercut::kVerifyFailedStatus) ++counts.recordsContradicted;
      std::cerr << kTool << ": cycle " << n << ": the store locker exited by itself with " << *end
                << " (see host.log)\n";
    }
    // One line each time another span began, the count so far.
    std::istringstream said(locker->ReadAll(5s));
    for (std::string count; std::getline(said, count);) locks = std::stoi(count);
  }
  counts.locks += locks;
  locker.reset();
  cut.linesAt = killtest::CountTruthRows(p.truth.string());
  const powercut::RebuildReport report = powercut::Rebuild(p.work, runRecords, o.inodes);
  counts.namesGone += report.namesGone;
  counts.namesBack += report.namesBack;
  counts.filesRolledBack += report.filesRolledBack;
  counts.filesInPlace += report.filesInPlace;
  counts.files += report.files;
  counts.tornRecordBytes += report.read.tornBytes;
  std::string said = "cycle " + std::to_string(n) + ": rebuilt from " + std::to_string(report.read.records) +
                     " records (" + std::to_string(report.read.bytes) + " bytes, " +
                     std::to_string(report.read.tornBytes) + " torn): " + std::to_string(report.files) + " files, " +
                     std::to_string(report.filesInPlace) + " in their own inode";
  for (const std::string& change : report.changes) said += "\n  " + change;
  killtest::Note(kTool, p, said);
  cut.journalTail = killtest::JournalTail(p.work, p.dir / "journal-at-cut", kJournalTail);
  counts.history.push_back(std::move(cut));
  RemoveOldRecords(p, n);
}

struct Outcome {
  CycleCounts cycles;
  killtest::RunEnd end;
  std::int64_t lostAtCuts = 0;       // lost rows inside a cut's window
  std::int64_t linesInWindows = 0;   // rows the cuts could have taken
};

// Each cut's window and each lost row, to DIR/cuts.txt and DIR/lost.txt.
void ClassifyLost(const Paths& p, Outcome& r) {
  const std::vector<killtest::SentLine>& sent = r.end.sent;
  std::ofstream cuts(p.dir / "cuts.txt", std::ios::binary);
  std::vector<std::pair<killtest::Unjournaled, int>> windows;
  for (const Cut& cut : r.cycles.history) {
    const killtest::Unjournaled w = killtest::RowsNotJournaled(cut.linesBefore, cut.linesAt, cut.journalTail, sent);
    windows.emplace_back(w, cut.cycle);
    r.linesInWindows += std::max<std::int64_t>(0, w.last - w.first + 1);
    cuts << "cycle " << cut.cycle << ": rows " << cut.linesBefore + 1 << " to " << cut.linesAt << " sent, "
         << "not in the journal it left: " << std::max<std::int64_t>(0, w.last - w.first + 1) << "\n";
  }
  std::ofstream out(p.dir / "lost.txt", std::ios::binary);
  for (const std::int64_t row : r.end.tally.lostRows) {
    int cycle = 0;
    for (const auto& [w, c] : windows) {
      if (row >= w.first && row <= w.last) cycle = c;
    }
    r.lostAtCuts += cycle != 0 ? 1 : 0;
    out << "truth row " << row
        << (cycle != 0 ? ", not yet in the journal at the cut of cycle " + std::to_string(cycle)
                       : ", in the journal at every cut or sent to no host cut")
        << ": " << sent[static_cast<std::size_t>(row - 1)].line << "\n";
  }
}

// A host that ended by itself is cut after its end, so it counts as a cut.
double LostPerCut(const Outcome& r) {
  return killtest::LostPer(r.end.tally, r.cycles.cuts + r.cycles.endedByThemselves);
}

void PrintFigures(const Outcome& r, const Options& o) {
  const killtest::Tally& t = r.end.tally;
  std::cout << "inodes " << (o.inodes == powercut::Inodes::kSame ? "same" : "new") << "\n"
            << "cycles " << r.cycles.run << "\n"
            << "cuts " << r.cycles.cuts << "\n"
            << "hosts that exited by themselves " << r.cycles.endedByThemselves << "\n"
            << "cycles with the store locker " << r.cycles.locked << "\n"
            << "database locks " << r.cycles.locks << "\n"
            << "names undone by the cuts " << r.cycles.namesGone << "\n"
            << "names brought back by the cuts " << r.cycles.namesBack << "\n"
            << "files rolled back by the cuts " << r.cycles.filesRolledBack << "\n"
            << "files rebuilt " << r.cycles.files << " (" << r.cycles.filesInPlace << " in their own inode)\n"
            << "torn record bytes " << r.cycles.tornRecordBytes << "\n"
            << "records a whole read contradicted " << (o.verifyRecords ? std::to_string(r.cycles.recordsContradicted) : "not checked") << "\n"
            << "lines sent " << t.linesSent << "\n"
            << "lines not in the journal at a cut " << r.linesInWindows << "\n";
  killtest::PrintCallFigures(t);
  std::cout << "lost before they reached the journal at a cut " << r.lostAtCuts << "\n";
  killtest::PrintBadDateFigures(t);
  std::cout << "lost per cut " << killtest::Fixed(LostPerCut(r)) << "\n";
  killtest::PrintEndFigures(r.end);
}

std::vector<std::string> Failures(const Outcome& r, const Options& o) {
  std::vector<std::string> why = r.end.fileFaults;
  if (r.cycles.cuts == 0) why.push_back("no host was cut while running");
  if (r.cycles.recordsContradicted > 0) why.push_back("the preload library missed writes (see host.log)");
  if (LostPerCut(r) > o.maxLostPerCut) {
    why.push_back("more than " + killtest::Fixed(o.maxLostPerCut) + " calls lost per cut");
  }
  if (r.end.tally.lost + r.end.tally.badDateLost > r.lostAtCuts) {
    why.push_back("calls lost that the journal held at every cut");
  }
  killtest::AddEndFailures(r.end, why);
  return why;
}

int RunAll(Options o) {
  const auto lives = killtest::PlanLives(o);
  const Paths p = PrepareDirectory(o);
  std::cout << "dir " << p.dir.string() << std::endl;
  const auto simulator = killtest::StartSimulator(o, p);
  e2e::Process& sim = *simulator;
  const std::string line = killtest::LineOf(sim);
  Outcome r;
  killtest::RunCycles(kTool, o, lives, sim, [&](int n, milliseconds life) { RunCycle(n, life, o, p, line, r.cycles); });
  // The drain runs without the preload: no power is cut in it.
  r.end = killtest::FinishRun(kTool, o, p, sim, line);
  ClassifyLost(p, r);
  PrintFigures(r, o);
  return killtest::Verdict(Failures(r, o));
}

}  // namespace

int main(int argc, char** argv) { return killtest::DriverMain(kTool, ParseOptions(argc, argv), Usage, RunAll); }
