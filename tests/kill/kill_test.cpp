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
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting.h"
#include "full_disk.h"
#include "process.h"
#include "store_locker.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

#ifdef CENTRALA_HOST_BINARY
constexpr const char* kDefaultHost = CENTRALA_HOST_BINARY;
#else
constexpr const char* kDefaultHost = "";
#endif
#ifdef CENTRALA_SIM_BINARY
constexpr const char* kDefaultSim = CENTRALA_SIM_BINARY;
#else
constexpr const char* kDefaultSim = "";
#endif
#ifdef CENTRALA_FULL_DISK_PRELOAD
constexpr const char* kDefaultPreload = CENTRALA_FULL_DISK_PRELOAD;
#else
constexpr const char* kDefaultPreload = "";
#endif

// A host lives this long before it is killed: long enough to be in the middle of anything.
constexpr milliseconds kShortestLife{200};
constexpr milliseconds kLongestLife{2500};
// Lines by default: those of the hosts' lives at the rate, and a little more, so the simulator
// still has lines when the last cycle ends and the drain sends the rest. A host connects a moment
// after it starts, so the cycles take fewer than their lives' worth.
constexpr double kLinesBeyondLives = 1.05;
constexpr double kSecondsOfLinesToSpare = 2;
constexpr std::int64_t kLinesPerCycleWithoutRate = 120;
constexpr std::int64_t kMostLines = 1000000;  // what the simulator generates at most
// The drain reads with a short wait: the module offers one queued call per quiet read, and the
// retry list built up by the cycles should not take minutes.
constexpr const char* kDrainWaitMs = "10";
constexpr int kDrainRuns = 5;

enum class StoreFault { kLock, kFull };

struct Options {
  std::string host = kDefaultHost;  // centrala
  std::string sim = kDefaultSim;    // centrala-sim
  StoreFault storeFault = StoreFault::kLock;
  std::string preload = kDefaultPreload;  // centrala-full-disk-preload, for --store-fault full
  std::string env;                        // env(1), found on PATH for --store-fault full
  int cycles = 200;
  std::int64_t lines = 0;  // 0: enough for the cycles
  double rate = 100;       // lines per second
  std::uint64_t seed = 1;
  std::string dir;  // empty: a fresh temporary directory
  double maxLostPerKill = 0.5;
};

// Where a run keeps everything; absolute, since the host changes into the work directory.
struct Paths {
  fs::path dir;
  fs::path work;
  fs::path db;
  fs::path truth;
  fs::path hostLog;
  fs::path simLog;
  fs::path diskFull;  // the preload library's control file: the disk is full while it exists
};

struct CycleCounts {
  int run = 0;
  int kills = 0;              // hosts killed while running
  int endedByThemselves = 0;  // hosts that exited before their time was up
  std::set<std::int64_t> linesAtKills;  // lines the simulator had sent when a killed host was reaped
};

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void Usage() {
  std::cerr << "usage: centrala-kill-test [--host PATH] [--sim PATH] [--cycles N] [--lines N] [--rate R]\n"
               "                          [--seed S] [--dir DIR] [--max-lost-per-kill X]\n"
               "                          [--store-fault lock|full] [--preload PATH]\n";
}

bool SetOption(Options& o, const std::string& name, const std::string& value) {
  if (name == "--host") o.host = value;
  else if (name == "--sim") o.sim = value;
  else if (name == "--cycles") o.cycles = std::stoi(value);
  else if (name == "--lines") o.lines = std::stoll(value);
  else if (name == "--rate") o.rate = std::stod(value);
  else if (name == "--seed") o.seed = std::stoull(value);
  else if (name == "--dir") o.dir = value;
  else if (name == "--max-lost-per-kill") o.maxLostPerKill = std::stod(value);
  else if (name == "--store-fault" && value == "lock") o.storeFault = StoreFault::kLock;
  else if (name == "--store-fault" && value == "full") o.storeFault = StoreFault::kFull;
  else if (name == "--preload") o.preload = value;
  else return false;
  return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    try {
      if (i + 1 >= argc || !SetOption(o, name, argv[i + 1])) throw std::invalid_argument(name);
    } catch (const std::logic_error&) {
      std::cerr << "centrala-kill-test: bad option " << name << "\n";
      return std::nullopt;
    }
  }
  if (o.host.empty() || o.sim.empty() || o.cycles < 1 || o.rate < 0 || o.lines < 0 || o.lines > kMostLines) {
    std::cerr << "centrala-kill-test: --host and --sim are needed, --cycles at least 1, --lines up to " << kMostLines
              << "\n";
    return std::nullopt;
  }
  if (o.storeFault == StoreFault::kFull) {
    o.env = e2e::FindOnPath("env");
    if (o.preload.empty() || o.env.empty()) {
      std::cerr << "centrala-kill-test: --store-fault full needs --preload and env on PATH\n";
      return std::nullopt;
    }
  }
  return o;
}

// How long each host lives, drawn from the seed, so that a run can be repeated.
std::vector<milliseconds> Lives(const Options& o) {
  std::mt19937_64 random(o.seed);
  std::uniform_int_distribution<std::int64_t> life(kShortestLife.count(), kLongestLife.count());
  std::vector<milliseconds> lives;
  for (int n = 0; n < o.cycles; ++n) lives.emplace_back(life(random));
  return lives;
}

std::int64_t DefaultLines(const Options& o, const std::vector<milliseconds>& lives) {
  if (o.rate <= 0) return std::min<std::int64_t>(kMostLines, kLinesPerCycleWithoutRate * o.cycles);
  double seconds = kSecondsOfLinesToSpare;
  for (const milliseconds life : lives) seconds += kLinesBeyondLives * std::chrono::duration<double>(life).count();
  return std::min<std::int64_t>(kMostLines, static_cast<std::int64_t>(seconds * o.rate) + 1);
}

// A directory given is used again: what an earlier run left in it is removed first.
Paths PrepareDirectory(const Options& o) {
  fs::path dir;
  if (o.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "centrala-kill-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    dir = pattern;
  } else {
    dir = fs::absolute(o.dir);
    fs::create_directories(dir);
  }
  Paths p{dir,           dir / "work",    dir / "work" / "centrala.db", dir / "truth.csv",
          dir / "host.log", dir / "sim.log", dir / "disk-full"};
  for (const fs::path& old : {p.work, p.truth, p.hostLog, p.simLog, p.diskFull, dir / "lost.txt"}) fs::remove_all(old);
  return p;
}

void Note(const fs::path& log, const std::string& text) {
  std::ofstream(log, std::ios::app) << "centrala-kill-test: " << text << "\n";
}

// The simulator's one line on standard output, "listening tcp:127.0.0.1:PORT", as a host's line.
std::string LineOf(e2e::Process& sim) {
  const std::string prefix = "listening ";
  const auto ready = sim.ReadLine(30s);
  if (!ready || ready->rfind(prefix, 0) != 0) throw std::runtime_error("the simulator did not start");
  return ready->substr(prefix.size());
}

std::vector<std::string> HostArgs(const std::string& line, const Paths& p, std::vector<std::string> extra) {
  std::vector<std::string> args = {"run", "--line", line, "--workdir", p.work.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

bool Running(e2e::Process& process) { return !process.Wait(0ms).has_value(); }

// The simulator ends by itself only once it has sent its last line and the host went; any other
// end leaves the truth file in doubt.
bool SimulatorHasLines(e2e::Process& sim) {
  const auto status = sim.Wait(0ms);
  if (status && *status != 0) {
    throw std::runtime_error("the simulator exited with " + std::to_string(*status) + " (see sim.log)");
  }
  return !status.has_value();
}

// A host of the cycles; with a full disk as the fault, under the preload library. env(1) gives
// the variables to the host alone and then becomes it, so the process killed is the host; neither
// the simulator nor a draining host gets them, and this process's environment, read by the fault's
// thread meanwhile, is never changed.
std::unique_ptr<e2e::Process> StartHost(const Options& o, const Paths& p, const std::string& line) {
  const auto args = HostArgs(line, p, {"--wait-ms", "100", "--busy-timeout-ms", "50"});
  if (o.storeFault != StoreFault::kFull) return std::make_unique<e2e::Process>(o.host, args, p.hostLog.string());
  std::vector<std::string> withPreload = {
      "LD_PRELOAD=" + o.preload, std::string(killtest::kFullDiskDatabaseVariable) + "=" + p.db.string(),
      std::string(killtest::kFullDiskControlVariable) + "=" + p.diskFull.string(), o.host};
  withPreload.insert(withPreload.end(), args.begin(), args.end());
  return std::make_unique<e2e::Process>(o.env, withPreload, p.hostLog.string());
}

void RunCycle(int n, milliseconds life, const Options& o, const Paths& p, const std::string& line,
              CycleCounts& counts) {
  Note(p.hostLog, "cycle " + std::to_string(n) + ": the host is killed after " + std::to_string(life.count()) + " ms");
  const auto started = StartHost(o, p, line);
  e2e::Process& host = *started;
  ++counts.run;
  if (const auto status = host.Wait(life)) {
    ++counts.endedByThemselves;
    std::cerr << "centrala-kill-test: cycle " << n << ": the host exited by itself with " << *status
              << " (see host.log)\n";
    return;
  }
  host.Signal(SIGKILL);
  if (host.Wait(30s) != -SIGKILL) return;
  ++counts.kills;
  counts.linesAtKills.insert(killtest::CountTruthRows(p.truth.string()));
}

// Runs the cycles while the simulator has lines: without it no host could connect.
CycleCounts RunCycles(const Options& o, const std::vector<milliseconds>& lives, const Paths& p, e2e::Process& sim,
                      const std::string& line) {
  CycleCounts counts;
  for (int n = 1; n <= o.cycles; ++n) {
    if (!SimulatorHasLines(sim)) {
      std::cerr << "centrala-kill-test: the simulator sent its last line before cycle " << n
                << "; give it more with --lines\n";
      break;
    }
    RunCycle(n, lives[static_cast<std::size_t>(n - 1)], o, p, line, counts);
    if (n % 10 == 0) std::cerr << "centrala-kill-test: cycle " << n << " of " << o.cycles << "\n";
  }
  return counts;
}

// One host that ends by itself; false when it did not exit 0.
bool DrainOnce(const Options& o, const Paths& p, const std::string& line, milliseconds timeout) {
  Note(p.hostLog, "drain: the host runs until the line is quiet and the retry list empty");
  const e2e::Finished host =
      e2e::RunToEnd(o.host, HostArgs(line, p, {"--wait-ms", kDrainWaitMs, "--stop-after-idle", "3"}),
                    p.hostLog.string(), timeout);
  if (host.status == 0) return true;
  std::cerr << "centrala-kill-test: the draining host exited with " << host.status << " (see host.log)\n";
  return false;
}

// Hosts that end by themselves, until the simulator has sent every line; with the simulator gone,
// one against a silent exchange empties the retry list.
bool Drain(const Options& o, const Paths& p, e2e::Process& sim, const std::string& line) {
  for (int run = 1; run <= kDrainRuns && Running(sim); ++run) {
    const std::int64_t left = o.lines - killtest::CountTruthRows(p.truth.string());
    const auto timeout = 120s + milliseconds(o.rate > 0 ? static_cast<std::int64_t>(2000.0 * left / o.rate) : 0);
    const bool ended = DrainOnce(o, p, line, timeout);
    if (killtest::CountTruthRows(p.truth.string()) >= o.lines) return ended;
  }
  if (Running(sim)) return false;
  e2e::Process silent(o.sim, {"--listen", "tcp:127.0.0.1:0"}, p.simLog.string());
  const bool ended = DrainOnce(o, p, LineOf(silent), 600s);
  silent.Signal(SIGTERM);
  silent.Wait(30s);
  return ended;
}

// Each lost row, and whether it was the last line sent before a kill, to DIR/lost.txt.
std::int64_t WriteLostRows(const Paths& p, const std::vector<killtest::SentLine>& sent, const killtest::Tally& t,
                           const std::set<std::int64_t>& linesAtKills) {
  std::ofstream out(p.dir / "lost.txt", std::ios::binary);
  std::int64_t lastBeforeKill = 0;
  for (const std::int64_t row : t.lostRows) {
    const bool atKill = linesAtKills.count(row) != 0;
    lastBeforeKill += atKill ? 1 : 0;
    out << "truth row " << row << (atKill ? ", the last line sent before a kill" : "") << ": "
        << sent[static_cast<std::size_t>(row - 1)].line << "\n";
  }
  return lastBeforeKill;
}

struct Outcome {
  CycleCounts cycles;
  int locks = 0;             // spans the locker held the database
  int fullSpells = 0;        // spans the disk was full
  bool faultBroken = false;  // the disk-full control file could not be made or removed
  std::int64_t fullWarnings = 0;   // host warnings that the store found the disk full
  std::int64_t ioWarnings = 0;     // host warnings of a disk I/O error (a sync that failed)
  bool drained = false;
  killtest::Tally tally;
  std::int64_t lostLastBeforeKill = 0;  // lost rows that were the last line sent before a kill
  std::vector<std::string> fileFaults;
  std::uint64_t retryListBytes = 0;
};

double LostPerKill(const Outcome& r) {
  const auto lost = static_cast<double>(r.tally.lost + r.tally.badDateLost);
  return r.cycles.kills > 0 ? lost / r.cycles.kills : lost;
}

void PrintFigures(const Outcome& r, const Options& o) {
  const killtest::Tally& t = r.tally;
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
  std::cout << "lines sent " << t.linesSent << "\n"
            << "calls expected " << t.callsExpected << "\n"
            << "calls stored " << t.callsStored << "\n"
            << "calls given up " << t.callsGivenUp << "\n"
            << "lost " << t.lost << "\n"
            << "lost as the last line sent before a kill " << r.lostLastBeforeKill << "\n"
            << "bad-date expected " << t.badDateExpected << "\n"
            << "bad-date set aside " << t.badDateSetAside << "\n"
            << "bad-date lost " << t.badDateLost << "\n"
            << "lost per kill " << Fixed(LostPerKill(r)) << "\n"
            << "duplicates " << t.duplicates << "\n"
            << "bad-date duplicates " << t.badDateDuplicates << "\n"
            << "given up but never sent " << t.givenUpUnknown << "\n"
            << "record files whole " << (r.fileFaults.empty() ? "yes" : "no") << "\n"
            << "retry list empty " << (r.retryListBytes == 0 ? "yes" : "no") << "\n";
}

std::vector<std::string> Failures(const Outcome& r, const Options& o) {
  std::vector<std::string> why = r.fileFaults;
  if (r.cycles.kills == 0) why.push_back("no host was killed while running");
  if (r.faultBroken) why.push_back("the disk-full control file could not be made or removed");
  // Spells that no host noticed are a preload library not loaded or not catching SQLite's calls.
  if (o.storeFault == StoreFault::kFull && r.fullSpells > 0 && r.fullWarnings == 0) {
    why.push_back("the disk was full " + std::to_string(r.fullSpells) + " times and no host found it so");
  }
  if (LostPerKill(r) > o.maxLostPerKill) why.push_back("more than " + Fixed(o.maxLostPerKill) + " calls lost per kill");
  // A kill may take the call in hand, the last line sent before it; any other loss is a fault.
  if (r.tally.lost + r.tally.badDateLost > r.lostLastBeforeKill) why.push_back("calls lost that were not the last line before a kill");
  if (r.tally.duplicates > 0) why.push_back("calls kept more than once");
  if (r.tally.badDateDuplicates > 0) why.push_back("bad-date lines set aside more than once");
  if (r.tally.givenUpUnknown > 0) why.push_back("PACKET.ERR holds lines the simulator never sent as calls");
  if (!r.drained) why.push_back("the draining host did not end by itself");
  if (r.retryListBytes != 0) why.push_back("calls still wait in PACKET.LST after the drain");
  return why;
}

int Verdict(const Outcome& r, const Options& o) {
  const auto why = Failures(r, o);
  for (const auto& reason : why) std::cout << "FAIL: " << reason << "\n";
  if (why.empty()) std::cout << "PASS\n";
  return why.empty() ? 0 : 1;
}

// Lines of the host log that hold text.
std::int64_t LogLinesWith(const fs::path& log, const std::string& text) {
  std::ifstream in(log, std::ios::binary);
  std::int64_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Counts what the run left against the truth file.
void Account(const Paths& p, Outcome& r) {
  r.fullWarnings = LogLinesWith(p.hostLog, "database or disk is full");
  r.ioWarnings = LogLinesWith(p.hostLog, "disk I/O error");
  const auto sent = killtest::ReadTruthFile(p.truth.string());
  const killtest::Kept kept{killtest::ReadStoredCalls(p.db.string()),
                            killtest::ReadEntryLines((p.work / "PACKET.ERR").string()),
                            killtest::ReadEntryLines((p.work / "PACKET.BAD").string())};
  r.tally = killtest::Count(sent, kept);
  r.lostLastBeforeKill = WriteLostRows(p, sent, r.tally, r.cycles.linesAtKills);
  r.fileFaults = killtest::RecordFileFaults(p.work.string());
  std::error_code missing;
  r.retryListBytes = fs::file_size(p.work / "PACKET.LST", missing);
  if (missing) r.retryListBytes = 0;
}

int RunAll(Options o) {
  const auto lives = Lives(o);
  if (o.lines == 0) o.lines = DefaultLines(o, lives);
  const Paths p = PrepareDirectory(o);
  std::cout << "dir " << p.dir.string() << std::endl;  // at once: a long run can be watched there
  e2e::Process sim(o.sim,
                   {"--listen", "tcp:127.0.0.1:0", "--generate", std::to_string(o.lines), "--seed", std::to_string(o.seed),
                    "--rate", Number(o.rate), "--truth", p.truth.string()},
                   p.simLog.string());
  const std::string line = LineOf(sim);
  Outcome r;
  const std::uint64_t faultSeed = o.seed ^ 0x9e3779b97f4a7c15ull;
  if (o.storeFault == StoreFault::kFull) {
    killtest::FullDisk full(p.db.string(), p.diskFull.string(), faultSeed);
    r.cycles = RunCycles(o, lives, p, sim, line);
    full.Stop();
    r.fullSpells = full.Spells();
    r.faultBroken = full.Broken();
  } else {
    killtest::StoreLocker locker(p.db.string(), faultSeed);
    r.cycles = RunCycles(o, lives, p, sim, line);
    locker.Stop();
    r.locks = locker.Locks();
  }
  r.drained = Drain(o, p, sim, line);
  sim.Signal(SIGTERM);
  if (const auto status = sim.Wait(30s); status != 0) {
    throw std::runtime_error("the simulator exited with " + std::to_string(status.value_or(-1)) + " (see sim.log)");
  }
  Account(p, r);
  PrintFigures(r, o);
  return Verdict(r, o);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  try {
    return RunAll(*options);
  } catch (const std::exception& e) {
    std::cerr << "centrala-kill-test: " << e.what() << "\n";
    return 2;
  }
}
