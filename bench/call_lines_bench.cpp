// Call lines per second through reception and parsing, against the baseline of reading the same
// bytes through the same ReadByte callback and copying them; and the cost of a take from the retry
// list as the list grows (every take rewrites the rest of the list).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "callrecords/parsing.h"
#include "callrecords/reception.h"
#include "callrecords/record_files.h"
#include "fakes/call_line.h"
#include "fakes/fake_host.h"

namespace {

// One call line, read over and over through the fake host's ReadByte.
struct Line {
  explicit Line(std::string text) : bytes(std::move(text)) {
    host.recordReads = false;
    host.readSource = [this](unsigned char& byte) {
      if (at == bytes.size()) at = 0;
      byte = static_cast<unsigned char>(bytes[at++]);
      return CENTRALA_READ_BYTE;
    };
  }
  std::string bytes;
  std::size_t at = 0;
  fakes::FakeHost host;
};

const std::string kCallLine = fakes::CallLine() + "\r\n";

const HostContext& Context(Line& line) { return line.host.context; }

void CopyBaseline(benchmark::State& state) {
  Line line{kCallLine};
  const HostContext context = Context(line);
  char copy[64];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCallLine.size(); ++i) {
      unsigned char byte;
      context.ReadByte(context.hostHandle, &byte);
      copy[i % sizeof copy] = static_cast<char>(byte);
    }
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CopyBaseline);

void ReceiveAndParse(benchmark::State& state) {
  Line line{kCallLine};
  const HostContext context = Context(line);
  COleDateTime now;
  now.SetDateTime(2025, 3, 15, 12, 0, 0);
  callrecords::CallRecordBuffer buffer;
  callrecords::ParsedCall call;
  for (auto _ : state) {
    callrecords::ReceiveRecord(context, buffer);
    callrecords::ParseCallRecord(buffer, now, call);
    benchmark::DoNotOptimize(call);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReceiveAndParse);

void TakeFromList(benchmark::State& state) {
  char pattern[] = "/tmp/centrala-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
    state.SkipWithError("no temporary directory");
    return;
  }
  callrecords::CallRecordBuffer slot{};
  std::memset(slot.line, 'x', sizeof slot.line);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove("PACKET.LST");
    for (int i = 0; i < state.range(0); ++i) callrecords::QueueRecord(slot);
    state.ResumeTiming();
    callrecords::TakeQueuedRecord(slot);
  }
  std::filesystem::remove_all(pattern);
}
BENCHMARK(TakeFromList)->Arg(1)->Arg(100)->Arg(1000)->Iterations(20);

}  // namespace
