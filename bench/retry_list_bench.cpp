// The retry list against the plain file operations it cannot do without, in the same run and on
// the same disk:
// - one take of the front slot with 1k, 10k and 100k slots waiting, against: read the front slot,
//   copy the rest in large blocks, fsync, rename over the list, fsync the directory;
// - a drain of 3,000 queued calls through the real exported Run (a quiet line, a store that takes
//   every call), against a plain loop doing those same file operations for each call.
// Before timing, each checks that its input takes the path it claims: a take leaves one slot
// fewer, and the drain stores all 3,000 calls as calls sent again. The program exits 1 otherwise.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "callrecords/record_files.h"
#include "fakes/call_line.h"
#include "fakes/counting_host.h"
#include "fakes/temp_dir.h"

namespace {

constexpr std::size_t kSlotSize = sizeof(callrecords::CallRecordBuffer);
constexpr int kDrainCalls = 3000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "retry_list_bench: %s\n", what.c_str());
  std::exit(1);
}

// count slots of a queued call sent once before.
std::string ListOf(int count) {
  const std::string slot = fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(), 1));
  std::string list;
  list.reserve(slot.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) list += slot;
  return list;
}

void WriteList(const std::string& bytes) { fakes::WriteFile(callrecords::kRetryList, bytes); }

std::uintmax_t ListSize() { return std::filesystem::file_size(callrecords::kRetryList); }

void FlushDirectory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

// The take's irreducible work: the front slot out, the rest in 64 KiB blocks into the temporary
// list, fsync, rename over the list, fsync of the directory.
bool PlainTake(std::vector<unsigned char>& block) {
  const int list = ::open(callrecords::kRetryList, O_RDONLY | O_CLOEXEC);
  if (list < 0) return false;
  unsigned char front[kSlotSize];
  if (::read(list, front, sizeof front) != static_cast<ssize_t>(sizeof front)) {
    ::close(list);
    return false;
  }
  const int temporary = ::open(callrecords::kTemporaryList, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (ssize_t got; (got = ::read(list, block.data(), block.size())) > 0;) {
    if (::write(temporary, block.data(), static_cast<std::size_t>(got)) != got) Fail("write failed");
  }
  ::fsync(temporary);
  ::close(temporary);
  ::close(list);
  ::rename(callrecords::kTemporaryList, callrecords::kRetryList);
  FlushDirectory();
  return true;
}

// Each take in its own fresh directory, with the list written afresh outside the timing.
template <typename Take>
void TimeTakes(benchmark::State& state, Take take) {
  const fakes::TempDir dir;
  const std::string list = ListOf(static_cast<int>(state.range(0)));
  WriteList(list);
  take();
  if (ListSize() != list.size() - kSlotSize) Fail("a take did not leave one slot fewer");
  for (auto _ : state) {
    state.PauseTiming();
    WriteList(list);
    state.ResumeTiming();
    take();
  }
}

void TakeBaseline(benchmark::State& state) {
  std::vector<unsigned char> block(1024 * kSlotSize);
  TimeTakes(state, [&] { PlainTake(block); });
}
BENCHMARK(TakeBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void TakeQueuedRecord(benchmark::State& state) {
  TimeTakes(state, [] {
    callrecords::CallRecordBuffer buffer{};
    callrecords::TakeQueuedRecord(buffer);
  });
}
BENCHMARK(TakeQueuedRecord)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

using RunFunction = std::int32_t (*)(HostContext*);

RunFunction LoadRun() {
  void* module = ::dlopen(CENTRALA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail(::dlerror());
  return reinterpret_cast<RunFunction>(::dlsym(module, "Run"));
}

void DrainBaseline(benchmark::State& state) {
  const fakes::TempDir dir;
  const std::string list = ListOf(kDrainCalls);
  std::vector<unsigned char> block(1024 * kSlotSize);
  for (auto _ : state) {
    state.PauseTiming();
    WriteList(list);
    state.ResumeTiming();
    int taken = 0;
    while (PlainTake(block)) ++taken;
    if (taken != kDrainCalls) Fail("the plain drain took " + std::to_string(taken) + " calls");
  }
  state.SetItemsProcessed(state.iterations() * kDrainCalls);
}
BENCHMARK(DrainBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void DrainThroughRun(benchmark::State& state) {
  static const RunFunction run = LoadRun();
  const fakes::TempDir dir;
  const std::string list = ListOf(kDrainCalls);
  for (auto _ : state) {
    state.PauseTiming();
    WriteList(list);
    fakes::CountingHost host("");  // a quiet line: every pass offers one queued call
    host.StopAfterStores(kDrainCalls);
    state.ResumeTiming();
    run(&host.context);
    state.PauseTiming();
    if (host.stored != kDrainCalls || ListSize() != 0 || host.firstText.rfind("Ponovo se ", 0) != 0) {
      Fail("the drain stored " + std::to_string(host.stored) + " of " + std::to_string(kDrainCalls) +
           " calls, the first logged as \"" + host.firstText + "\"");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDrainCalls);
}
BENCHMARK(DrainThroughRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
