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
#include <string>
#include <string_view>

#include "host/host_context.h"

namespace {

constexpr int kLinesPerRun = 10000;

// 60 characters and CR LF: 14 March 10:25, 2:30 long, 3 pulses, 0915551234 from 201.
const std::string kCallLine = [] {
  std::string line(60, ' ');
  line.replace(0, 8, "03141025");
  line.replace(9, 4, "0230");
  line.replace(15, 4, "0003");
  line.replace(21, 3, "T01");
  line.replace(29, 10, "0915551234");
  line.replace(55, 3, "201");
  return line + "\r\n";
}();

struct BenchHost {
  std::string_view line = kCallLine;
  std::size_t at = 0;
  int linesLeft = 0;          // ShouldStop answers 1 once this many lines have been read
  int stored = 0;             // StoreCall calls
  int logged = 0;             // LogMessage calls
  int charged = 0;            // of them, the message of a charged call
  std::size_t textBytes = 0;  // what LogMessage read
};

BenchHost& Of(void* handle) { return *static_cast<BenchHost*>(handle); }

std::int32_t ReadByte(void* handle, unsigned char* byte) {
  BenchHost& host = Of(handle);
  *byte = static_cast<unsigned char>(host.line[host.at]);
  if (++host.at == host.line.size()) host.at = 0;
  if (*byte == '\r') --host.linesLeft;  // the line is complete
  return CENTRALA_READ_BYTE;
}

std::int32_t ShouldStop(void* handle) { return Of(handle).linesLeft <= 0 ? 1 : 0; }

std::int32_t StoreCall(void* handle, std::int32_t, const COleDateTime*, const COleDateTime*, const COleDateTimeSpan*,
                       const char*, std::int32_t, std::int32_t, std::int32_t, const char*) {
  ++Of(handle).stored;
  return 0;
}

std::int32_t LogMessage(void* handle, const COleDateTime*, const char* text) {
  BenchHost& host = Of(handle);
  ++host.logged;
  host.textBytes += std::strlen(text);
  if (std::strncmp(text, "Primljeno je - Razgovor sa broja 201,", 37) == 0) ++host.charged;
  return 0;
}

HostContext Context(BenchHost& host) {
  HostContext context{};
  context.hostHandle = &host;
  context.ReadByte = ReadByte;
  context.ShouldStop = ShouldStop;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
  return context;
}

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
  context.ShouldStop(context.hostHandle);
}

bool gInputChecked = false;

// One run of the module over the line: every line must be logged as a charged call and stored.
void CheckInputTakesTheStoredPath(RunFunction run) {
  BenchHost host;
  host.linesLeft = 100;
  HostContext context = Context(host);
  run(&context);
  if (host.stored != 100 || host.logged != 100 || host.charged != 100) {
    std::fprintf(stderr,
                 "call_path_bench: the test line does not take the stored path (100 lines: %d stored, %d logged, "
                 "%d as charged calls)\n",
                 host.stored, host.logged, host.charged);
    std::exit(1);
  }
  gInputChecked = true;
}

void CallPathBaseline(benchmark::State& state) {
  BenchHost host;
  const HostContext context = Context(host);
  for (auto _ : state) {
    for (int i = 0; i < kLinesPerRun; ++i) HandLine(context);
  }
  benchmark::DoNotOptimize(host.textBytes);
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathBaseline)->Unit(benchmark::kMillisecond);

void CallPathThroughRun(benchmark::State& state) {
  static const RunFunction run = LoadRun();
  if (!gInputChecked) CheckInputTakesTheStoredPath(run);
  BenchHost host;
  HostContext context = Context(host);
  for (auto _ : state) {
    host.linesLeft = kLinesPerRun;
    run(&context);
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathThroughRun)->Unit(benchmark::kMillisecond);

}  // namespace
