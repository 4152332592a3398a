// Generated lines: reproducible, a realistic mix with every kind among them, and each one read by the
// module's rules as it was made to be read.
#include "generator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "call_source.h"
#include "truth.h"

namespace sim {
namespace {

// Checks the generator and the formats around it. GenerateLines makes lines from a seed, a count
// and a clock, and keeps beside the bytes what each line was meant to say. The tests read those
// bytes back through ExpectationOf, so the writing and the reading of columns are held against
// each other. The rest covers garbage bursts, the splitting of a calls file and the rows of the
// truth file.
constexpr CivilTime kNow{2026, 12, 22, 16, 5, 30};

std::vector<std::string> Bytes(const std::vector<GeneratedLine>& lines) {
  std::vector<std::string> bytes;
  for (const GeneratedLine& line : lines) bytes.push_back(line.bytes);
  return bytes;
}

TEST(GeneratedLines, AreTheSameForTheSameSeedAndDifferForAnother) {
  EXPECT_EQ(Bytes(GenerateLines(42, 500, kNow)), Bytes(GenerateLines(42, 500, kNow)));
  EXPECT_NE(Bytes(GenerateLines(42, 500, kNow)), Bytes(GenerateLines(43, 500, kNow)));
  EXPECT_TRUE(GenerateLines(42, 0, kNow).empty());
}

TEST(GeneratedLines, HoldEveryKindAndMostlyChargedCalls) {
  std::map<Expect, int> expects;
  std::set<Shape> shapes;
  const std::vector<GeneratedLine> lines = GenerateLines(7, 3000, kNow);
  for (const GeneratedLine& line : lines) {
    ++expects[ExpectationOf(line.bytes, kNow).expect];
    shapes.insert(line.shape);
  }
  // One for each outcome: stored, too short, not a record, bad date and no pulses. Checked before
  // the map is indexed below, since indexing a missing key would add it.
  EXPECT_EQ(expects.size(), 5u);
  EXPECT_EQ(shapes.size(), 10u);
  // More than 1800 of the 3000 lines have to be stored calls.
  EXPECT_GT(expects[Expect::kStored], 3000 * 6 / 10);
}

// The generator writes values into columns; the expectation reads them back by the module's rules.
// The two must agree on every line, for a clock in any month, February of a leap year included.
TEST(GeneratedLines, ReadBackAsTheyWereMade) {
  for (const CivilTime now : {kNow, CivilTime{2025, 1, 3, 0, 10, 0}, CivilTime{2028, 3, 1, 23, 59, 59},
                              CivilTime{2027, 2, 28, 8, 0, 0}}) {
    for (const GeneratedLine& line : GenerateLines(11, 2000, now)) {
      SCOPED_TRACE(line.bytes);
      const Expectation read = ExpectationOf(line.bytes, now);
      ASSERT_EQ(ExpectName(read.expect), ExpectName(line.intended.expect));
      // Only the outcome is compared for these two; their remaining fields are not held to the
      // intended ones.
      if (read.expect == Expect::kTooShort || read.expect == Expect::kNotARecord) continue;
      // Stops on a mismatch, because the block below dereferences both starts after testing just
      // one.
      ASSERT_EQ(read.start.has_value(), line.intended.start.has_value());
      if (read.start) {
        EXPECT_EQ(*read.start, *line.intended.start);
        EXPECT_LT(*read.start, now) << "a start in the future";
      }
      EXPECT_EQ(read.durationSeconds, line.intended.durationSeconds);
      EXPECT_EQ(read.pulses, line.intended.pulses);
      EXPECT_EQ(read.dialledNumber, line.intended.dialledNumber);
      EXPECT_EQ(read.extension, line.intended.extension);
    }
  }
}

TEST(GeneratedLines, NeverHoldALineEnd) {
  for (const GeneratedLine& line : GenerateLines(5, 2000, kNow)) {
    // A line end inside the bytes would make one generated line arrive as two.
    EXPECT_EQ(line.bytes.find_first_of("\r\n"), std::string::npos);
  }
  Random random(3);
  for (int i = 0; i < 500; ++i) {
    const std::string burst = GarbageBurst(random);
    // The length is given because the set contains a null, at which a plain literal would end.
    EXPECT_EQ(burst.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
  }
}

TEST(GarbageFault, PutsABurstAfterEveryLine) {
  const std::vector<std::string> mixed = WithGarbage({"one", "two"}, 9);
  // Two lines and two bursts: the bursts sit at 1 and 3, the lines at 0 and 2.
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0], "one");
  EXPECT_EQ(mixed[2], "two");
  EXPECT_EQ(mixed, WithGarbage({"one", "two"}, 9));
}

TEST(CallsFile, SplitsAtLineEndsOfEitherKind) {
  EXPECT_EQ(SplitLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  // An empty line in the middle is kept, but the line end that closes the text does not add
  // another one.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(TruthRow, QuotesTheLineAndLeavesFieldsEmptyWhereThereAreNone) {
  EXPECT_EQ(TruthHeader(), "line,start,duration_seconds,extension,dialled_number,pulses,expect\n");

  std::string line(60, ' ');
  line.replace(0, 13, "12181045 0205");
  line.replace(15, 4, "0007");
  // A comma and quotes in the number force quoting in the row: the field is wrapped in quotes and
  // each inner quote is doubled.
  line.replace(29, 7, "01,\"23\"");
  line.replace(56, 3, "249");
  // Duration 0205 becomes 2 * 60 + 5 = 125 and pulses 0007 become 7, while the quoted line keeps
  // its spaces to the full sixty columns.
  EXPECT_EQ(TruthRow(line, ExpectationOf(line, kNow)),
            "\"12181045 0205  0007          01,\"\"23\"\"                    249 \","
            "2026-12-18 10:45:00,125,249,\"01,\"\"23\"\"\",7,stored\n");

  std::string wrongDate = line;
  // Month 13 empties the start alone; duration, extension, number and pulses are still written.
  wrongDate.replace(0, 2, "13");
  EXPECT_EQ(TruthRow(wrongDate, ExpectationOf(wrongDate, kNow)),
            "\"13181045 0205  0007          01,\"\"23\"\"                    249 \","
            ",125,249,\"01,\"\"23\"\"\",7,bad-date\n");

  // The line column holds the bytes as sent, control byte included. A line that is too short
  // leaves the five fields between it and the outcome empty.
  EXPECT_EQ(TruthRow("short\x07", ExpectationOf("short\x07", kNow)), "\"short\x07\",,,,,,too-short\n");
}

}  // namespace
}  // namespace sim
