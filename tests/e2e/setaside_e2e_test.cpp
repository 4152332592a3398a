// The calls set aside in a real run against centrala-sim: every bad-date line of its truth file is
// one row of setaside_calls with its fields, however often the line is read again (a capture
// replayed twice, a replay killed and started again), and a report's foot counts them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "exchange_fakes.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "process.h"
#include "truth.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kSim = CENTRALA_SIM_BINARY;

// Order seen is the order sent: rows recorded in the same second keep the order recorded.
TEST(SetAsideEndToEnd, EveryBadDateLineSentIsOneRowHoweverOftenItIsReadAgain) {
  fakes::TempDir dir;
  Process sim(
      kSim, {"--listen", "tcp:127.0.0.1:0", "--generate", "3000", "--seed", "5", "--rate", "0", "--truth", "truth.csv"},
      "sim.log");
  const auto ready = sim.ReadLine();
  ASSERT_TRUE(ready && ready->rfind("listening ", 0) == 0) << fakes::ReadFile("sim.log");
  const std::string line = ready->substr(10);
  const Finished live = RunToEnd(kHost,
                                 {"run", "--line", line, "--wait-ms", "100", "--stop-after-idle", "2", "--capture",
                                  "capture.bin", "--site", "zagreb"},
                                 "host.log", 120s);
  ASSERT_EQ(live.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(sim.Wait(30s), 0) << fakes::ReadFile("sim.log");
  const Truth truth = ReadTruth("truth.csv");
  ASSERT_GT(truth.badDate, 20);
  ExpectTheBadDates(SetAsideCalls("centrala.db"), truth);
  for (const store::SetAsideCall& row : SetAsideCalls("centrala.db")) EXPECT_EQ(row.site, "zagreb");

  // The capture replayed: killed part-way, then twice to its end, into a work directory of its own.
  const std::vector<std::string> replay = {
      "run", "--line", "file:capture.bin", "--workdir", "replay", "--stop-after-idle", "0", "--site", "zagreb"};
  {
    Process killed(kHost, replay, "killed.log");
    ASSERT_TRUE(WaitFor([] { return FileSize("replay/PACKET.BAD") >= 66 * 5; }, 60s)) << fakes::ReadFile("killed.log");
    killed.Signal(SIGKILL);
    killed.Wait();
  }
  for (int i = 0; i < 2; ++i) {
    const Finished again = RunToEnd(kHost, replay, "replay.log", 120s);
    ASSERT_EQ(again.status, 0) << fakes::ReadFile("replay.log");
  }
  EXPECT_GT(FileSize("replay/PACKET.BAD"), 2u * truth.badDate * 66) << "the module sets them aside at every replay";
  ExpectTheBadDates(SetAsideCalls("replay/centrala.db"), truth);

  // The report's foot tells what it leaves out: PACKET.BAD's calls and their pulses at the price.
  std::int64_t pulses = 0;
  for (const store::CallRow& call : truth.badDates) pulses += call.pulses;
  const Finished report =
      RunToEnd(kHost, {"report", "--db", "replay/centrala.db", "--by", "site", "--price-per-pulse", "0.01", "--csv"},
               "report.log");
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("report.log");
  const std::string cents =
      std::to_string(pulses / 100) + "." + (pulses % 100 < 10 ? "0" : "") + std::to_string(pulses % 100);
  EXPECT_NE(report.out.find("left out: PACKET.BAD," + std::to_string(truth.badDate) + ","), std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("," + std::to_string(pulses) + "," + cents + ",EUR\n"), std::string::npos) << report.out;
}

// setaside requeue empties PACKET.ERR into PACKET.LST, and the site's rows of PACKET.ERR go with it
// (taken from the default database in the work directory); PACKET.BAD's and another site's stay.
// The site follows the rules of a write: one the database has calls of.
TEST(SetAsideEndToEnd, RequeueRemovesTheSitesRowsOfTheErrorFile) {
  fakes::TempDir dir;
  ASSERT_EQ(::mkdir("work", 0750), 0);
  fakes::WriteFile("work/PACKET.ERR",
                   fakes::CallLine(fakes::CallFields{.extension = " 201"}) + std::string("\3\0\0\0\r\n", 6));
  {
    auto opened = store::Database::Open("work/centrala.db", store::Database::OpenMode::kCreate, 2000);
    ASSERT_TRUE(opened) << opened.failure().message;
    // A site the database knows by its calls: --site of a write names one (store/site_choice.h).
    const auto stored = (*opened)->StoreCall(
        {"2026-03-14 09:00:00", 60, "201", "0915551234", 1, "2026-03-14 09:01:00", "zagreb"}, "stored:1");
    ASSERT_TRUE(stored) << stored.failure().message;
    ASSERT_EQ(*stored, store::Stored::kStored);
    for (const store::SetAsideCall& call : {store::SetAsideCall{"zagreb", "PACKET.ERR", "03-14 10:25", 150, 3, "201",
                                                                "0915551234", "journal:1:61", "2026-03-14 10:30:00"},
                                            store::SetAsideCall{"zagreb", "PACKET.BAD", "02-30 10:25", 150, 3, "202",
                                                                "0915551234", "journal:1:122", "2026-03-14 10:31:00"},
                                            store::SetAsideCall{"split", "PACKET.ERR", "03-14 10:25", 150, 3, "201",
                                                                "0915551234", "journal:1:61", "2026-03-14 10:32:00"}}) {
      ASSERT_TRUE((*opened)->RecordSetAside(call));
    }
  }
  const Finished requeue =
      RunToEnd(kHost, {"setaside", "requeue", "--workdir", "work", "--site", "zagreb"}, "host.log", 30s);
  ASSERT_EQ(requeue.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(FileSize("work/PACKET.LST"), 64u);
  std::vector<std::string> left;
  for (const store::SetAsideCall& row : SetAsideCalls("work/centrala.db")) left.push_back(row.site + " " + row.file);
  EXPECT_EQ(left, (std::vector<std::string>{"zagreb PACKET.BAD", "split PACKET.ERR"}));
}

// A site the database has no calls of is refused as any write's is: the requeue is done, the rows
// stay (each goes when its call is stored), and the refusal is told.
TEST(SetAsideEndToEnd, RequeueOfASiteTheDatabaseDoesNotKnowLeavesItsRows) {
  fakes::TempDir dir;
  ASSERT_EQ(::mkdir("work", 0750), 0);
  fakes::WriteFile("work/PACKET.ERR",
                   fakes::CallLine(fakes::CallFields{.extension = " 201"}) + std::string("\3\0\0\0\r\n", 6));
  {
    auto opened = store::Database::Open("work/centrala.db", store::Database::OpenMode::kCreate, 2000);
    ASSERT_TRUE(opened) << opened.failure().message;
    ASSERT_TRUE((*opened)->RecordSetAside(
        {"zagreb", "PACKET.ERR", "03-14 10:25", 150, 3, "201", "0915551234", "journal:1:61", "2026-03-14 10:30:00"}));
  }
  const Finished requeue =
      RunToEnd(kHost, {"setaside", "requeue", "--workdir", "work", "--site", "zagreb"}, "host.log", 30s);
  ASSERT_EQ(requeue.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(FileSize("work/PACKET.LST"), 64u);
  const std::string log = fakes::ReadFile("host.log");
  EXPECT_NE(log.find("the calls stay listed as set aside in PACKET.ERR"), std::string::npos) << log;
  EXPECT_NE(log.find("zagreb"), std::string::npos) << log;
  EXPECT_EQ(SetAsideCalls("work/centrala.db").size(), 1u);
}

}  // namespace
