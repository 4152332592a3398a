// Call lines as an exchange prints them over a working day, through the real exported Run, against
// the irreducible work of the same lines done by hand in the same run. The lines are a million: the
// simulator's generator's mix (mostly charged calls; calls without pulses, impossible dates, long
// lines, lines cut short, control bytes, lines that are no call record) with a garbage burst as
// every twentieth line. The host serves them in turn, 10,000 a run, so the lines, their branches
// and their texts change from one line to the next as they do on a real line, where the repeated
// line of call_path_bench.cpp keeps every branch and cache warm.
//
// By hand, per line: ReadByte per byte with the module's reception (control bytes and leading blanks
// dropped, 60 characters kept). A line cut short logs its text and looks at the size of the retry
// list, as the module's pass offers a queued call when no whole line came. A line whose column 20
// is not a space is dropped. Otherwise the fields are cut out and read as atoi reads them, the
// blanks trimmed, the date checked, the message formatted once with snprintf into a stack buffer and
// logged, then StoreCall for a charged call with a real start, or one entry appended and fsynced to
// PACKET.BAD for a charged call with an impossible one. ShouldStop after every line. The host reads
// no clock and keeps nothing.
//
// The record files are in a fresh directory on tmpfs (/dev/shm) when there is one, so that an fsync
// costs its system call rather than a wait for the disk; both sides make the same appends.
//
// Before anything is timed, both sides take the million lines once, and each must agree with the
// simulator's own reading of them (sim::ExpectationOf): as many calls stored, texts logged and
// entries set aside, and the same bytes of text. The program exits 1 when they do not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "callrecords/messages.h"
#include "callrecords/record_files.h"
#include "civil_time.h"
#include "fakes/counting_host.h"
#include "fakes/temp_dir.h"
#include "generator.h"
#include "module_run.h"
#include "random.h"

namespace {

namespace messages = callrecords::messages;

constexpr int kLines = 1000000;
constexpr int kGarbageEvery = 20;  // every twentieth line is a garbage burst
constexpr int kLinesPerRun = 10000;
constexpr std::uint64_t kSeed = 20250314;
constexpr std::size_t kLineLength = 60;
constexpr std::size_t kEntrySize = 66;  // a slot of the record files and CR LF

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "call_path_varied_bench: %s\n", what.c_str());
  std::exit(1);
}

// What the module must do with the million lines, by the simulator's reading of each.
struct Expected {
  int stored = 0;
  int logged = 0;
  int setAside = 0;
};

struct Lines {
  std::string bytes;  // every line and its CR LF
  Expected expected;
  sim::CivilTime now;
};

const Lines& VariedLines() {
  static const Lines lines = [] {
    Lines made;
    made.now = sim::LocalNow();
    const std::vector<sim::GeneratedLine> generated =
        sim::GenerateLines(kSeed, kLines - kLines / kGarbageEvery, made.now);
    sim::Random random(kSeed + 1);  // the bursts draw apart from the lines
    made.bytes.reserve(static_cast<std::size_t>(kLines) * 64);
    std::size_t next = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::string line =
          (i + 1) % kGarbageEvery == 0 ? sim::GarbageBurst(random) : generated[next++].bytes;
      made.bytes += line;
      made.bytes += "\r\n";
      switch (sim::ExpectationOf(line, made.now).expect) {
        case sim::Expect::kStored:
          ++made.expected.stored;
          ++made.expected.logged;
          break;
        case sim::Expect::kBadDate:
          ++made.expected.setAside;
          ++made.expected.logged;
          break;
        case sim::Expect::kNoPulses:
        case sim::Expect::kTooShort:
          ++made.expected.logged;
          break;
        case sim::Expect::kNotARecord:
          break;
      }
    }
    return made;
  }();
  return lines;
}

std::filesystem::path FilesParent() {
  std::error_code error;
  return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
}

// The numbers of the line as the exchange prints them, read as atoi reads the field alone.
int Number(const char* field, std::size_t width) {
  const char* c = field;
  const char* end = field + width;
  while (c < end && *c == ' ') ++c;
  bool negative = false;
  if (c < end && (*c == '+' || *c == '-')) negative = *c++ == '-';
  int value = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
  return negative ? -value : value;
}

bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

bool IsRealStart(int year, int month, int day, int hour, int minute) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

// The OLE date of a real start: days since 30 December 1899, the time of day as the fraction.
double OleDate(int year, int month, int day, int hour, int minute) {
  const long y = month <= 2 ? year - 1 : year;
  const long era = y / 400;
  const long yearOfEra = y - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long days = era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 693899;
  return static_cast<double>(days) + (hour * 60 + minute) / 1440.0;
}

// Whether the retry list holds a call to offer: one look at its size.
void LookAtRetryList() {
  struct stat status {};
  if (::stat(callrecords::kRetryList, &status) == 0 && status.st_size >= 64) Fail("the retry list is not empty");
}

void SetAside(const char* line) {
  unsigned char entry[kEntrySize] = {};
  std::memcpy(entry, line, kLineLength);
  entry[kEntrySize - 2] = '\r';
  entry[kEntrySize - 1] = '\n';
  const int file = ::open(callrecords::kBadDateFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (file < 0 || ::write(file, entry, sizeof entry) != static_cast<ssize_t>(sizeof entry) || ::fsync(file) != 0) {
    Fail("cannot append to the bad-date file");
  }
  ::close(file);
}

// The irreducible work of one line of the mix, on the same callbacks and files as the module's.
void HandLine(const HostContext& context, const sim::CivilTime& now) {
  char line[kLineLength];
  std::size_t stored = 0;
  for (;;) {
    unsigned char byte = 0;
    context.ReadByte(context.hostHandle, &byte);
    if (byte == '\r' || byte == '\n') {
      if (stored == 0) continue;
      break;
    }
    if (byte < 0x20 || (byte == ' ' && stored == 0)) continue;
    if (stored < sizeof line) line[stored++] = static_cast<char>(byte);
  }
  const COleDateTime when{};
  if (stored < kLineLength) {
    context.LogMessage(context.hostHandle, &when, messages::kShortLine);
    LookAtRetryList();
    return;
  }
  if (line[20] != ' ') return;

  const char* dialled = line + 29;
  std::size_t dialledLength = 25;
  while (dialledLength > 0 && IsBlank(*dialled)) ++dialled, --dialledLength;
  char dialledText[26];
  std::memcpy(dialledText, dialled, dialledLength);
  dialledText[dialledLength] = '\0';
  const char* extension = line + 55;
  std::size_t extensionLength = 4;
  while (extensionLength > 0 && IsBlank(*extension)) ++extension, --extensionLength;
  while (extensionLength > 0 && IsBlank(extension[extensionLength - 1])) --extensionLength;
  char extensionText[5];
  std::memcpy(extensionText, extension, extensionLength);
  extensionText[extensionLength] = '\0';

  const int month = Number(line, 2);
  const int day = Number(line + 2, 2);
  const int hour = Number(line + 4, 2);
  const int minute = Number(line + 6, 2);
  const int pulses = Number(line + 15, 4);
  const int year = month > now.month ? now.year - 1 : now.year;
  char text[256];
  if (!IsRealStart(year, month, day, hour, minute)) {
    if (pulses > 0) {
      char printed[9];
      std::memcpy(printed, line, 8);
      printed[8] = '\0';
      std::snprintf(text, sizeof text, messages::kReceivedWrongDate, printed, extensionText, dialledText, pulses);
      context.LogMessage(context.hostHandle, &when, text);
      SetAside(line);
    } else {
      std::snprintf(text, sizeof text, messages::kReceivedNoPulsesWrongDate, extensionText, dialledText);
      context.LogMessage(context.hostHandle, &when, text);
    }
    return;
  }
  if (pulses <= 0) {
    std::snprintf(text, sizeof text, messages::kReceivedNoPulses, extensionText, dialledText, day, month, year, hour,
                  minute);
    context.LogMessage(context.hostHandle, &when, text);
    return;
  }
  COleDateTime start{};
  start.m_dt = OleDate(year, month, day, hour, minute);
  COleDateTimeSpan duration{};
  duration.m_span = (Number(line + 9, 2) * 60 + Number(line + 11, 2)) / 86400.0;
  std::snprintf(text, sizeof text, messages::kReceived, extensionText, dialledText, pulses, day, month, year, hour,
                minute);
  context.LogMessage(context.hostHandle, &start, text);
  context.StoreCall(context.hostHandle, 105, &start, &start, &duration, extensionText, pulses, 0, 0, dialledText);
}

void ByHand(fakes::CountingHost& host) {
  const sim::CivilTime& now = VariedLines().now;
  while (host.context.ShouldStop(host.context.hostHandle) == 0) HandLine(host.context, now);
}

// One side over the million lines once, in a directory of its own; its counts must be the
// simulator's. Returns the bytes of text it logged, which the other side must match.
std::size_t CheckLinesTakeTheirPaths(const char* name, const std::function<void(fakes::CountingHost&)>& path) {
  const Lines& lines = VariedLines();
  const fakes::TempDir dir(FilesParent());
  fakes::CountingHost host(lines.bytes);
  host.StopAfterLines(kLines);
  path(host);
  std::error_code error;
  const auto setAside = std::filesystem::file_size(callrecords::kBadDateFile, error) / kEntrySize;
  if (host.stored != lines.expected.stored || host.logged != lines.expected.logged ||
      setAside != static_cast<std::uintmax_t>(lines.expected.setAside)) {
    Fail(std::string(name) + ": the lines do not take the paths they should (" + std::to_string(host.stored) +
         " stored, " + std::to_string(host.logged) + " logged, " + std::to_string(setAside) + " set aside; the " +
         "simulator's reading: " + std::to_string(lines.expected.stored) + ", " +
         std::to_string(lines.expected.logged) + ", " + std::to_string(lines.expected.setAside) + ")");
  }
  return host.textBytes;
}

bool CheckBothSides(const bench::RunFunction run) {
  const std::size_t byHand = CheckLinesTakeTheirPaths("by hand", ByHand);
  const std::size_t throughRun =
      CheckLinesTakeTheirPaths("Run", [run](fakes::CountingHost& host) { run(&host.context); });
  if (byHand != throughRun) {
    Fail("the two sides log texts of different lengths (" + std::to_string(byHand) + " bytes by hand, " +
         std::to_string(throughRun) + " through Run)");
  }
  return true;
}

const bench::RunFunction& CheckedRun() {
  static const bench::RunFunction run = bench::LoadRun();
  static const bool checked = CheckBothSides(run);
  benchmark::DoNotOptimize(checked);
  return run;
}

// Each side keeps one host for all its runs, so that run after run goes on through the million lines.
void CallPathVariedBaseline(benchmark::State& state) {
  CheckedRun();
  static fakes::CountingHost host(VariedLines().bytes);
  const fakes::TempDir dir(FilesParent());
  for (auto _ : state) {
    host.StopAfterLines(kLinesPerRun);
    ByHand(host);
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathVariedBaseline)->Unit(benchmark::kMillisecond);

void CallPathVariedThroughRun(benchmark::State& state) {
  const bench::RunFunction run = CheckedRun();
  static fakes::CountingHost host(VariedLines().bytes);
  const fakes::TempDir dir(FilesParent());
  for (auto _ : state) {
    host.StopAfterLines(kLinesPerRun);
    run(&host.context);
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(CallPathVariedThroughRun)->Unit(benchmark::kMillisecond);

}  // namespace
