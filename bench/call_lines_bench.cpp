// Call lines per second through reception and parsing, against the baseline of reading the same
// bytes through the same ReadByte callback and copying them; and the cost of a take from the retry
// list as the list grows (every take rewrites the rest of the list).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "callrecords/parsing.h"
#include "callrecords/reception.h"
#include "callrecords/record_files.h"

namespace {

struct Line {
  std::string bytes;
  std::size_t at = 0;
};

const std::string kCallLine =
    "03141025 0230  0003  T01     0915551234                201 \r\n";

std::int32_t ReadByte(void* handle, unsigned char* byte) {
  auto& line = *static_cast<Line*>(handle);
  if (line.at == line.bytes.size()) line.at = 0;
  *byte = static_cast<unsigned char>(line.bytes[line.at++]);
  return 0;
}

std::int32_t LogMessage(void*, const COleDateTime*, const char*) { return 0; }

HostContext Context(Line& line) {
  HostContext context{};
  context.hostHandle = &line;
  context.ReadByte = ReadByte;
  context.LogMessage = LogMessage;
  return context;
}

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
