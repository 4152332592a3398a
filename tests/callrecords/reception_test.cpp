#include "callrecords/reception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/call_line.h"
#include "fakes/fake_host.h"
#include "fakes/virtual_clock.h"
#include "host/results.h"

namespace {

using fakes::Read;

const std::string kSixty = fakes::CallLine();

struct Step {
  std::string bytes;          // delivered one by one
  std::int32_t result = 0;    // then this result, unless 0
};

struct Case {
  const char* name;
  std::vector<Step> script;
  host::Result expected;
  std::string line;     // the 60 characters expected in the buffer when expected is kDone
  int shortLineMessages;
  std::size_t readsLeft;  // script entries not consumed
};

std::vector<Case> Cases() {
  const std::string sixty = kSixty;
  const std::string withTab = sixty.substr(0, 30) + "\t" + sixty.substr(30);
  const std::string high = std::string("\xE8\x9A\x80\xFF\xA0") + sixty.substr(5);
  return {
      {"CrLfAroundALine", {{"\r\n" + sixty + "\r\n"}}, host::Result::kDone, sixty, 0, 1},
      {"LeadingSpacesAndTabAreDropped", {{"  \t" + sixty + "\r"}}, host::Result::kDone, sixty, 0, 0},
      {"TabInsideTheLineIsDropped", {{withTab + "\r"}}, host::Result::kDone, sixty, 0, 0},
      {"LongLineKeepsItsFirstSixty", {{sixty + "ABCDEFGHIJKLMNO\r"}}, host::Result::kDone, sixty, 0, 0},
      {"LfAloneEndsALine", {{sixty + "\n"}}, host::Result::kDone, sixty, 0, 0},
      {"HighBytesAreCharacters", {{high + "\r"}}, host::Result::kDone, high, 0, 0},
      {"ByteOneTwoSevenIsACharacter", {{"\x7F" + sixty.substr(1) + "\r"}}, host::Result::kDone, "\x7F" + sixty.substr(1), 0, 0},
      {"BlankLinesAreNothing", {{"\r\n\r\r\n\n" + sixty + "\r"}}, host::Result::kDone, sixty, 0, 0},
      {"FiftyNineCharactersAreTooShort", {{sixty.substr(0, 59) + "\r"}}, host::Result::kNotDone, "", 1, 0},
      {"OneCharacterIsTooShort", {{"x\n"}}, host::Result::kNotDone, "", 1, 0},
      {"SpacesOnlyAreNoLine", {{"      \r" + sixty + "\r"}}, host::Result::kDone, sixty, 0, 0},
      {"QuietMidLineLosesThePart", {{sixty.substr(0, 30), CENTRALA_READ_QUIET}, {sixty.substr(30) + "\r"}},
       host::Result::kNotDone, "", 0, 31},
      {"ReadErrorMidLineLosesThePart", {{sixty.substr(0, 30), -5}}, host::Result::kNotDone, "", 0, 0},
      {"AbortMidLine", {{sixty.substr(0, 40), CENTRALA_READ_ABORT}}, host::Result::kAbort, "", 0, 0},
      {"AbortFirst", {{"", CENTRALA_READ_ABORT}, {sixty + "\r"}}, host::Result::kAbort, "", 0, 61},
      {"QuietFirst", {{"", CENTRALA_READ_QUIET}}, host::Result::kNotDone, "", 0, 0},
      {"ControlBytesNeitherCountNorEnd", {{std::string("\x01\x1B") + sixty.substr(0, 59) + std::string("\x00\x1F", 2) + "X\r"}},
       host::Result::kDone, sixty.substr(0, 59) + "X", 0, 0},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReceiveRecordTest : public testing::TestWithParam<Case> {};

TEST_P(ReceiveRecordTest, SortsEveryByte) {
  const Case& c = GetParam();
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  for (const Step& step : c.script) {
    host.Feed(step.bytes);
    if (step.result != 0) host.FeedResult(step.result);
  }
  callrecords::CallRecordBuffer buffer;
  std::memset(&buffer, 0x55, sizeof buffer);  // whatever the last pass left

  EXPECT_EQ(callrecords::ReceiveRecord(host.context, buffer), c.expected);
  if (c.expected == host::Result::kDone) {
    EXPECT_EQ(std::string(buffer.line, 60), c.line);
    EXPECT_EQ(buffer.resendCount, 0);
  }
  const auto logs = host.Of("LogMessage");
  ASSERT_EQ(static_cast<int>(logs.size()), c.shortLineMessages);
  for (const fakes::Call* log : logs) {
    EXPECT_EQ(log->text, "Primljeni su podaci premale du\x9Eine");
    EXPECT_EQ(log->when.m_dt, clock.Now().m_dt);
  }
  EXPECT_EQ(host.reads.size(), c.readsLeft);
  EXPECT_EQ(host.Count("ShouldStop"), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceiveRecordTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReceiveRecord, ReadsOnAfterTheRestOfALineCut) {
  // The rest of a line cut by a quiet read arrives as a line of its own and is reported short.
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  host.Feed(kSixty.substr(0, 30));
  host.FeedResult(CENTRALA_READ_QUIET);
  host.Feed(kSixty.substr(30) + "\r\n" + kSixty + "\r\n");
  callrecords::CallRecordBuffer buffer{};
  EXPECT_EQ(callrecords::ReceiveRecord(host.context, buffer), host::Result::kNotDone);
  EXPECT_EQ(callrecords::ReceiveRecord(host.context, buffer), host::Result::kNotDone);
  EXPECT_EQ(host.Count("LogMessage"), 1);
  EXPECT_EQ(callrecords::ReceiveRecord(host.context, buffer), host::Result::kDone);
  EXPECT_EQ(std::string(buffer.line, 60), kSixty);
}

TEST(ReceiveRecord, AnEndlessLineNeverOverrunsTheBuffer) {
  fakes::FakeHost host;
  host.recordReads = false;
  host.Feed(std::string(100000, 'A') + "\r");
  callrecords::CallRecordBuffer buffers[3]{};
  std::memset(&buffers[2], 0x55, sizeof buffers[2]);
  EXPECT_EQ(callrecords::ReceiveRecord(host.context, buffers[1]), host::Result::kDone);
  EXPECT_EQ(std::string(buffers[1].line, 60), std::string(60, 'A'));
  EXPECT_EQ(buffers[2].resendCount, 0x55555555);  // the neighbour is untouched
}

}  // namespace
