// What the throughput benchmarks share: their failure, the median of the pairs, the simulator's
// truth, and the scratch directory their runs go in.
#ifndef CENTRALA_BENCH_THROUGHPUT_RUN_H
#define CENTRALA_BENCH_THROUGHPUT_RUN_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace throughput {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
double Median(std::vector<double> values);

// Lines of the simulator's truth file whose expect is "stored": the calls the host should store.
std::int64_t CallsSent(const std::filesystem::path& truth);

// A fresh directory under dir, else TMPDIR, else /tmp, named after the benchmark.
std::filesystem::path MakeRoot(const std::string& dir, const std::string& name);

}  // namespace throughput

#endif
