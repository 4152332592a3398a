#include "callrecords/disposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/call_line.h"
#include "fakes/fake_host.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "fakes/virtual_clock.h"
#include "platform/cfile.h"

using callrecords::Resend;

namespace {

using fakes::Cp1250Of;
using fakes::ReadFile;
using Fields = fakes::CallFields;

const std::string kDialled = "0915551234" + std::string(15, ' ');  // as the messages show it

struct Case {
  const char* name;
  Fields fields;
  Resend resend;
  int resendCount;
  bool storeFails;
  std::string message;  // readable; compared as Windows-1250 bytes
  bool offered;
  std::string lst, bad, err;  // files afterwards: the tag of the slot's resendCount, or empty
};

Fields WithStart(std::string start, std::string pulses = "0003") {
  Fields fields;
  fields.start = std::move(start);
  fields.pulses = std::move(pulses);
  return fields;
}

std::vector<Case> Cases() {
  const std::string m1 = "Primljeno je - Razgovor sa broja 201, pozvano " + kDialled + ", impulsi 3, početak 14.03.2025. 10:25";
  const std::string m2 = "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano " + kDialled + ", početak 14.03.2025. 10:25";
  const std::string m3 = ", impulsi 3, početak 14.03.2025. 10:25";
  const std::string m4 = "Primljeno je - Razgovor s pogrešnim datumom <13141025>, sa broja 201, pozvano " + kDialled + ", impulsi 5";
  const std::string m5 = "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano " + kDialled;
  const std::string m6 = "Ponovo se šalje (2) - Razgovor s pogrešnim datumom <02290800>, sa broja 201, pozvano " + kDialled +
                         ", impulsi 3";
  return {
      {"FreshChargedCallStored", WithStart("03141025"), Resend::kFreshLine, 0, false, m1, true, "", "", ""},
      {"FreshChargedCallRefusedIsQueued", WithStart("03141025"), Resend::kFreshLine, 0, true, m1, true, "1", "", ""},
      {"FreshCallWithoutPulses", WithStart("03141025", "0000"), Resend::kFreshLine, 0, false, m2, false, "", "", ""},
      {"FreshCallWithNegativePulses", WithStart("03141025", "-1  "), Resend::kFreshLine, 0, false, m2, false, "", "", ""},
      {"ResentCallStored", WithStart("03141025"), Resend::kFromRetryList, 1, false,
       "Ponovo se šalje (1) - Razgovor sa broja 201, pozvano " + kDialled + m3, true, "", "", ""},
      {"ResentCallRefusedAgainGoesBehind", WithStart("03141025"), Resend::kFromRetryList, 2, true,
       "Ponovo se šalje (2) - Razgovor sa broja 201, pozvano " + kDialled + m3, true, "3", "", ""},
      {"ThirdResendRefusedIsGivenUp", WithStart("03141025"), Resend::kFromRetryList, 3, true,
       "Ponovo se šalje (3) - Razgovor sa broja 201, pozvano " + kDialled + m3, true, "", "", "3"},
      {"ResentCallWithoutPulsesIsStillOffered", WithStart("03141025", "0000"), Resend::kFromRetryList, 1, false,
       "Ponovo se šalje (1) - Razgovor sa broja 201, pozvano " + kDialled +
           ", impulsi 0, početak 14.03.2025. 10:25",
       true, "", "", ""},
      {"FreshChargedCallWithWrongDate", WithStart("13141025", "0005"), Resend::kFreshLine, 0, false, m4, false, "", "0", ""},
      {"FreshCallWithWrongDateWithoutPulses", WithStart("13141025", "0000"), Resend::kFreshLine, 0, false, m5, false, "", "", ""},
      {"QueuedLeapDayTakenBackInACommonYear", WithStart("02290800"), Resend::kFromRetryList, 2, false, m6, false, "", "2", ""},
  };
}

std::string SlotFile(const std::string& line, const std::string& count, bool crlf) {
  if (count.empty()) return "";
  return fakes::BufferBytes(fakes::CallBuffer(line, std::stoi(count))) + (crlf ? "\r\n" : "");
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProcessCallRecordTest : public testing::TestWithParam<Case> {};

TEST_P(ProcessCallRecordTest, LogsOffersAndFilesTheCall) {
  const Case& c = GetParam();
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15, 12, 0, 0);
  fakes::FakeHost host;
  host.storeResult = [&](int) { return c.storeFails ? 1 : 0; };
  const std::string line = fakes::CallLine(c.fields);

  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(line, c.resendCount), c.resend);

  std::vector<std::string> expectedNames = {"LogMessage"};
  if (c.offered) expectedNames.push_back("StoreCall");
  ASSERT_EQ(host.Names(), expectedNames);
  const fakes::Call& log = *host.Of("LogMessage")[0];
  EXPECT_EQ(log.text, Cp1250Of(c.message));
  EXPECT_EQ(log.when.m_dt, clock.Now().m_dt);
  if (c.offered) {
    const fakes::Call& store = *host.Of("StoreCall")[0];
    COleDateTime start;
    start.SetDateTime(2025, 3, 14, 10, 25, 0);
    EXPECT_EQ(store.kind, 105);
    EXPECT_EQ(store.date.m_dt, start.m_dt);
    EXPECT_EQ(store.time.m_dt, start.m_dt);
    EXPECT_EQ(store.date.m_status, 0);
    EXPECT_EQ(store.duration.GetTotalSeconds(), 150);
    EXPECT_EQ(store.extension, "201");
    EXPECT_EQ(store.value, std::atoi(c.fields.pulses.c_str()));
    EXPECT_EQ(store.reservedA, 0);
    EXPECT_EQ(store.reservedB, 0);
    EXPECT_EQ(store.dialledNumber, kDialled);
  }
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotFile(line, c.lst, false));
  EXPECT_EQ(ReadFile("PACKET.BAD"), SlotFile(line, c.bad, true));
  EXPECT_EQ(ReadFile("PACKET.ERR"), SlotFile(line, c.err, true));
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessCallRecordTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ProcessCallRecord, MessagesAreWindows1250) {
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(fakes::CallLine(), 1), Resend::kFromRetryList);
  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(fakes::CallLine(WithStart("13141025"))), Resend::kFreshLine);
  const auto logs = host.Of("LogMessage");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]->text.substr(0, 17), "Ponovo se \x9A" "alje (");    // š
  EXPECT_NE(logs[0]->text.find("po\xE8" "etak"), std::string::npos);  // č
  EXPECT_NE(logs[1]->text.find("pogre\x9Anim"), std::string::npos);
}

TEST(ProcessCallRecord, LineThatIsNotACallRecordIsDroppedSilently) {
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  Fields fields;
  fields.separator = '-';
  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(fakes::CallLine(fields)), Resend::kFreshLine);
  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(fakes::CallLine(fields), 2), Resend::kFromRetryList);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(fakes::FileExists("PACKET.LST"));
  EXPECT_FALSE(fakes::FileExists("PACKET.BAD"));
}

TEST(ProcessCallRecord, ACallItsFileCannotTakeIsKeptInTheLog) {
  struct Case {
    std::string start;
    int resendCount;
    const char* file;
  };
  const Case cases[] = {{"03141025", 0, "PACKET.LST"}, {"03141025", 3, "PACKET.ERR"}, {"13141025", 0, "PACKET.BAD"}};
  for (const Case& c : cases) {
    fakes::TempDir dir;
    fakes::VirtualClock clock(2025, 3, 15);
    fakes::FakeHost host;
    host.storeResult = [](int) { return 1; };
    const std::string line = fakes::CallLine(WithStart(c.start));
    platform::FailNthFileOperation(1);  // the record file does not open
    callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(line, c.resendCount),
                                 c.resendCount != 0 ? Resend::kFromRetryList : Resend::kFreshLine);
    platform::FailNthFileOperation(0);
    const auto logs = host.Of("LogMessage");
    ASSERT_EQ(logs.size(), 2u) << c.file;
    EXPECT_EQ(logs[1]->text, std::string("Poziv nije zapisan u datoteku ") + c.file + ", podaci poziva: <" + line + ">");
    EXPECT_EQ(logs[1]->when.m_dt, logs[0]->when.m_dt);
    EXPECT_FALSE(fakes::FileExists(c.file));
  }
}

TEST(ProcessCallRecord, ZeroBytesInAQueuedSlotEndTheTextsEarly) {
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  std::string line = fakes::CallLine();
  line[33] = '\0';
  line[57] = '\0';
  callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(line, 1), Resend::kFromRetryList);
  ASSERT_EQ(host.Count("StoreCall"), 1);
  EXPECT_EQ(host.Of("StoreCall")[0]->dialledNumber, "0915");
  EXPECT_EQ(host.Of("StoreCall")[0]->extension, "2");
}

// The host bounds PACKET.BAD through CENTRALA_BAD_MAX. A call that would take the file past it is
// kept in the log as any call no file could take, and that the file is full is said once a minute;
// a value that is no bound leaves the file unbounded, as it was for every host before.
TEST(ProcessCallRecord, PacketBadStopsAtTheHostsBoundAndTheLogKeepsTheCallsPastIt) {
  struct Case {
    const char* name;
    const char* bound;             // CENTRALA_BAD_MAX; null: unset
    std::vector<int> secondsAt;    // when each wrong-date call comes, from the start
    std::size_t kept;              // entries in PACKET.BAD afterwards
    std::vector<int> fullToldFor;  // the calls after whose message the full file is told
  };
  const Case cases[] = {
      {"unset", nullptr, {0, 1, 2, 3}, 4, {}},
      {"empty", "", {0, 1, 2, 3}, 4, {}},
      {"notANumber", "132x", {0, 1, 2, 3}, 4, {}},
      {"zero", "0", {0, 1, 2, 3}, 4, {}},
      {"twoEntriesExactly", "132", {0, 1, 2, 3}, 2, {2}},
      {"lessThanOneEntry", "65", {0, 1}, 0, {0}},
      {"toldAgainAfterAMinute", "66", {0, 10, 69, 70, 71, 129, 130}, 1, {1, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    fakes::VirtualClock clock(2025, 3, 15);
    const fakes::ScopedEnv bound("CENTRALA_BAD_MAX", c.bound);
    callrecords::ForgetFullNotices();
    fakes::FakeHost host;
    const std::string line = fakes::CallLine(WithStart("13141025"));
    std::vector<std::string> expected;
    int elapsed = 0;
    for (std::size_t i = 0; i < c.secondsAt.size(); ++i) {
      clock.AdvanceMilliseconds((c.secondsAt[i] - elapsed) * 1000LL);
      elapsed = c.secondsAt[i];
      callrecords::ProcessCallRecord(host.context, fakes::CallBuffer(line), Resend::kFreshLine);
      expected.push_back(Cp1250Of("Primljeno je - Razgovor s pogrešnim datumom <13141025>, sa broja 201, pozvano " +
                                  kDialled + ", impulsi 3"));
      if (std::find(c.fullToldFor.begin(), c.fullToldFor.end(), static_cast<int>(i)) != c.fullToldFor.end()) {
        expected.push_back(Cp1250Of(std::string("Datoteka PACKET.BAD dosegla je najveću dopuštenu veličinu od ") +
                                    c.bound + " bajtova: pozivi s pogrešnim datumom zapisuju se samo u dnevnik"));
      }
      if (i >= c.kept) expected.push_back("Poziv nije zapisan u datoteku PACKET.BAD, podaci poziva: <" + line + ">");
    }
    std::vector<std::string> logged;
    for (const auto* call : host.Of("LogMessage")) logged.push_back(call->text);
    EXPECT_EQ(logged, expected);
    std::string entries;
    for (std::size_t i = 0; i < c.kept; ++i) entries += line + std::string(4, '\0') + "\r\n";
    EXPECT_EQ(fakes::FileExists("PACKET.BAD") ? ReadFile("PACKET.BAD") : std::string(), entries);
  }
}

}  // namespace
