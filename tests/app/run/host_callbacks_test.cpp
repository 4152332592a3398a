// The host's callbacks as the module calls them: calls into the database with their texts made
// readable, requests handed out with the attempt rules, and the rules for stopping.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>

#include "captured_log.h"
#include "fake_line_clock.h"
#include "fakes/temp_dir.h"
#include "run/host_callbacks.h"
#include "store_answers.h"

namespace {

class SilentLine final : public line::Line {
 public:
  std::int32_t ReadByte(unsigned char&, int) override { return CENTRALA_READ_QUIET; }
  std::int32_t Write(const unsigned char*, std::int32_t) override { return 0; }
  std::size_t Pending() const override { return pending; }
  std::size_t pending = 0;
};

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 20);
    ASSERT_TRUE(opened) << opened.failure().message;
    db = std::move(*opened);
  }
  std::unique_ptr<runner::Host> MakeHost(bool commandMode, std::optional<int> idle = std::nullopt) {
    return std::make_unique<runner::Host>(runner::HostSettings{.line = lineFake,
                                                               .db = *db,
                                                               .log = log,
                                                               .clock = clock,
                                                               .waitMs = 100,
                                                               .stopAfterIdleSeconds = idle,
                                                               .commandMode = commandMode,
                                                               .retryLimit = 3,
                                                               .answerTimeoutSeconds = 30,
                                                               .site = "zagreb"});
  }
  std::int32_t Store(runner::Host& host, const char* extension, const char* dialled) {
    COleDateTime start;
    start.SetDateTime(2024, 5, 14, 9, 30, 0);
    COleDateTimeSpan duration;
    duration.SetDateTimeSpan(0, 0, 2, 15);
    HostContext& c = host.context();
    return c.StoreCall(c.hostHandle, CENTRALA_CALL_RECORD_KIND, &start, &start, &duration, extension, 3, 0, 0, dialled);
  }

  fakes::TempDir dir;
  SilentLine lineFake;
  fakes::FakeLineClock clock;
  logging::Log log{false};
  std::unique_ptr<store::Database> db;
};

TEST_F(HostTest, StoresACallWithIsoStartTrimmedNumberAndUtf8) {
  auto host = MakeHost(false);
  ASSERT_EQ(Store(*host, "201", "\x9A" "0915551234               "), 0);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(""));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].start, "2024-05-14 09:30:00");
  EXPECT_EQ(rows[0].durationSeconds, 135);
  EXPECT_EQ(rows[0].extension, "201");
  EXPECT_EQ(rows[0].dialledNumber, "š0915551234");
  EXPECT_EQ(rows[0].pulses, 3);
  EXPECT_EQ(host->tally().stored, 1);
}

TEST_F(HostTest, AnswersNonzeroWhileTheDatabaseIsLockedSoTheModuleKeepsTheCall) {
  auto host = MakeHost(false);
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(Store(*host, "201", "0915551234"), 0);
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  EXPECT_EQ(Store(*host, "201", "0915551234"), 0);
  EXPECT_EQ(host->tally().stored, 1);
  EXPECT_EQ(host->tally().refused, 1);
}

TEST_F(HostTest, HandsOutRequestsWithFreshOrKeptAttemptsAndRecordsTheOutcome) {
  auto host = MakeHost(true);
  HostContext& c = host->context();
  const std::int64_t first = answers::Held(db->AddRequest("zagreb", "63", "201", "5"));
  const std::int64_t second = answers::Held(db->AddRequest("zagreb", "63", "202", "3"));
  RequestRecord record{};
  record.attemptCount = 7;  // left over from an earlier request
  ASSERT_EQ(c.FetchRequest(c.hostHandle, &record), 0);
  EXPECT_EQ(runner::RequestId(record), first);
  EXPECT_STREQ(record.commandCode.GetString(), "63");
  EXPECT_STREQ(record.directoryNumber.GetString(), "201");
  EXPECT_STREQ(record.category.GetString(), "5");
  EXPECT_NE(record.active, 0) << "the answer timeout applies to every request";
  EXPECT_EQ(record.attemptCount, 0) << "a new request starts with no attempts";

  // The answer timed out: the module counts the attempt and asks for a retry, then fetches.
  record.attemptCount = 1;
  c.RetryRequest(c.hostHandle, &record);
  record.active = 0;
  ASSERT_EQ(c.FetchRequest(c.hostHandle, &record), 0);
  EXPECT_EQ(runner::RequestId(record), first) << "the retried request is the oldest due";
  EXPECT_EQ(record.attemptCount, 1) << "a retried request keeps its attempts";
  c.ReportRequestStatus(c.hostHandle, "0001", &record);
  c.FinishRequest(c.hostHandle, &record);

  ASSERT_EQ(c.FetchRequest(c.hostHandle, &record), 0);
  EXPECT_EQ(runner::RequestId(record), second);
  EXPECT_EQ(record.attemptCount, 0);
  c.FinishRequest(c.hostHandle, &record);
  EXPECT_LT(c.FetchRequest(c.hostHandle, &record), 0) << "nothing is due any more";

  const std::vector<store::RequestRow> rows = answers::Held(db->Requests(""));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, "finished");
  EXPECT_EQ(rows[0].status, "0001");
  EXPECT_EQ(rows[0].attempts, 1);
  EXPECT_EQ(rows[1].status, "ok");
}

// A row written past request add (the file written without its constraint) reaches the host as
// it is: a NUL in its directory number would have cut the command to extension 2.
TEST_F(HostTest, FinishesARequestThatBreaksTheFormWithALineAndHandsOutTheNextInItsPlace) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "INSERT INTO requests (command_code, directory_number, category, created_at, updated_at, site) "
                         "VALUES ('63', CAST(X'32003031' AS TEXT), '5', '2024-05-14 09:30:00', '2024-05-14 09:30:00', "
                         "'zagreb'), ('63', '202', '', '2024-05-14 09:30:00', '2024-05-14 09:30:00', 'zagreb')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  sqlite3_close(writer);
  const std::int64_t good = answers::Held(db->AddRequest("zagreb", "63", "203", "5"));
  ASSERT_GT(good, 0);

  fakes::CapturedLog captured;
  runner::Host host(runner::HostSettings{.line = lineFake,
                                         .db = *db,
                                         .log = captured.log,
                                         .clock = clock,
                                         .waitMs = 100,
                                         .stopAfterIdleSeconds = std::nullopt,
                                         .commandMode = true,
                                         .retryLimit = 3,
                                         .answerTimeoutSeconds = 30,
                                         .site = "zagreb"});
  HostContext& c = host.context();
  RequestRecord record{};
  ASSERT_EQ(c.FetchRequest(c.hostHandle, &record), 0);
  EXPECT_EQ(runner::RequestId(record), good) << "the refused ones are not handed out";
  EXPECT_STREQ(record.directoryNumber.GetString(), "203");
  const std::string text = captured.Text();
  EXPECT_NE(text.find("request 1 refused: its directory number is not 1 to 16 digits; finished with status malformed"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("request 2 refused: its category is not 1 to 8 letters or digits"), std::string::npos) << text;
  EXPECT_EQ(host.tally().malformed, 2);
  EXPECT_EQ(host.tally().handedOut, 1);
  c.FinishRequest(c.hostHandle, &record);
  EXPECT_LT(c.FetchRequest(c.hostHandle, &record), 0) << "never retried";

  const std::vector<store::RequestRow> rows = answers::Held(db->Requests(""));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, "malformed");
  EXPECT_EQ(rows[1].status, "malformed");
  EXPECT_EQ(rows[2].status, "ok");
}

// What became of a line, told from the module's text for it, byte for byte as the module sends
// it (Windows-1250: 0x9A is \u0161, 0x9E \u017e, 0xE8 \u010d).
TEST_F(HostTest, TalliesWhatTheModulesTextSaysBecameOfALine) {
  using Tally = outcomes::Tally;
  struct Case {
    const char* name;
    const char* text;
    std::int64_t Tally::*counted;  // the one count it adds to, besides received; nullptr: none
    bool received;
  };
  const Case cases[] = {
      {"a charged call", "Primljeno je - Razgovor sa broja 201, pozvano 0915551234, impulsi 3, po\xE8" "etak 14.03.2025. 10:25",
       nullptr, true},
      {"a call without pulses", "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano 0915551234, po\xE8" "etak 14.03.2025. 10:25",
       &Tally::notCharged, true},
      {"a charged call with a wrong date",
       "Primljeno je - Razgovor s pogre\x9Anim datumom <13141025>, sa broja 201, pozvano 099, impulsi 5", &Tally::wrongDate,
       true},
      {"a call without pulses with a wrong date", "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano 099",
       &Tally::notCharged, true},
      {"a call offered again", "Ponovo se \x9A" "alje (1) - Razgovor sa broja 201, pozvano 099, impulsi 3, po\xE8" "etak "
       "14.03.2025. 10:25", nullptr, false},
      {"a line too short", "Primljeni su podaci premale du\x9Eine", &Tally::tooShort, false},
      {"a call no file took", "Poziv nije zapisan u datoteku PACKET.BAD, podaci poziva: <13141025 0230>", &Tally::logOnly,
       false},
      {"the same in UTF-8, as the module never sends it", "Primljeno je - Razgovor s pogre\u0161nim datumom <13141025>",
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = MakeHost(false);
    HostContext& context = host->context();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    context.LogMessage(context.hostHandle, &now, c.text);
    const Tally& tally = host->tally();
    EXPECT_EQ(tally.received, c.received ? 1 : 0);
    for (std::int64_t Tally::*count : {&Tally::notCharged, &Tally::wrongDate, &Tally::tooShort, &Tally::logOnly}) {
      EXPECT_EQ(tally.*count, count == c.counted ? 1 : 0);
    }
  }
}

TEST_F(HostTest, StopsOnRequestAndWhenIdleWithNothingWaiting) {
  unsigned char quiet = 0;
  {
    auto host = MakeHost(false, 2);
    HostContext& c = host->context();
    c.ReadByte(c.hostHandle, &quiet);
    clock.now += 1999;
    EXPECT_EQ(c.ShouldStop(c.hostHandle), 0) << "quiet for less than the idle time";
    clock.now += 1;
    EXPECT_NE(c.ShouldStop(c.hostHandle), 0);
  }
  auto host = MakeHost(false, 2);
  HostContext& c = host->context();
  clock.now += 5000;
  EXPECT_EQ(c.ShouldStop(c.hostHandle), 0) << "idle means that a read found the line quiet";
  fakes::WriteFile("PACKET.LST", std::string(64, 'x'));
  c.ReadByte(c.hostHandle, &quiet);
  EXPECT_EQ(c.ShouldStop(c.hostHandle), 0) << "a call waits in the retry list";
  fakes::WriteFile("PACKET.LST", "");
  EXPECT_NE(c.ShouldStop(c.hostHandle), 0);

  auto stoppable = MakeHost(false);
  HostContext& s = stoppable->context();
  EXPECT_EQ(s.ShouldStop(s.hostHandle), 0);
  clock.now += 1000000;
  EXPECT_EQ(s.ShouldStop(s.hostHandle), 0) << "without --stop-after-idle only a signal stops it";
  lineFake.pending = 3;
  stoppable->RequestStop();
  EXPECT_EQ(s.ShouldStop(s.hostHandle), 0) << "bytes already read are worked off before stopping";
  lineFake.pending = 0;
  EXPECT_NE(s.ShouldStop(s.hostHandle), 0);
  unsigned char byte = 0;
  EXPECT_EQ(s.ReadByte(s.hostHandle, &byte), CENTRALA_READ_QUIET) << "a first signal lets the line finish";
  stoppable->RequestAbort();
  EXPECT_EQ(s.ReadByte(s.hostHandle, &byte), CENTRALA_READ_ABORT);
}

TEST_F(HostTest, CommandModeIsIdleOnlyWithNoRequestInHandOrDue) {
  auto host = MakeHost(true, 1);
  HostContext& c = host->context();
  RequestRecord record{};
  db->AddRequest("zagreb", "63", "201", "5");
  ASSERT_EQ(c.FetchRequest(c.hostHandle, &record), 0);
  c.SetAwaitingAnswer(c.hostHandle, 1);
  clock.now += 5000;
  EXPECT_EQ(c.ShouldStop(c.hostHandle), 0) << "a request waits for its answer";
  c.FinishRequest(c.hostHandle, &record);
  c.SetAwaitingAnswer(c.hostHandle, 0);
  EXPECT_LT(c.FetchRequest(c.hostHandle, &record), 0);
  EXPECT_EQ(c.ShouldStop(c.hostHandle), 0) << "idle time counts from the last request";
  clock.now += 1000;
  EXPECT_NE(c.ShouldStop(c.hostHandle), 0);
}

}  // namespace

namespace {

// A line that delivers the same byte at every read: a port whose settings turn the lines to noise.
class NoisyLine final : public line::Line {
 public:
  std::int32_t ReadByte(unsigned char& byte, int) override {
    byte = 0xF3;
    return CENTRALA_READ_BYTE;
  }
  std::int32_t Write(const unsigned char*, std::int32_t) override { return 0; }
  std::size_t Pending() const override { return 0; }
};

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LineSettingsWarning, NamesALineThatGivesBytesButNoCallLineOncePerSpell) {
  fakes::TempDir dir;
  auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 20);
  ASSERT_TRUE(opened) << opened.failure().message;
  NoisyLine noise;
  fakes::FakeLineClock clock;
  fakes::CapturedLog captured;
  runner::Host host(runner::HostSettings{.line = noise,
                                         .db = **opened,
                                         .log = captured.log,
                                         .clock = clock,
                                         .waitMs = 100,
                                         .stopAfterIdleSeconds = std::nullopt,
                                         .commandMode = false,
                                         .retryLimit = 3,
                                         .answerTimeoutSeconds = 30,
                                         .site = "zagreb"});
  HostContext& c = host.context();
  const auto read = [&](int bytes) {
    for (unsigned char byte = 0; bytes-- > 0;) c.ReadByte(c.hostHandle, &byte);
  };
  const std::string warning = "1240 bytes received, no call line recognised: check the serial settings (--serial)";
  read(1239);
  EXPECT_EQ(Occurrences(captured.Text(), warning), 0) << "less than twenty lines' worth";
  read(1);
  EXPECT_EQ(Occurrences(captured.Text(), warning), 1);
  read(5000);
  EXPECT_EQ(Occurrences(captured.Text(), warning), 1) << "once per spell";

  const COleDateTime now = COleDateTime::GetCurrentTime();
  c.LogMessage(c.hostHandle, &now, "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano 0915551234");
  EXPECT_EQ(Occurrences(captured.Text(), "call lines are recognised again"), 1);
  read(1240);
  EXPECT_EQ(Occurrences(captured.Text(), warning), 2) << "a new spell is named again";
}

}  // namespace
