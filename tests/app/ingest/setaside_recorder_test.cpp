// The calls set aside recorded in setaside_calls: each with its line's fields, removed once its
// call is stored, and, while the store refuses, kept in order and not tried again until the store
// has worked, so a failing store costs the passes nothing.
#include "ingest/setaside_recorder.h"

#include <gtest/gtest.h>

#include "callrecords/record_files.h"
#include "captured_log.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "store/store_forwarding.h"
#include "store_answers.h"

namespace {

// Runs a SetAsideRecorder against a real SQLite database in a temporary directory, with a wrapper
// between the two that refuses the writes on command and counts how often they are tried. The
// tests drive the recorder through Record, Stored, StoreWorks, PassEnded and RunEnded, then look
// at the rows, the changes still waiting and the log. Rows are read from the database itself, past
// the wrapper, so looking at them does not add to the tries.
constexpr const char* kSite = "zagreb";

// The SQLite store behind it, but for the two writes of setaside_calls, which fail on command.
class RefusingStore final : public store::Forwarding {
 public:
  explicit RefusingStore(store::Database& inner) : inner_(inner) {}
  bool failing = false;
  int tries = 0;
  app::Result<bool> RecordSetAside(const store::SetAsideCall& call) override {
    // Counted before the refusal, so a refused write is a try too; this is how a test sees whether
    // the recorder touched a failing store.
    ++tries;
    if (failing) return app::Failure::Io("database is locked");
    return Forwarding::RecordSetAside(call);
  }
  app::Result<std::int64_t> RemoveSetAside(const std::string& site, const std::string& origin) override {
    ++tries;
    if (failing) return app::Failure::Io("database is locked");
    return Forwarding::RemoveSetAside(site, origin);
  }

 protected:
  // What is not overridden above goes on to this database, as do the two writes while failing is
  // false.
  app::Result<store::Database*> Inner() override { return &inner_; }

 private:
  store::Database& inner_;
};

// The default start is month, day, hour and minute without separators: 02301015 is the 30th of
// February, 10:15, a date that does not exist. The duration 0215 is 2 minutes 15 seconds; pulses
// and extension are padded with spaces.
recovery::SetAside Call(const char* file, const char* origin, const char* start = "02301015") {
  recovery::SetAside call;
  call.file = file;
  call.slot = fakes::CallBuffer(
      fakes::CallLine(
          {.start = start, .duration = "0215", .pulses = "  12", .dialled = "0915551234", .extension = "  31"}),
      2);
  call.origin = origin;
  return call;
}

class SetAsideRecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened =
        store::Database::Open((dir_.path() / "centrala.db").string(), store::Database::OpenMode::kCreate, 2000);
    ASSERT_TRUE(opened) << opened.failure().message;
    inner_ = std::move(*opened);
    store_ = std::make_unique<RefusingStore>(*inner_);
    recorder_ = std::make_unique<ingest::SetAsideRecorder>(*store_, kSite, log_.log);
  }

  std::vector<std::string> Origins() {
    std::vector<std::string> origins;
    for (const store::SetAsideCall& row : answers::Held(inner_->SetAsideCalls({}))) origins.push_back(row.origin);
    return origins;
  }

  // The order matters: members are destroyed in reverse, so the recorder goes before the store it
  // refers to, that store before the database, and the database before its directory.
  fakes::TempDir dir_;
  fakes::CapturedLog log_;
  std::unique_ptr<store::Database> inner_;
  std::unique_ptr<RefusingStore> store_;
  std::unique_ptr<ingest::SetAsideRecorder> recorder_;
};

TEST_F(SetAsideRecorderTest, RecordsTheFieldsOfTheLineAsItHadThem) {
  recorder_->Record({Call(callrecords::kBadDateFile, "journal:00ff:61")});
  const std::vector<store::SetAsideCall> rows = answers::Held(inner_->SetAsideCalls({}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].site, kSite);
  EXPECT_EQ(rows[0].file, "PACKET.BAD");
  EXPECT_EQ(rows[0].start, "02-30 10:15") << "the 30th of February, as printed";
  // 2 * 60 + 15, from the 0215 of the line.
  EXPECT_EQ(rows[0].durationSeconds, 135);
  EXPECT_EQ(rows[0].pulses, 12);
  EXPECT_EQ(rows[0].extension, "31");
  EXPECT_EQ(rows[0].dialledNumber, "0915551234");
  EXPECT_EQ(rows[0].origin, "journal:00ff:61");
  EXPECT_EQ(rows[0].seenAt.size(), 19u);
}

TEST_F(SetAsideRecorderTest, KeepsOneRowPerOriginAndRemovesItWhenTheCallIsStored) {
  struct Step {
    const char* name;
    std::vector<recovery::SetAside> record;
    const char* stored;  // then a call of this origin is stored (nullptr: none)
    std::vector<std::string> origins;
  };
  // The steps share one recorder and one database, so each expects what the earlier ones left: the
  // second records the same origin again and still finds one row, and the fourth removes that row
  // but keeps the bad date.
  const Step steps[] = {
      {"given up", {Call(callrecords::kErrorFile, "journal:1:61")}, nullptr, {"journal:1:61"}},
      {"seen again after a kill", {Call(callrecords::kErrorFile, "journal:1:61")}, nullptr, {"journal:1:61"}},
      {"a bad date too",
       {Call(callrecords::kBadDateFile, "journal:1:122")},
       nullptr,
       {"journal:1:61", "journal:1:122"}},
      {"the requeued one stored", {}, "journal:1:61", {"journal:1:122"}},
      {"a call never set aside stored", {}, "journal:1:999", {"journal:1:122"}},
      {"no origin, no row", {Call(callrecords::kBadDateFile, "")}, nullptr, {"journal:1:122"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.record.empty()) recorder_->Record(step.record);
    if (step.stored != nullptr) recorder_->Stored(step.stored);
    EXPECT_EQ(Origins(), step.origins);
  }
}

TEST_F(SetAsideRecorderTest, KeepsWhatTheStoreRefusesInOrderAndTriesNothingUntilTheStoreWorks) {
  store_->failing = true;
  recorder_->Record({Call(callrecords::kErrorFile, "take:1:1")});
  EXPECT_EQ(store_->tries, 1);
  recorder_->Record(
      {Call(callrecords::kBadDateFile, "journal:1:61"), Call(callrecords::kBadDateFile, "journal:1:122")});
  // This removal must wait behind the record of the same origin. Carried out first it would find
  // no row, and the record written later would leave a stored call listed as set aside.
  recorder_->Stored("take:1:1");
  recorder_->PassEnded();
  EXPECT_EQ(store_->tries, 1) << "the passes do not wait for a store that failed";
  // Three records and one removal.
  EXPECT_EQ(recorder_->Waiting(), 4u);
  recorder_->StoreWorks();
  recorder_->PassEnded();
  // Four changes wait, yet the count goes from 1 to 2 only: the first refusal ends the attempt.
  EXPECT_EQ(store_->tries, 2) << "the store fails again: one try";
  store_->failing = false;
  // The refusal above stopped the tries again, so the store must be reported working once more.
  recorder_->StoreWorks();
  recorder_->PassEnded();
  EXPECT_EQ(recorder_->Waiting(), 0u);
  EXPECT_EQ(Origins(), (std::vector<std::string>{"journal:1:61", "journal:1:122"}))
      << "the given-up call was recorded, then removed as it was stored";
  const std::string text = log_.Text();
  EXPECT_NE(text.find("setaside_calls: database is locked"), std::string::npos) << text;
  EXPECT_NE(text.find("recorded again"), std::string::npos) << text;
}

TEST_F(SetAsideRecorderTest, SaysAtTheEndWhatItCouldNotRecord) {
  store_->failing = true;
  recorder_->Record({Call(callrecords::kBadDateFile, "journal:1:61")});
  // The store still refuses here, so the one waiting change ends up in the log and not in the
  // table.
  recorder_->RunEnded();
  const std::string text = log_.Text();
  EXPECT_NE(text.find("1 changes of the calls set aside were not written"), std::string::npos) << text;
  EXPECT_TRUE(Origins().empty());
}

}  // namespace
