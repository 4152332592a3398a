// Call lines through the real exported Run, against the irreducible work of the same lines done by
// hand in the same run: ReadByte per byte, the fields cut out, the message formatted once with
// snprintf into a stack buffer, LogMessage, StoreCall and ShouldStop. The host reads no clock and
// keeps nothing; LogMessage only reads the text.
//
// Before anything is timed, one pass checks that the line takes the path the figures claim: every
// line is received whole, logged as a charged call and stored. The program exits 1 when it does not.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "fakes/call_line.h"
#include "fakes/counting_host.h"
#include "host/host_context.h"

namespace {

constexpr int kLinesPerRun = 10000;
constexpr const char* kChargedCall = "Primljeno je - Razgovor sa broja ";

// 60 characters and CR LF: a charged call of 3 pulses.
const std::string kCallLine = fakes::CallLine() + "\r\n";

using RunFunction = std::int32_t (*)(HostContext*);

RunFunction LoadRun() {
  void* module = ::dlopen(CENTRALA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "call_path_bench: %s\n", ::dlerror());
    std::exit(1);
  }
  return reinterpret_cast<RunFunction>(::dlsym(module, "Run"));
}

// The fields as the exchange prints them, read the simplest way.
int Number(const char* field, std::size_t width) {
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (field[i] >= '0' && field[i] <= '9') value = value * 10 + (field[i] - '0');
  }
  return value;
}

// The irreducible work of one line, on the same callbacks.
void HandLine(const HostContext& context) {
  char line[60];
  std::size_t stored = 0;
  for (;;) {
    unsigned char byte = 0;
    context.ReadByte(context.hostHandle, &byte);
    if (byte == '\r' || byte == '\n') {
      if (stored == 0) continue;
      break;
    }
    if (stored < sizeof line) line[stored++] = static_cast<char>(byte);
  }
  char dialled[26];
  std::memcpy(dialled, line + 29, 25);
  dialled[25] = '\0';
  char extension[5];
  std::memcpy(extension, line + 55, 4);
  extension[4] = '\0';
  const int pulses = Number(line + 15, 4);
  COleDateTime start{};
  start.m_dt = 45730.0 + Number(line + 4, 2) / 24.0 + Number(line + 6, 2) / 1440.0;
  COleDateTimeSpan duration{};
  duration.m_span = (Number(line + 9, 2) * 60 + Number(line + 11, 2)) / 86400.0;
  char text[256];
  std::snprintf(text, sizeof text, "Primljeno je - Razgovor sa broja %s, pozvano %s, impulsi %d, početak %02d.%02d.%04d. %02d:%02d",
                extension, dialled, pulses, Number(line + 2, 2), Number(line, 2), 2025, Number(line + 4, 2),
                Number(line + 6, 2));
  context.LogMessage(context.hostHandle, &start, text);
  context.StoreCall(context.hostHandle, 105, &start, &start, &duration, extension, pulses, 0, 0, dialled);
}

// Both paths over 100 lines: each must log every line as a charged call and store it, or the
// figures would time another path.
void CheckInputTakesTheStoredPath(const char* name, const std::function<void(fakes::CountingHost&)>& path) {
  fakes::CountingHost host(kCallLine);
  host.StopAfterLines(100);
  path(host);
  if (host.stored != 100 || host.logged != 100 || host.firstText.rfind(kChargedCall, 0) != 0) {
    std::fprintf(stderr, "call_path_bench: %s: the test line does not take the stored path (100 lines: %d stored, "
                         "%d logged, the first as \"%s\")\n",
                 name, host.stored, host.logged, host.firstText.c_str());
    std::exit(1);
  }
}

void ByHand(fakes::CountingHost& host) {
  while (host.context.ShouldStop(host.context.hostHandle) == 0) HandLine(host.context);
}

void CallPathBaseline(benchmark::State& state) {
  static const bool checked = (CheckInputTakesTheStoredPath("by hand", ByHand), true);
  fakes::CountingHost host(kCallLine);
  for (auto _ : state) {
    host.StopAfterLines(kLinesPerRun);
    ByHand(host);
  }
  benchmark::DoNotOptimize(checked);
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathBaseline)->Unit(benchmark::kMillisecond);

void CallPathThroughRun(benchmark::State& state) {
  static const RunFunction run = LoadRun();
  static const bool checked =
      (CheckInputTakesTheStoredPath("Run", [](fakes::CountingHost& host) { run(&host.context); }), true);
  fakes::CountingHost host(kCallLine);
  for (auto _ : state) {
    host.StopAfterLines(kLinesPerRun);
    run(&host.context);
  }
  benchmark::DoNotOptimize(checked);
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathThroughRun)->Unit(benchmark::kMillisecond);

}  // namespace
