#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/call_line.h"
#include "fakes/fake_host.h"
#include "fakes/temp_dir.h"
#include "fakes/virtual_clock.h"
#include "callrecords/call_record_loop.h"
#include "platform/cfile.h"

namespace {

using fakes::ReadFile;
using fakes::WriteFile;
using Names = std::vector<std::string>;

class CallRecordLoop : public testing::Test {
 protected:
  void TearDown() override { platform::FailNthFileOperation(0); }
  fakes::TempDir dir_;
  fakes::VirtualClock clock_{2025, 3, 15, 12, 0, 0};
  fakes::FakeHost host_;
};

TEST_F(CallRecordLoop, StopAskedAtOnceTouchesNothing) {
  host_.shouldStop = [] { return 1; };
  callrecords::RunCallRecordMode(host_.context);
  EXPECT_EQ(host_.Names(), Names{"ShouldStop"});
  EXPECT_FALSE(fakes::FileExists("PACKET.LST"));
}

TEST_F(CallRecordLoop, AbortInTheFirstReadEndsWithoutAskingAgain) {
  host_.FeedResult(CENTRALA_READ_ABORT);
  host_.Feed(fakes::CallLine() + "\r");
  host_.shouldStop = [] { return 0; };
  callrecords::RunCallRecordMode(host_.context);
  EXPECT_EQ(host_.Names(), (Names{"ShouldStop", "ReadByte"}));
}

TEST_F(CallRecordLoop, EachQuietPassOffersOneQueuedCall) {
  const std::string first = fakes::CallLine();
  fakes::CallFields other;
  other.extension = " 305";
  const std::string second = fakes::CallLine(other);
  WriteFile("PACKET.LST", fakes::BufferBytes(fakes::CallBuffer(first, 1)) + fakes::BufferBytes(fakes::CallBuffer(second, 2)));
  host_.FeedResult(CENTRALA_READ_QUIET, 3);
  int asked = 0;
  host_.shouldStop = [&] { return ++asked > 3 ? 1 : 0; };

  callrecords::RunCallRecordMode(host_.context);

  EXPECT_EQ(host_.Names(), (Names{"ShouldStop", "ReadByte", "LogMessage", "StoreCall", "ShouldStop", "ReadByte",
                                  "LogMessage", "StoreCall", "ShouldStop", "ReadByte", "ShouldStop"}));
  const auto stores = host_.Of("StoreCall");
  EXPECT_EQ(stores[0]->extension, "201");
  EXPECT_EQ(stores[1]->extension, "305");
  EXPECT_THAT(host_.Logs()[0], testing::StartsWith("Ponovo se šalje (1)"));
  EXPECT_THAT(host_.Logs()[1], testing::StartsWith("Ponovo se šalje (2)"));
  EXPECT_EQ(ReadFile("PACKET.LST"), "");
}

TEST_F(CallRecordLoop, ACompleteLineIsProcessedBeforeTheQueue) {
  WriteFile("PACKET.LST", fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(), 1)));
  host_.Feed(fakes::CallLine() + "\r\n");
  host_.FeedResult(CENTRALA_READ_QUIET);
  host_.whenScriptEnds = {CENTRALA_READ_ABORT, 0};
  host_.shouldStop = [] { return 0; };

  callrecords::RunCallRecordMode(host_.context);

  EXPECT_EQ(host_.NamesWithout("ReadByte"),
            (Names{"ShouldStop", "LogMessage", "StoreCall", "ShouldStop", "LogMessage", "StoreCall", "ShouldStop"}));
  EXPECT_EQ(host_.Logs()[0].substr(0, 12), "Primljeno je");
  EXPECT_THAT(host_.Logs()[1], testing::StartsWith("Ponovo se šalje (1)"));
}

TEST_F(CallRecordLoop, AShortLineIsFollowedByAQueuedCall) {
  WriteFile("PACKET.LST", fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(), 1)));
  host_.Feed("too short\r");
  callrecords::RunCallRecordMode(host_.context);
  EXPECT_EQ(host_.NamesWithout("ReadByte"), (Names{"ShouldStop", "LogMessage", "LogMessage", "StoreCall", "ShouldStop"}));
  EXPECT_EQ(host_.Logs()[0], "Primljeni su podaci premale dužine");
}

TEST_F(CallRecordLoop, ACallRefusedFourTimesEndsInTheErrorFile) {
  const std::string line = fakes::CallLine();
  host_.Feed(line + "\r\n");
  host_.FeedResult(CENTRALA_READ_QUIET, 5);
  host_.storeResult = [](int) { return 1; };

  callrecords::RunCallRecordMode(host_.context);

  const auto logs = host_.Logs();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].substr(0, 12), "Primljeno je");
  for (int i = 1; i <= 3; ++i) EXPECT_THAT(logs[i], testing::StartsWith("Ponovo se šalje (" + std::to_string(i) + ")"));
  EXPECT_EQ(host_.Count("StoreCall"), 4);
  EXPECT_EQ(ReadFile("PACKET.LST"), "");
  const std::string errors = ReadFile("PACKET.ERR");
  ASSERT_EQ(errors.size(), 66u);
  EXPECT_EQ(errors, fakes::BufferBytes(fakes::CallBuffer(line, 3)) + "\r\n");
}

TEST_F(CallRecordLoop, EveryCallEndsInExactlyOnePlaceWhateverFileOperationFails) {
  // Three calls; the store takes only every third offer. For N = 1, 2, ... the Nth file operation
  // fails; every call must then be stored once, or be in exactly one record file, or, when its
  // file could not take it, be in the log as a call not kept.
  std::vector<std::string> lines;
  for (const char* extension : {" 201", " 202", " 203"}) {
    fakes::CallFields fields;
    fields.extension = extension;
    lines.push_back(fakes::CallLine(fields));
  }
  for (long n = 1;; ++n) {
    fakes::TempDir dir;
    fakes::FakeHost host;
    for (const std::string& line : lines) host.Feed(line + "\r\n");
    host.FeedResult(CENTRALA_READ_QUIET, 12);
    int storeCall = 0;
    host.storeResult = [&](int) { return ++storeCall % 3 == 0 ? 0 : 1; };
    platform::FailNthFileOperation(n);
    callrecords::RunCallRecordMode(host.context);
    const bool fired = platform::FileFaultFired();
    platform::FailNthFileOperation(0);

    std::map<std::string, int> places;
    for (const fakes::Call* store : host.Of("StoreCall")) {
      if (store->result == 0) ++places[store->extension];
    }
    const std::string list = ReadFile("PACKET.LST");
    const std::string errors = ReadFile("PACKET.ERR");
    ASSERT_EQ(list.size() % 64, 0u) << "fault " << n;
    ASSERT_EQ(errors.size() % 66, 0u) << "fault " << n;
    for (std::size_t i = 0; i < list.size(); i += 64) ++places[list.substr(i + 56, 3)];
    for (std::size_t i = 0; i < errors.size(); i += 66) ++places[errors.substr(i + 56, 3)];
    for (const std::string& log : host.Logs()) {
      if (log.starts_with("Poziv nije zapisan")) ++places[log.substr(log.size() - 5, 3)];
    }
    for (const char* extension : {"201", "202", "203"}) {
      EXPECT_EQ(places[extension], 1) << extension << " at fault " << n;
    }
    if (!fired) break;
  }
}

}  // namespace
