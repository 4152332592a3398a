#include "throughput_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "process.h"

namespace throughput {

namespace {

bool SetOption(Options& o, const std::string& name, const std::string& value) {
  if (name == "--host") o.host = value;
  else if (name == "--sim") o.sim = value;
  else if (name == "--calls") o.calls = std::stoi(value);
  else if (name == "--pairs") o.pairs = std::stoi(value);
  else if (name == "--seed") o.seed = std::stoull(value);
  else if (name == "--dir") o.dir = value;
  else return false;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, const char* program) {
  Options o;
  bool good = true;
  for (int i = 1; i < argc && good; i += 2) {
    if (std::string(argv[i]) == "--charged-only") {
      o.chargedOnly = true;
      --i;  // a flag: no value follows
      continue;
    }
    try {
      good = i + 1 < argc && SetOption(o, argv[i], argv[i + 1]);
    } catch (const std::logic_error&) {
      good = false;
    }
  }
  if (good && o.calls >= 1 && o.pairs >= 1) return o;
  std::cerr << "usage: " << program
            << " [--host PATH] [--sim PATH] [--calls N] [--pairs P] [--seed S] [--dir DIR] [--charged-only]\n";
  return std::nullopt;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintFigures(int calls, const std::vector<double>& baseline, const std::vector<double>& host) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < baseline.size() && i < host.size(); ++i) ratios.push_back(host[i] / baseline[i]);
  std::printf("calls per run %d\npairs %zu\nbaseline inserts/s %.0f\nhost calls/s %.0f\nratio %.2f\n"
              "ratio of the medians %.2f\n",
              calls, ratios.size(), Median(baseline), Median(host), Median(ratios), Median(host) / Median(baseline));
}

double SetAsidesPerCall(const std::filesystem::path& truth) {
  std::ifstream in(truth, std::ios::binary);
  double stored = 0;
  double setAside = 0;
  for (std::string row; std::getline(in, row);) {
    stored += row.ends_with(",stored") ? 1 : 0;
    setAside += row.ends_with(",bad-date") ? 1 : 0;
  }
  return stored > 0 ? setAside / stored : 0;
}

SetAsides::SetAsides(const std::filesystem::path& file, double perRow) : perRow_(perRow) {
  if (perRow_ <= 0) return;
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd_ < 0) throw Failure(file.string() + ": " + std::strerror(errno));
}

SetAsides::~SetAsides() {
  if (fd_ >= 0) ::close(fd_);
}

int SetAsides::Owe() {
  owed_ += perRow_;
  int appended = 0;
  for (; owed_ >= 1; owed_ -= 1) {
    const char record[64] = {};
    if (::write(fd_, record, sizeof record) != static_cast<ssize_t>(sizeof record) || ::fsync(fd_) != 0) {
      throw Failure(std::string("a set-aside record: ") + std::strerror(errno));
    }
    ++appended;
  }
  return appended;
}

std::int64_t CallsSent(const std::filesystem::path& truth) {
  std::ifstream in(truth, std::ios::binary);
  std::int64_t calls = 0;
  for (std::string row; std::getline(in, row);) calls += row.ends_with(",stored") ? 1 : 0;
  return calls;
}

std::vector<std::string> SimulatorSource(const std::filesystem::path& dir, int lines, unsigned long long seed,
                                         bool chargedOnly) {
  if (!chargedOnly) return {"--generate", std::to_string(lines), "--seed", std::to_string(seed)};
  // Each its own call: 60 columns and CR LF.
  std::ofstream out(dir / "calls.txt", std::ios::binary);
  for (int i = 0; i < lines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "11%02d%02d%02d 0230  %04d  T01     09155%05d                %4d \r\n",
                  i % 28 + 1, i % 24, i % 60, i % 50 + 1, i % 100000, 200 + i % 300);
    out << line;
  }
  return {"--calls", (dir / "calls.txt").string()};
}

double TimeHostRun(const std::string& sim, const std::vector<std::string>& source, const std::string& host,
                   const std::vector<std::string>& hostArgs, const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  std::filesystem::create_directories(dir);
  std::vector<std::string> simArgs = {"--listen", "tcp:127.0.0.1:0", "--rate", "0", "--truth", (dir / "truth.csv").string()};
  simArgs.insert(simArgs.end(), source.begin(), source.end());
  e2e::Process simulator(sim, simArgs, (dir / "sim.log").string());
  const auto ready = simulator.ReadLine(30s);
  if (!ready || ready->rfind("listening ", 0) != 0) throw Failure("the simulator did not start; see " + dir.string());
  std::vector<std::string> args = {"run", "--line", ready->substr(10), "--workdir", (dir / "work").string(),
                                   "--wait-ms", "50", "--stop-after-idle", "0"};
  args.insert(args.end(), hostArgs.begin(), hostArgs.end());
  const auto started = Clock::now();
  const e2e::Finished run = e2e::RunToEnd(host, args, (dir / "host.log").string(), 600s);
  const double seconds = Seconds(Clock::now() - started);
  if (run.status != 0) throw Failure("the host exited with " + std::to_string(run.status) + "; see " + dir.string());
  simulator.Signal(SIGTERM);
  simulator.Wait(30s);
  return seconds;
}

std::filesystem::path MakeRoot(const std::string& dir, const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path parent =
      !dir.empty() ? std::filesystem::path(dir) : std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  std::string pattern = (std::filesystem::absolute(parent) / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a directory in " + parent.string());
  return pattern;
}

}  // namespace throughput
