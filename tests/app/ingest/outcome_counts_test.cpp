// The work directory's outcome counts: the file's exact text and what a reader refuses, a keeper
// that adds each run to what the earlier ones left and writes at most once per interval, and a
// file that is not ours set aside without stopping anything.
#include "ingest/outcome_counts.h"

#include <gtest/gtest.h>

#include "captured_log.h"
#include "fakes/temp_dir.h"

namespace {

using outcomes::Counts;

constexpr const char* kWritten =
    "centrala outcome counts 1\n"
    "since 2026-03-01 10:00:00\n"
    "stored 120\n"
    "already-stored 2\n"
    "not-charged 5\n"
    "bad-date 1\n"
    "too-short 3\n"
    "not-call-records 4\n"
    "queued 7\n"
    "given-up 6\n"
    "log-only 8\n"
    "requeued 9\n";

Counts Sample() {
  return Counts{.since = "2026-03-01 10:00:00", .stored = 120, .alreadyStored = 2, .notCharged = 5, .badDate = 1,
                .tooShort = 3, .notRecords = 4, .queued = 7, .givenUp = 6, .logOnly = 8, .requeued = 9};
}

TEST(OutcomeCounts, AreWrittenAsTextOfOursAndReadBack) {
  fakes::TempDir dir;
  std::string error;
  ASSERT_TRUE(outcomes::Write("c", Sample(), &error)) << error;
  EXPECT_EQ(fakes::ReadFile("c"), kWritten);
  EXPECT_FALSE(fakes::FileExists("c.tmp"));
  const auto read = outcomes::Read("c", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, Sample());

  // A key of a later centrala is passed over; a key left out counts nothing.
  fakes::WriteFile("c", "centrala outcome counts 1\nsince 2026-03-01 10:00:00\nstored 3\nrouted-elsewhere 4\n");
  const auto later = outcomes::Read("c", &error);
  ASSERT_TRUE(later) << error;
  EXPECT_EQ(later->stored, 3);
  EXPECT_EQ(later->queued, 0);

  EXPECT_FALSE(outcomes::Read("missing", &error));
  EXPECT_EQ(error, "") << "a missing file is no error: nothing was counted yet";
}

TEST(OutcomeCounts, AFileThatIsNotACountsFileIsRefusedWithTheReason) {
  fakes::TempDir dir;
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not a counts file of centrala"},
      {"stored 3\n", "not a counts file of centrala"},
      {"centrala outcome counts 2\nsince 2026-03-01 10:00:00\n", "not a counts file of centrala"},
      {"centrala outcome counts 1\nstored 3\n", "does not say since when"},
      {"centrala outcome counts 1\nsince 2026-03-01 10:00:00\nstored -3\n", "line 3: \"-3\" is not a count"},
      {"centrala outcome counts 1\nsince 2026-03-01 10:00:00\nqueued 1e3\n", "line 3: \"1e3\" is not a count"},
      {"centrala outcome counts 1\nsince 2026-03-01 10:00:00\nstored 99999999999999999999\n", "is not a count"},
  };
  for (const auto& c : cases) {
    fakes::WriteFile("c", c.text);
    std::string error;
    EXPECT_FALSE(outcomes::Read("c", &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    EXPECT_EQ(error.rfind("c: ", 0), 0u) << "the file is named: " << error;
  }
}

TEST(OutcomeCounts, AFileThatCannotBeReplacedStaysAsItWas) {
  fakes::TempDir dir;
  std::string error;
  EXPECT_FALSE(outcomes::Write("no/such/dir/c", Sample(), &error));
  EXPECT_NE(error.find("no/such/dir/c.tmp"), std::string::npos) << error;
}

// A tally of one run, as the host keeps it: notRecords lines besides the call lines and the two
// too short.
outcomes::Tally RunTally(std::int64_t stored, std::int64_t notRecords) {
  outcomes::Tally tally{.stored = stored, .alreadyStored = 4, .logOnly = 1, .received = stored + 1, .notCharged = 1,
                      .tooShort = 2, .queued = 3, .givenUp = 1, .setAsideBadDate = 1};
  tally.linesRead = tally.received + tally.tooShort + notRecords;
  return tally;
}

TEST(OutcomeCounts, EachRunAddsToWhatTheEarlierOnesLeftAndSaysSinceWhen) {
  fakes::TempDir dir;
  fakes::CapturedLog captured;
  {
    outcomes::Keeper first(captured.log, nullptr);
    first.PassEnded(RunTally(1, 0), 0);
    first.Save(RunTally(10, 7));
  }
  std::string error;
  const auto once = outcomes::Read(outcomes::kFile, &error);
  ASSERT_TRUE(once) << error;
  EXPECT_EQ(once->since.size(), 19u) << once->since;
  EXPECT_EQ(once->stored, 10);
  EXPECT_EQ(once->notRecords, 7) << "lines that were neither call lines nor too short";
  {
    outcomes::Keeper second(captured.log, nullptr);
    second.Save(RunTally(5, 1));
  }
  const auto twice = outcomes::Read(outcomes::kFile, &error);
  ASSERT_TRUE(twice) << error;
  EXPECT_EQ(twice->since, once->since) << "counting began with the first run";
  EXPECT_EQ(twice->stored, 15);
  EXPECT_EQ(twice->alreadyStored, 8);
  EXPECT_EQ(twice->notCharged, 2);
  EXPECT_EQ(twice->badDate, 2);
  EXPECT_EQ(twice->tooShort, 4);
  EXPECT_EQ(twice->notRecords, 7 + 1);
  EXPECT_EQ(twice->queued, 6);
  EXPECT_EQ(twice->givenUp, 2);
  EXPECT_EQ(twice->logOnly, 2);
  EXPECT_EQ(captured.Text(), "") << "nothing to say";
}

TEST(OutcomeCounts, AreWrittenAtTheFirstPassThenAtMostOncePerInterval) {
  fakes::TempDir dir;
  fakes::CapturedLog captured;
  outcomes::Keeper keeper(captured.log, nullptr, 10000);
  std::string error;
  const auto storedInFile = [&] {
    const auto read = outcomes::Read(outcomes::kFile, &error);
    return read ? read->stored : -1;
  };
  keeper.PassEnded(RunTally(0, 0), 50000);
  EXPECT_EQ(storedInFile(), 0) << "the first pass says since when";
  keeper.PassEnded(RunTally(1, 2), 50001);
  keeper.PassEnded(RunTally(2, 3), 59999);
  EXPECT_EQ(storedInFile(), 0) << "within the interval";
  keeper.PassEnded(RunTally(3, 4), 60000);
  EXPECT_EQ(storedInFile(), 3);
  keeper.PassEnded(RunTally(4, 5), 65000);
  EXPECT_EQ(storedInFile(), 3);
  keeper.Save(RunTally(4, 5));
  EXPECT_EQ(storedInFile(), 4) << "the stop writes what the interval held back";
}

TEST(OutcomeCounts, AFileThatIsNotOursIsSetAsideAndCountingBeginsAfresh) {
  fakes::TempDir dir;
  fakes::CapturedLog captured;
  fakes::WriteFile(outcomes::kFile, "stored 12\n");
  {
    outcomes::Keeper keeper(captured.log, nullptr);
    keeper.Save(RunTally(1, 2));
  }
  EXPECT_EQ(fakes::ReadFile("centrala.counts.bad"), "stored 12\n");
  std::string error;
  const auto counts = outcomes::Read(outcomes::kFile, &error);
  ASSERT_TRUE(counts) << error;
  EXPECT_EQ(counts->stored, 1);
  EXPECT_NE(captured.Text().find("counts: centrala.counts: not a counts file of centrala"), std::string::npos)
      << captured.Text();
  EXPECT_NE(captured.Text().find("kept as centrala.counts.bad; counting begins afresh"), std::string::npos)
      << captured.Text();
}

TEST(OutcomeCounts, AreShownOneALineOrWhyThereAreNone) {
  fakes::TempDir dir;
  EXPECT_EQ(outcomes::Describe("c"), "outcomes: none counted yet in this work directory\n");
  fakes::WriteFile("c", "junk\n");
  EXPECT_EQ(outcomes::Describe("c").rfind("outcomes: c: not a counts file", 0), 0u);
  std::string error;
  ASSERT_TRUE(outcomes::Write("c", Sample(), &error)) << error;
  EXPECT_EQ(outcomes::Describe("c"),
            "outcomes since 2026-03-01 10:00:00, over the runs in this work directory:\n"
            "  stored                                       120\n"
            "  already stored (a line read again)           2\n"
            "  not charged (no pulses)                      5\n"
            "  bad date, set aside in PACKET.BAD            1\n"
            "  too short                                    3\n"
            "  not a call record                            4\n"
            "  queued in PACKET.LST                         7\n"
            "  set aside in PACKET.ERR after the retries    6\n"
            "  kept only in the log                         8\n"
            "  requeued from PACKET.ERR                     9\n");
}

TEST(OutcomeCounts, RequeuedCallsAreAddedToTheFileOrBeginIt) {
  fakes::TempDir dir;
  std::string error;
  ASSERT_TRUE(outcomes::AddRequeued("c", 3, &error)) << error;
  ASSERT_TRUE(outcomes::AddRequeued("c", 2, &error)) << error;
  const auto counts = outcomes::Read("c", &error);
  ASSERT_TRUE(counts) << error;
  EXPECT_EQ(counts->requeued, 5);
  EXPECT_EQ(counts->stored, 0);
  fakes::WriteFile("c", "junk\n");
  EXPECT_FALSE(outcomes::AddRequeued("c", 1, &error)) << "a file not ours is not overwritten";
  EXPECT_EQ(fakes::ReadFile("c"), "junk\n");
}

}  // namespace
