// A flood on the line: 50 MB of seeded random bytes replayed through centrala run, with real call
// lines among them. The log stays small (one kind past its first lines a minute is told as a
// count), PACKET.BAD stays within --bad-max, and every real call is logged and stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;

constexpr std::size_t kFloodBytes = 50'000'000;
constexpr int kRealCalls = 200;
// The log of such a flood was 9 MB before it was held back (one line per line too short); held
// back, what remains is the calls' own texts, a few lines of each kind a minute and the counts.
constexpr std::size_t kLogMax = 1 << 20;
constexpr std::size_t kBadEntry = 66;  // a slot and CR LF

// The random bytes with real call line i after every kFloodBytes / kRealCalls of them, each after
// a line end so that it starts a line of its own.
std::string Flood() {
  std::mt19937_64 random(20260301);
  std::string bytes;
  bytes.reserve(kFloodBytes + kRealCalls * 64);
  const std::size_t between = kFloodBytes / kRealCalls;
  for (int i = 0; i < kRealCalls; ++i) {
    for (std::size_t n = 0; n < between; n += 8) {
      const std::uint64_t word = random();
      bytes.append(reinterpret_cast<const char*>(&word), 8);
    }
    bytes += "\r\n" + CallLine(i);
  }
  return bytes;
}

// The number before words in the closing summary ("158461 too short"); -1 when it is not there.
long long Counted(const std::string& log, const std::string& words) {
  std::smatch match;
  if (!std::regex_search(log, match, std::regex("stopped: .*[ ,](\\d+) " + words))) return -1;
  return std::stoll(match[1]);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct FloodCase {
  const char* name;
  const char* badMax;   // --bad-max
  std::size_t bound;    // 0: none
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class FloodTest : public testing::TestWithParam<FloodCase> {};

TEST_P(FloodTest, KeepsTheLogAndPacketBadBoundedAndEveryRealCall) {
  const FloodCase& c = GetParam();
  fakes::TempDir dir;
  fakes::WriteFile("flood.bin", Flood());
  const Finished run = RunToEnd(kHost,
                                {"run", "--line", "file:flood.bin", "--workdir", "work", "--wait-ms", "50",
                                 "--stop-after-idle", "0", "--bad-max", c.badMax, "--log-file", "run.log"},
                                "host.log", std::chrono::minutes(3));
  const std::string log = fakes::ReadFile("run.log");
  ASSERT_EQ(run.status, 0) << fakes::ReadFile("host.log");

  EXPECT_LE(log.size(), kLogMax);
  // Nothing held back is lost from the count: the lines too short written, and those told.
  const std::string tooShort = "Primljeni su podaci premale dužine";
  long long told = 0;
  const std::regex more("(\\d+) more like this: " + tooShort);
  for (auto at = std::sregex_iterator(log.begin(), log.end(), more); at != std::sregex_iterator(); ++at) {
    told += std::stoll((*at)[1]);
  }
  std::size_t shownWhole = 0;
  for (std::size_t at = log.find(tooShort); at != std::string::npos; at = log.find(tooShort, at + 1)) {
    if (log.compare(at - 6, 6, "this: ") != 0) ++shownWhole;
  }
  EXPECT_GT(told, 0);
  EXPECT_EQ(static_cast<long long>(shownWhole) + told, Counted(log, "too short"));

  // Every real call: its message in the log and its row in the database.
  std::set<std::string> stored;
  for (const store::CallRow& row : StoredCalls("work/centrala.db")) stored.insert(row.dialledNumber);
  for (int i = 0; i < kRealCalls; ++i) {
    const store::CallRow want = ExpectedRow(i);
    EXPECT_EQ(stored.count(want.dialledNumber), 1u) << "call " << i;
    EXPECT_NE(log.find("Primljeno je - Razgovor sa broja " + want.extension + ", pozvano " + want.dialledNumber),
              std::string::npos)
        << "call " << i;
  }

  // Each charged call with an impossible date is in PACKET.BAD or, past its bound, in the log.
  const std::size_t bad = fakes::FileExists("work/PACKET.BAD") ? fakes::ReadFile("work/PACKET.BAD").size() : 0;
  EXPECT_EQ(bad % kBadEntry, 0u);
  const long long wrongDate = Counted(log, "with a wrong date");
  ASSERT_GT(wrongDate, 0) << "the flood must hold calls with impossible dates";
  const std::size_t inLogOnly = Occurrences(log, "Poziv nije zapisan u datoteku PACKET.BAD, podaci poziva: <");
  EXPECT_EQ(static_cast<long long>(bad / kBadEntry + inLogOnly), wrongDate);
  const std::size_t toldFull = Occurrences(log, "Datoteka PACKET.BAD dosegla je najveću dopuštenu veličinu");
  if (c.bound == 0) {
    EXPECT_EQ(inLogOnly, 0u);
    EXPECT_EQ(toldFull, 0u);
  } else {
    EXPECT_LE(bad, c.bound);
    EXPECT_GT(bad + kBadEntry, c.bound) << "filled up to its bound";
    EXPECT_GT(inLogOnly, 0u);
    EXPECT_GE(toldFull, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, FloodTest,
                         testing::Values(FloodCase{"PacketBadBoundedAtOneKibibyte", "1K", 1024},
                                         FloodCase{"PacketBadUnbounded", "0", 0}),
                         [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
