// What the throughput benchmarks share: their failure, the median of the pairs, the simulator's
// truth, and the scratch directory their runs go in.
#ifndef CENTRALA_BENCH_THROUGHPUT_RUN_H
#define CENTRALA_BENCH_THROUGHPUT_RUN_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace throughput {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;

// What both throughput benchmarks take on their command line.
struct Options {
  std::string host = CENTRALA_HOST_BINARY;
  std::string sim = CENTRALA_SIM_BINARY;
  int calls = 20000;  // lines the simulator sends, rows the baseline inserts
  int pairs = 3;
  unsigned long long seed = 1;
  std::string dir;  // where the runs' directories go; empty: TMPDIR or /tmp
  bool chargedOnly = false;
};

// [--host PATH] [--sim PATH] [--calls N] [--pairs P] [--seed S] [--dir DIR] [--charged-only]; on a
// mistake, program's usage on standard error and nothing.
std::optional<Options> ParseOptions(int argc, char** argv, const char* program);

double Seconds(Clock::duration d);
double Median(std::vector<double> values);

// The figures of a run of pairs, one per line: the medians, and the ratio as the median of the
// pairs' own ratios (a pair's two runs follow each other, so a load on the machine that comes and
// goes weighs on both of them), with the ratio of the medians beside it.
void PrintFigures(int calls, const std::vector<double>& baseline, const std::vector<double>& host);

// Lines of the simulator's truth file whose expect is "stored": the calls the host should store.
std::int64_t CallsSent(const std::filesystem::path& truth);

// Calls set aside for their date (expect "bad-date") per call stored, in a truth file.
double SetAsidesPerCall(const std::filesystem::path& truth);

// The module's work for a call set aside in PACKET.BAD, which no insert does: one 64-byte record
// appended and fsynced. The baseline does it in the proportion of the host's input, so both do the
// same durable work. Owe() after every row does as many as are due.
class SetAsides {
 public:
  SetAsides(const std::filesystem::path& file, double perRow);
  ~SetAsides();
  SetAsides(const SetAsides&) = delete;
  SetAsides& operator=(const SetAsides&) = delete;
  // One row's share; the records appended for it (each written and fsynced), 0 or more.
  int Owe();

 private:
  int fd_ = -1;
  double perRow_;
  double owed_ = 0;
};

// What the simulator sends, as its options: lines generated from seed (a site's mix), or, when
// chargedOnly, lines charged calls with valid dates, written to dir/calls.txt.
std::vector<std::string> SimulatorSource(const std::filesystem::path& dir, int lines, unsigned long long seed,
                                         bool chargedOnly);

// The simulator started with source (its --generate or --calls options) and the host run against
// it with hostArgs after the line, in dir: seconds from the host's spawn to its exit, which comes
// once the line is quiet and nothing waits in the retry list. The truth goes to dir/truth.csv.
double TimeHostRun(const std::string& sim, const std::vector<std::string>& source, const std::string& host,
                   const std::vector<std::string>& hostArgs, const std::filesystem::path& dir);

// A fresh directory under dir, else TMPDIR, else /tmp, named after the benchmark.
std::filesystem::path MakeRoot(const std::string& dir, const std::string& name);

}  // namespace throughput

#endif
