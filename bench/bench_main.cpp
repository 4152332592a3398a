// centrala-bench's main: Google Benchmark's own, except that the repetitions of all benchmarks run
// interleaved in random order unless the command line or BENCHMARK_ENABLE_RANDOM_INTERLEAVING says
// otherwise. Without it every repetition of one side of a pair runs before the other side's, so a
// load that comes or goes in between (a busy disk, another job) weighs on one side alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kInterleavingFlag = "--benchmark_enable_random_interleaving";

bool InterleavingChosen(int argc, char** argv) {
  if (std::getenv("BENCHMARK_ENABLE_RANDOM_INTERLEAVING") != nullptr) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kInterleavingFlag)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  if (!InterleavingChosen(argc, argv)) args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
