#include "cycle_driver.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>

#include "base/log.h"
#include "ingest/journal.h"

namespace killtest {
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

constexpr milliseconds kShortestLife{200};
constexpr milliseconds kLongestLife{2500};
// A host connects a moment after it starts, so the cycles take fewer lines than their lives' worth.
constexpr double kLinesBeyondLives = 1.05;
constexpr double kSecondsOfLinesToSpare = 2;
constexpr std::int64_t kLinesPerCycleWithoutRate = 120;
// The drain reads with a short wait: the module offers one queued call per quiet read, and the
// retry list built up by the cycles should not take minutes.
constexpr const char* kDrainWaitMs = "10";
constexpr int kDrainRuns = 5;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool SetOption(CycleOptions& o, const std::string& name, const std::string& value) {
  if (name == "--host") o.host = value;
  else if (name == "--sim") o.sim = value;
  else if (name == "--cycles") o.cycles = std::stoi(value);
  else if (name == "--lines") o.lines = std::stoll(value);
  else if (name == "--rate") o.rate = std::stod(value);
  else if (name == "--seed") o.seed = std::stoull(value);
  else if (name == "--dir") o.dir = value;
  else return false;
  return true;
}

std::int64_t DefaultLines(const CycleOptions& o, const std::vector<milliseconds>& lives) {
  if (o.rate <= 0) return std::min<std::int64_t>(kMostLines, kLinesPerCycleWithoutRate * o.cycles);
  double seconds = kSecondsOfLinesToSpare;
  for (const milliseconds life : lives) seconds += kLinesBeyondLives * std::chrono::duration<double>(life).count();
  return std::min<std::int64_t>(kMostLines, static_cast<std::int64_t>(seconds * o.rate) + 1);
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

// One host that ends by itself; false when it did not exit 0.
bool DrainOnce(const std::string& tool, const CycleOptions& o, const RunPaths& p, const std::string& line,
               milliseconds timeout) {
  Note(tool, p, "drain: the host runs until the line is quiet and the retry list empty");
  const e2e::Finished host =
      e2e::RunToEnd(o.host, HostArgs(line, p, {"--wait-ms", kDrainWaitMs, "--stop-after-idle", "3"}),
                    p.hostLog.string(), timeout);
  if (host.status == 0) return true;
  std::cerr << tool << ": the draining host exited with " << host.status << " (see host.log)\n";
  return false;
}

// Hosts that end by themselves, until the simulator has sent every line; with the simulator gone,
// one against a silent exchange empties the retry list.
bool Drain(const std::string& tool, const CycleOptions& o, const RunPaths& p, e2e::Process& sim,
           const std::string& line) {
  for (int run = 1; run <= kDrainRuns && Running(sim); ++run) {
    const std::int64_t left = o.lines - CountTruthRows(p.truth.string());
    const auto timeout = 120s + milliseconds(o.rate > 0 ? static_cast<std::int64_t>(2000.0 * left / o.rate) : 0);
    const bool ended = DrainOnce(tool, o, p, line, timeout);
    if (CountTruthRows(p.truth.string()) >= o.lines) return ended;
  }
  if (Running(sim)) return false;
  e2e::Process silent(o.sim, {"--listen", "tcp:127.0.0.1:0"}, p.simLog.string());
  const bool ended = DrainOnce(tool, o, p, LineOf(silent), 600s);
  silent.Signal(SIGTERM);
  silent.Wait(30s);
  return ended;
}

}  // namespace

CycleOptions::CycleOptions() : host(kDefaultHost), sim(kDefaultSim) {}

bool ReadOptions(int argc, char** argv, const std::string& tool, CycleOptions& o,
                 const std::function<bool(const std::string& name, const std::string& value)>& own) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    try {
      if (i + 1 >= argc || !(SetOption(o, name, argv[i + 1]) || own(name, argv[i + 1]))) {
        throw std::invalid_argument(name);
      }
    } catch (const std::logic_error&) {
      std::cerr << tool << ": bad option " << name << "\n";
      return false;
    }
  }
  return true;
}

bool CanRun(const CycleOptions& o) {
  return !(o.host.empty() || o.sim.empty() || o.cycles < 1 || o.rate < 0 || o.lines < 0 || o.lines > kMostLines);
}

std::vector<milliseconds> PlanLives(CycleOptions& o) {
  std::mt19937_64 random(o.seed);
  std::uniform_int_distribution<std::int64_t> life(kShortestLife.count(), kLongestLife.count());
  std::vector<milliseconds> lives;
  for (int n = 0; n < o.cycles; ++n) lives.emplace_back(life(random));
  if (o.lines == 0) o.lines = DefaultLines(o, lives);
  return lives;
}

fs::path MakeRunDirectory(const CycleOptions& o, const std::string& prefix) {
  if (!o.dir.empty()) {
    const fs::path dir = fs::absolute(o.dir);
    fs::create_directories(dir);
    return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

RunPaths ClearRunDirectory(const fs::path& dir) {
  RunPaths p{dir, dir / "work", dir / "work" / "centrala.db", dir / "truth.csv", dir / "host.log", dir / "sim.log"};
  for (const fs::path& old : {p.work, p.truth, p.hostLog, p.simLog, dir / "lost.txt"}) fs::remove_all(old);
  return p;
}

void Note(const std::string& tool, const RunPaths& p, const std::string& text) {
  std::ofstream(p.hostLog, std::ios::app) << tool << ": " << text << "\n";
}

std::unique_ptr<e2e::Process> StartSimulator(const CycleOptions& o, const RunPaths& p) {
  return std::make_unique<e2e::Process>(
      o.sim,
      std::vector<std::string>{"--listen", "tcp:127.0.0.1:0", "--generate", std::to_string(o.lines), "--seed",
                               std::to_string(o.seed), "--rate", Number(o.rate), "--truth", p.truth.string()},
      p.simLog.string());
}

std::string LineOf(e2e::Process& sim) {
  const std::string prefix = "listening ";
  const auto ready = sim.ReadLine(30s);
  if (!ready || ready->rfind(prefix, 0) != 0) throw std::runtime_error("the simulator did not start");
  return ready->substr(prefix.size());
}

std::vector<std::string> HostArgs(const std::string& line, const RunPaths& p, std::vector<std::string> extra) {
  std::vector<std::string> args = {"run", "--line", line, "--workdir", p.work.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> CycleHostArgs(const std::string& line, const RunPaths& p) {
  return HostArgs(line, p, {"--wait-ms", "100", "--busy-timeout-ms", "50"});
}

void RunCycles(const std::string& tool, const CycleOptions& o, const std::vector<milliseconds>& lives,
               e2e::Process& sim, const std::function<void(int n, milliseconds life)>& cycle) {
  for (int n = 1; n <= o.cycles; ++n) {
    if (!SimulatorHasLines(sim)) {
      std::cerr << tool << ": the simulator sent its last line before cycle " << n << "; give it more with --lines\n";
      break;
    }
    cycle(n, lives[static_cast<std::size_t>(n - 1)]);
    if (n % 10 == 0) std::cerr << tool << ": cycle " << n << " of " << o.cycles << "\n";
  }
}

RunEnd FinishRun(const std::string& tool, const CycleOptions& o, const RunPaths& p, e2e::Process& sim,
                 const std::string& line) {
  RunEnd end;
  end.drained = Drain(tool, o, p, sim, line);
  sim.Signal(SIGTERM);
  if (const auto status = sim.Wait(30s); status != 0) {
    throw std::runtime_error("the simulator exited with " + std::to_string(status.value_or(-1)) + " (see sim.log)");
  }
  end.sent = ReadTruthFile(p.truth.string());
  const Kept kept{ReadStoredCalls(p.db.string()), ReadEntryLines((p.work / "PACKET.ERR").string()),
                  ReadEntryLines((p.work / "PACKET.BAD").string()), ReadSetAsideRows(p.db.string())};
  end.tally = Count(end.sent, kept);
  end.fileFaults = RecordFileFaults(p.work.string());
  std::error_code missing;
  end.retryListBytes = fs::file_size(p.work / "PACKET.LST", missing);
  if (missing) end.retryListBytes = 0;
  return end;
}

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

double LostPer(const Tally& t, int events) {
  const auto lost = static_cast<double>(t.lost + t.badDateLost);
  return events > 0 ? lost / events : lost;
}

void PrintCallFigures(const Tally& t) {
  std::cout << "calls expected " << t.callsExpected << "\n"
            << "calls stored " << t.callsStored << "\n"
            << "calls given up " << t.callsGivenUp << "\n"
            << "lost " << t.lost << "\n";
}

void PrintBadDateFigures(const Tally& t) {
  std::cout << "bad-date expected " << t.badDateExpected << "\n"
            << "bad-date set aside " << t.badDateSetAside << "\n"
            << "bad-date lost " << t.badDateLost << "\n";
}

void PrintEndFigures(const RunEnd& end) {
  const Tally& t = end.tally;
  std::cout << "duplicates " << t.duplicates << "\n"
            << "bad-date duplicates " << t.badDateDuplicates << "\n"
            << "set-aside rows " << t.setAsideRows << " (of " << t.badDateSetAside + t.callsGivenUp
            << " entries; a kill while the store refused them loses some)\n"
            << "set-aside rows of no call set aside " << t.setAsideRowsUnknown << "\n"
            << "given up but never sent " << t.givenUpUnknown << "\n"
            << "record files whole " << (end.fileFaults.empty() ? "yes" : "no") << "\n"
            << "retry list empty " << (end.retryListBytes == 0 ? "yes" : "no") << "\n";
}

void AddEndFailures(const RunEnd& end, std::vector<std::string>& why) {
  if (end.tally.duplicates > 0) why.push_back("calls kept more than once");
  if (end.tally.badDateDuplicates > 0) why.push_back("bad-date lines set aside more than once");
  if (end.tally.setAsideRowsUnknown > 0) why.push_back("setaside_calls holds calls twice, or calls never set aside");
  if (end.tally.givenUpUnknown > 0) why.push_back("PACKET.ERR holds lines the simulator never sent as calls");
  if (!end.drained) why.push_back("the draining host did not end by itself");
  if (end.retryListBytes != 0) why.push_back("calls still wait in PACKET.LST after the drain");
}

int Verdict(const std::vector<std::string>& why) {
  for (const auto& reason : why) std::cout << "FAIL: " << reason << "\n";
  if (why.empty()) std::cout << "PASS\n";
  return why.empty() ? 0 : 1;
}

int ExitStatusOf(const std::string& tool, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << "\n";
    return 2;
  }
}

std::string JournalTail(const fs::path& work, const fs::path& scratch, std::size_t tailBytes) {
  const fs::path from = work / journal::kDirectory;
  fs::remove_all(scratch);
  if (!fs::is_directory(from)) return {};
  fs::create_directories(scratch);
  for (const auto& entry : fs::directory_iterator(from)) {
    std::uint64_t begin = 0;
    if (journal::ParseSegmentName(entry.path().filename().string(), begin)) {
      fs::copy_file(entry.path(), scratch / entry.path().filename());
    }
  }
  std::FILE* quiet = std::fopen("/dev/null", "w");
  logging::Log log(false, nullptr, quiet);
  std::string bytes;
  if (auto opened = journal::Journal::Open(scratch.string(), 0, 0, log)) {
    journal::Journal* j = opened->get();
    std::uint64_t position = j->Begin();
    if (j->End() - position > tailBytes) position = j->End() - tailBytes;
    unsigned char buffer[65536];
    while (const std::size_t count = j->Read(position, buffer, sizeof buffer, j->End())) {
      bytes.append(reinterpret_cast<const char*>(buffer), count);
    }
  }
  std::fclose(quiet);
  fs::remove_all(scratch);
  return bytes;
}

Unjournaled RowsNotJournaled(std::int64_t linesBefore, std::int64_t linesAt, const std::string& journalTail,
                             const std::vector<SentLine>& sent) {
  const std::int64_t last = std::min<std::int64_t>(linesAt, static_cast<std::int64_t>(sent.size()));
  std::int64_t durable = linesBefore;
  for (std::int64_t row = last; row > linesBefore; --row) {
    if (journalTail.find(sent[static_cast<std::size_t>(row - 1)].line + "\r\n") != std::string::npos) {
      durable = row;
      break;
    }
  }
  return {durable + 1, last};
}

}  // namespace killtest
