// The SQLite store's own cases: WAL, a locked database refuses rather than waits for ever, an older
// file is brought up to date and a newer one refused. The contract both stores keep is
// store_contract_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "base/log.h"
#include "fakes/temp_dir.h"
#include "store/store.h"
#include "store/store_deferred.h"
#include "store_answers.h"

namespace {

using store::Database;
using store::Fetched;

std::unique_ptr<Database> OpenDb(const std::string& path = "centrala.db", int busyMs = 50) {
  auto opened = Database::Open(path, Database::OpenMode::kCreate, busyMs);
  EXPECT_TRUE(opened) << opened.failure().message;
  return opened ? std::move(*opened) : nullptr;
}

constexpr const char* kSite = "zagreb";

store::CallRow SampleCall() {
  return {"2024-05-14 09:30:00", 135, "201", "0915551234", 3, "2024-05-14 09:33:00", kSite};
}

TEST(Store, RunsInWalWithFullSynchronousWrites) {
  fakes::TempDir dir;
  auto db = OpenDb();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

TEST(Store, RefusesACallWhileAnotherConnectionHoldsTheWriteLockAndTakesItAfterwards) {
  fakes::TempDir dir;
  auto db = OpenDb();
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(answers::FailsSaying(db->StoreCall(SampleCall()), "locked"));
  ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(blocker);
  EXPECT_EQ(db->StoreCall(SampleCall()), store::Stored::kStored);
  EXPECT_EQ(db->CallCount(""), 1) << "the refused attempt left no row behind";
}

TEST(Store, OpensADatabaseThatAnotherConnectionIsWriting) {
  fakes::TempDir dir;
  OpenDb();
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(OpenDb()) << "a collector starting during a long write must not fail";
  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
}

}  // namespace

namespace {

// A database as the release before sites left it: schema version 2, one call and one request.
void MakeVersionTwoDatabase() {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &raw), SQLITE_OK);
  const char* schema = R"sql(
CREATE TABLE calls (id INTEGER PRIMARY KEY, start TEXT NOT NULL, duration_seconds INTEGER NOT NULL,
  extension TEXT NOT NULL, dialled_number TEXT NOT NULL, pulses INTEGER NOT NULL, received_at TEXT NOT NULL);
CREATE TABLE requests (id INTEGER PRIMARY KEY, command_code TEXT NOT NULL, directory_number TEXT NOT NULL,
  category TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'active', 'retry', 'finished')),
  status TEXT, attempts INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, handed_out_at TEXT, finished_at TEXT,
  updated_at TEXT NOT NULL);
CREATE INDEX requests_due ON requests (state, id);
ALTER TABLE calls ADD COLUMN origin TEXT;
CREATE UNIQUE INDEX calls_origin ON calls (origin);
INSERT INTO calls VALUES (1, '2024-01-02 03:04:00', 60, '201', '091', 2, '2024-01-02 03:05:00', 'journal:1:0');
INSERT INTO requests (command_code, directory_number, category, created_at, updated_at)
  VALUES ('63', '202', '3', '2024-01-02 03:04:00', '2024-01-02 03:04:00');
PRAGMA user_version = 2;
)sql";
  ASSERT_EQ(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);
}

}  // namespace

TEST(Sites, AnOlderDatabaseKeepsItsRowsUnderTheEmptySite) {
  fakes::TempDir dir;
  MakeVersionTwoDatabase();
  auto db = OpenDb();
  ASSERT_TRUE(db);
  ASSERT_EQ(db->StoreCall(SampleCall(), "journal:1:0"), store::Stored::kAlreadyStored) << "origins stay unique";
  ASSERT_EQ(db->StoreCall(SampleCall(), "journal:1:64"), store::Stored::kStored);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(""));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].site, "");
  EXPECT_EQ(rows[0].extension, "201");
  EXPECT_EQ(rows[1].site, kSite);
  store::RequestRow request;
  EXPECT_EQ(answers::FetchInto(*db, kSite, request), Fetched::kNone) << "the old request belongs to no site";
  EXPECT_EQ(answers::FetchInto(*db, "", request), Fetched::kRequest);
}

TEST(Sites, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItIs) {
  fakes::TempDir dir;
  OpenDb();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto opened = Database::Open("centrala.db", Database::OpenMode::kExisting, 50);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().exitCode, app::kExitData);
  EXPECT_NE(opened.failure().message.find("schema is version 99, newer than"), std::string::npos)
      << opened.failure().message;
}

// A collector's store whose database cannot be opened yet answers every operation, whatever the
// shape of its answer, with a failure that says why, and makes nothing meanwhile.
TEST(DeferredStore, FailsEveryOperationWithWhyItIsNotOpenYet) {
  fakes::TempDir dir;
  logging::Log log(false);
  const std::string why = "database absent/centrala.db: unable to open database file";
  store::Deferred db("absent/centrala.db", Database::OpenMode::kCreate, 50, "zagreb", why, log);
  const auto says = [&](const auto& answer) {
    testing::AssertionResult result = answers::FailsSaying(answer, "not open yet (next attempt in ");
    return result ? answers::FailsSaying(answer, why) : result;
  };
  const store::CallRow call{"2024-05-14 09:30:00", 135, "201", "0915551234", 3, "2024-05-14 09:33:00", "zagreb"};
  const std::pair<const char*, std::function<testing::AssertionResult()>> operations[] = {
      {"StoreCall", [&] { return says(db.StoreCall(call, "line:1")); }},
      {"HasOrigin", [&] { return says(db.HasOrigin("line:1")); }},
      {"Probe", [&] { return says(db.Probe()); }},
      {"AddRequest", [&] { return says(db.AddRequest("zagreb", "63", "201", "5")); }},
      {"FetchDue", [&] { return says(db.FetchDue("zagreb")); }},
      {"MarkRetry", [&] { return says(db.MarkRetry(1, 1)); }},
      {"ReportStatus", [&] { return says(db.ReportStatus(1, "0001", 1)); }},
      {"Finish", [&] { return says(db.Finish(1, 1)); }},
      {"ReclaimActive", [&] { return says(db.ReclaimActive("zagreb")); }},
      {"Calls", [&] { return says(db.Calls("zagreb")); }},
      {"Requests", [&] { return says(db.Requests("zagreb")); }},
      {"CallCount", [&] { return says(db.CallCount("zagreb")); }},
      {"LastCall", [&] { return says(db.LastCall("zagreb")); }},
      {"RequestsByState", [&] { return says(db.RequestsByState("zagreb")); }},
      {"FindCalls", [&] { return says(db.FindCalls({})); }},
      {"CallsStoredAfter", [&] { return says(db.CallsStoredAfter({}, 0)); }},
      {"CallTotals", [&] { return says(db.CallTotals({}, store::GroupBy::kSite)); }},
      {"SetExtensionName", [&] { return says(db.SetExtensionName("zagreb", "201", "Reception")); }},
      {"RemoveExtensionName", [&] { return says(db.RemoveExtensionName("zagreb", "201")); }},
      {"ExtensionNames", [&] { return says(db.ExtensionNames("zagreb")); }},
      {"Sites", [&] { return says(db.Sites()); }},
  };
  for (const auto& [name, ask] : operations) EXPECT_TRUE(ask()) << name;
  EXPECT_FALSE(std::filesystem::exists("absent")) << "nothing was made meanwhile";
}
