// The kill test's counting, against hand-made truth rows and record files and a database the host
// wrote: a miscount here would hide a lost or doubled call.
#include "accounting.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using killtest::Count;
using killtest::Kept;
using killtest::KeptLine;
using killtest::SentLine;

// A 60-character line that names itself by its first character.
std::string Line(char tag) { return std::string(1, tag) + std::string(59, '0'); }

SentLine Stored(char tag) { return {Line(tag), std::string("call ") + tag, "stored", {}}; }
SentLine BadDate(const std::string& line) { return {line, "", "bad-date", {}}; }

TEST(KeptLine, DropsControlBytesAndLeadingSpacesAndKeepsSixtyCharacters) {
  EXPECT_EQ(KeptLine("  \x07 12\t 3"), "12 3");
  EXPECT_EQ(KeptLine("\x01 \x1f X"), "X");
  EXPECT_EQ(KeptLine(std::string(62, 'A')), std::string(60, 'A'));
  EXPECT_EQ(KeptLine("   " + std::string(30, 'B') + "\x0b" + std::string(40, 'C')),
            std::string(30, 'B') + std::string(30, 'C'));
}

TEST(CallKey, TellsCallsApartByEveryField) {
  const std::string key = killtest::CallKey("2026-11-16 09:08:00", 180, "2485", "052695142", 31);
  EXPECT_EQ(key, killtest::CallKey("2026-11-16 09:08:00", 180, "2485", "052695142", 31));
  EXPECT_NE(key, killtest::CallKey("2026-11-16 09:08:00", 181, "2485", "052695142", 31));
  EXPECT_NE(key, killtest::CallKey("2026-11-16 09:08:00", 180, "248", "5052695142", 31));
  EXPECT_NE(key, killtest::CallKey("2026-11-16 09:08:00", 180, "2485", "052695142", 3));
}

TEST(Tally, ACallSentTwiceAndStoredOnceIsOneLost) {
  const auto tally = Count({Stored('a'), Stored('a'), Stored('b')}, Kept{{"call a", "call b"}, {}, {}, {}});
  EXPECT_EQ(tally.linesSent, 3);
  EXPECT_EQ(tally.callsExpected, 3);
  EXPECT_EQ(tally.callsStored, 2);
  EXPECT_EQ(tally.lost, 1);
  EXPECT_EQ(tally.duplicates, 0);
  EXPECT_EQ(tally.lostRows, std::vector<std::int64_t>{2}) << "the first one sent counts as stored";
}

TEST(Tally, ACallStoredTwiceIsADuplicateAndACallNeverSentToo) {
  const auto tally = Count({Stored('a'), Stored('b')}, Kept{{"call a", "call a", "call b", "call z"}, {}, {}, {}});
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.duplicates, 2);
}

TEST(Tally, ACallGivenUpIsNotLost) {
  const auto tally = Count({Stored('a'), Stored('b')}, Kept{{"call a"}, {Line('b')}, {}, {}});
  EXPECT_EQ(tally.callsGivenUp, 1);
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.duplicates, 0);
}

TEST(Tally, ACallBothStoredAndGivenUpIsADuplicate) {
  const auto tally = Count({Stored('a')}, Kept{{"call a"}, {Line('a')}, {}, {}});
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.duplicates, 1);
}

TEST(Tally, AGivenUpLineThatWasNeverSentIsCountedApart) {
  const auto tally = Count({Stored('a')}, Kept{{"call a"}, {Line('q')}, {}, {}});
  EXPECT_EQ(tally.callsGivenUp, 0);
  EXPECT_EQ(tally.givenUpUnknown, 1);
  EXPECT_EQ(tally.duplicates, 0);
}

TEST(Tally, BadDateLinesAreMatchedByWhatTheModuleKeepsOfThem) {
  const std::string sent = "  \x07" + std::string(61, 'D');
  const std::string other = std::string(60, 'E');
  const auto tally = Count({BadDate(sent), BadDate(other), {Line('n'), "", "no-pulses", {}}},
                           Kept{{}, {}, {std::string(60, 'D'), std::string(60, 'D')}, {}});
  EXPECT_EQ(tally.badDateExpected, 2);
  EXPECT_EQ(tally.badDateSetAside, 2);
  EXPECT_EQ(tally.badDateDuplicates, 1);
  EXPECT_EQ(tally.badDateLost, 1);
  EXPECT_EQ(tally.lostRows, std::vector<std::int64_t>{2});
  EXPECT_EQ(tally.callsExpected, 0);
}

TEST(Tally, RowsOfTheCallsSetAsideBeyondTheLinesThatFileCouldHoldAreCounted) {
  const std::string bad = killtest::SetAsideKey("PACKET.BAD", 60, "201", "0915551234", 3);
  const std::string givenUp = killtest::SetAsideKey("PACKET.ERR", 60, "202", "0915551234", 3);
  SentLine badDate = BadDate(std::string(60, 'D'));
  badDate.fields = bad;
  SentLine stored = Stored('a');
  stored.fields = givenUp;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::int64_t unknown;
  };
  const Case cases[] = {
      {"each once", {bad, givenUp}, 0},
      {"one missing: a kill while the store refused it", {bad}, 0},
      {"a bad date twice", {bad, bad, givenUp}, 1},
      {"the given-up call under the other file", {killtest::SetAsideKey("PACKET.BAD", 60, "202", "0915551234", 3)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tally = Count({badDate, stored}, Kept{{}, {}, {}, c.rows});
    EXPECT_EQ(tally.setAsideRows, static_cast<std::int64_t>(c.rows.size()));
    EXPECT_EQ(tally.setAsideRowsUnknown, c.unknown);
  }
}

TEST(TruthFile, IsReadWithQuotedLinesAndItsCallFields) {
  fakes::TempDir dir;
  fakes::WriteFile("truth.csv",
                   "line,start,duration_seconds,extension,dialled_number,pulses,expect\n"
                   "\"11160908 0300    31    02    052695142                 2485 \",2026-11-16 09:08:00,180,2485,"
                   "052695142,31,stored\n"
                   "\"a \"\"quoted\"\" line\",,,,,,not-a-record\n");
  const auto lines = killtest::ReadTruthFile("truth.csv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "11160908 0300    31    02    052695142                 2485 ");
  EXPECT_EQ(lines[0].call, killtest::CallKey("2026-11-16 09:08:00", 180, "2485", "052695142", 31));
  EXPECT_EQ(lines[0].fields, killtest::SetAsideKey("PACKET.ERR", 180, "2485", "052695142", 31));
  EXPECT_EQ(lines[1].line, "a \"quoted\" line");
  EXPECT_EQ(lines[1].expect, "not-a-record");
  EXPECT_EQ(lines[1].call, "");
  EXPECT_EQ(killtest::CountTruthRows("truth.csv"), 2);
  EXPECT_EQ(killtest::CountTruthRows("missing.csv"), 0);
}

TEST(TruthFile, WithoutItsHeaderIsRefused) {
  fakes::TempDir dir;
  fakes::WriteFile("truth.csv", "\"x\",,,,,,too-short\n");
  EXPECT_THROW(killtest::ReadTruthFile("truth.csv"), std::runtime_error);
}

TEST(StoredCalls, AreReadFromADatabaseTheHostWrote) {
  fakes::TempDir dir;
  // A charged call and its CR LF, replayed by the host itself, so the columns read are the host's.
  fakes::WriteFile("capture.bin", "11160908 0300    31    02    052695142                 2485 \r\n");
  const auto host = e2e::RunToEnd(CENTRALA_HOST_BINARY,
                                  {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle", "0"},
                                  "host.log");
  ASSERT_EQ(host.status, 0) << fakes::ReadFile("host.log");
  const auto calls = killtest::ReadStoredCalls("centrala.db");
  ASSERT_EQ(calls.size(), 1u) << fakes::ReadFile("host.log");
  // The year, the first four characters, is the one the module infers from today.
  const std::string afterTheYear = killtest::CallKey("-11-16 09:08:00", 180, "2485", "052695142", 31);
  ASSERT_EQ(calls[0].size(), 4 + afterTheYear.size()) << calls[0];
  EXPECT_EQ(calls[0].substr(4), afterTheYear);
  EXPECT_THROW(killtest::ReadStoredCalls("missing.db"), std::runtime_error);
}

TEST(RecordFileCheck, WholeFilesHaveNoFaultAndTheirEntriesAreRead) {
  fakes::TempDir dir;
  const std::string entry = Line('x') + std::string("\x02\0\0\0", 4) + "\r\n";
  fakes::WriteFile("PACKET.LST", std::string(128, ' '));
  fakes::WriteFile("PACKET.ERR", entry + entry);
  EXPECT_TRUE(killtest::RecordFileFaults(".").empty());
  EXPECT_EQ(killtest::ReadEntryLines("PACKET.ERR"), (std::vector<std::string>{Line('x'), Line('x')}));
  EXPECT_TRUE(killtest::ReadEntryLines("PACKET.BAD").empty());
}

TEST(RecordFileCheck, PartSlotsPartEntriesAndAMissingListAreFaults) {
  fakes::TempDir dir;
  EXPECT_EQ(killtest::RecordFileFaults(".").size(), 1u) << "PACKET.LST is missing";
  fakes::WriteFile("PACKET.LST", std::string(65, ' '));
  fakes::WriteFile("PACKET.ERR", std::string(66, ' '));
  fakes::WriteFile("PACKET.BAD", std::string(67, ' '));
  EXPECT_EQ(killtest::RecordFileFaults(".").size(), 3u);
}

}  // namespace
