// The store's contract, one suite over both implementations: every case runs on a fresh SQLite file,
// on a fresh schema of the fixture's PostgreSQL server, and on a fresh database of that server
// through the fixture's PgBouncer in transaction pooling. Calls are stored once by origin and kept
// as plain text; requests come out oldest first, one host at a time, with their attempts; each site
// sees only its own.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "fakes/temp_dir.h"
#include "pg_fixture.h"
#include "pg_schema.h"
#include "store/store.h"
#include "store/store_migrations.h"
#include "store/store_request_form.h"
#include "store_answers.h"

namespace {

using store::Database;
using store::Fetched;
using store::Stored;

constexpr const char* kSite = "zagreb";

store::CallRow SampleCall() {
  return {"2024-05-14 09:30:00", 135, "201", "0915551234", 3, "2024-05-14 09:33:00", kSite};
}

enum class Backend { kSqlite, kPostgres, kPgBouncer };  // every case not of SQLite is of PostgreSQL

void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::kSqlite ? "SQLite" : backend == Backend::kPostgres ? "PostgreSQL" : "PgBouncer");
}

// What the store is told behind the pooler, less the parameter that is the store's alone.
constexpr std::string_view kPooled = "&pool_mode=transaction";
std::string LibpqUri(std::string uri) {
  if (const std::size_t at = uri.find(kPooled); at != std::string::npos) uri.erase(at, kPooled.size());
  return uri;
}

class StoreContract : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kSqlite) {
      target_ = (dir_.path() / "centrala.db").string();
    } else if (GetParam() == Backend::kPostgres) {
      schema_ = std::make_unique<pgtest::PgSchema>();
      target_ = schema_->Uri(pgtest::TheFixtureServer().uri);
    } else {
      database_ = std::make_unique<pgtest::PgDatabase>();
      target_ = database_->Uri(pgtest::TheFixturePooler().uri) + std::string(kPooled);
    }
  }

  std::unique_ptr<Database> Open(int busyMs = 2000) {
    auto opened = Database::Open(target_, Database::OpenMode::kCreate, busyMs);
    EXPECT_TRUE(opened) << opened.failure().message;
    return opened ? std::move(*opened) : nullptr;
  }

  fakes::TempDir dir_;
  std::unique_ptr<pgtest::PgSchema> schema_;
  std::unique_ptr<pgtest::PgDatabase> database_;
  std::string target_;
};

TEST_P(StoreContract, KeepsAStoredCallOnceWithEveryField) {
  auto db = Open();
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(""));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].start, "2024-05-14 09:30:00");
  EXPECT_EQ(rows[0].durationSeconds, 135);
  EXPECT_EQ(rows[0].extension, "201");
  EXPECT_EQ(rows[0].dialledNumber, "0915551234");
  EXPECT_EQ(rows[0].pulses, 3);
  EXPECT_EQ(rows[0].receivedAt, "2024-05-14 09:33:00");
  EXPECT_EQ(rows[0].site, kSite);
  // The row is committed: a second connection sees it.
  auto other = Open();
  EXPECT_EQ(other->CallCount(""), 1);
  const std::optional<store::CallRow> last = answers::Held(other->LastCall(kSite));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dialledNumber, "0915551234");
}

TEST_P(StoreContract, StoresACallOfAnOriginOnlyOnce) {
  auto db = Open();
  ASSERT_EQ(db->StoreCall(SampleCall(), "journal:7:59"), Stored::kStored);
  EXPECT_EQ(db->HasOrigin("journal:7:59"), true);
  EXPECT_EQ(db->HasOrigin("journal:7:123"), false);
  store::CallRow changed = SampleCall();
  changed.pulses = 99;
  EXPECT_EQ(db->StoreCall(changed, "journal:7:59"), Stored::kAlreadyStored);
  auto other = Open();
  EXPECT_EQ(other->StoreCall(SampleCall(), "journal:7:59"), Stored::kAlreadyStored) << "unique for every connection";
  // Calls without an origin never match one another.
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(""));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pulses, 3) << "the first row of the origin stays as it was";
}

TEST_P(StoreContract, KeepsTextWithQuotesAndSqlAsPlainText) {
  auto db = Open();
  const std::string hostile = "1'); DROP TABLE calls; -- \"$1\" \\ Čakovec";
  store::CallRow call = SampleCall();
  call.dialledNumber = hostile;
  call.extension = "' OR '1'='1";
  call.site = hostile;
  ASSERT_EQ(db->StoreCall(call, hostile), Stored::kStored);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(hostile));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dialledNumber, hostile);
  EXPECT_EQ(rows[0].extension, call.extension);
  EXPECT_EQ(rows[0].site, hostile);
  EXPECT_EQ(db->HasOrigin(hostile), true);
  const std::int64_t id = answers::Held(db->AddRequest(hostile, "63", "201", "5"));
  ASSERT_GT(id, 0);
  store::RequestRow request;
  ASSERT_EQ(answers::FetchInto(*db, hostile, request), Fetched::kRequest);
  EXPECT_EQ(request.id, id);
  const std::vector<store::RequestRow> requests = answers::Held(db->Requests(hostile));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].site, hostile);
  EXPECT_EQ(db->CallCount(""), 1);
}

TEST_P(StoreContract, HandsOutRequestsOldestFirstAndOnlyWhileDue) {
  auto db = Open();
  const std::int64_t first = answers::Held(db->AddRequest(kSite, "63", "201", "5"));
  const std::int64_t second = answers::Held(db->AddRequest(kSite, "63", "202", "3"));
  store::RequestRow r;
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, first);
  EXPECT_EQ(r.commandCode, "63");
  EXPECT_EQ(r.directoryNumber, "201");
  EXPECT_EQ(r.category, "5");
  EXPECT_EQ(r.state, store::kActive);
  EXPECT_EQ(r.attempts, 0);
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest) << "an active request is not handed out twice";
  EXPECT_EQ(r.id, second);
  EXPECT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kNone);
}

TEST_P(StoreContract, KeepsARequestsAttemptsWhenItIsHandedOutAgainAfterARetry) {
  auto db = Open();
  const std::int64_t older = answers::Held(db->AddRequest(kSite, "63", "201", "5"));
  store::RequestRow r;
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  db->AddRequest(kSite, "63", "202", "3");
  ASSERT_TRUE(answers::Works(db->MarkRetry(older, 2)));
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, older) << "the retried request is older than the new one";
  EXPECT_EQ(r.attempts, 2);
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.attempts, 0) << "a new request starts from no attempts";
}

TEST_P(StoreContract, RecordsTheOutcomeOfEachRequest) {
  auto db = Open();
  const std::int64_t done = answers::Held(db->AddRequest(kSite, "63", "201", "5"));
  const std::int64_t failed = answers::Held(db->AddRequest(kSite, "63", "202", "3"));
  db->AddRequest(kSite, "63", "203", "3");
  ASSERT_TRUE(answers::Works(db->Finish(done, 0)));
  ASSERT_TRUE(answers::Works(db->ReportStatus(failed, "0001", 4)));
  ASSERT_TRUE(answers::Works(db->Finish(failed, 4)));
  const std::vector<store::RequestRow> rows = answers::Held(db->Requests(""));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, "finished");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[1].state, "finished");
  EXPECT_EQ(rows[1].status, "0001");
  EXPECT_EQ(rows[1].attempts, 4);
  EXPECT_EQ(rows[2].state, "queued");
  EXPECT_EQ(rows[2].status, "") << "no outcome yet";
  EXPECT_EQ(answers::Held(db->RequestsByState(kSite)), (std::map<std::string, std::int64_t>{{"finished", 2}, {"queued", 1}}));
  store::RequestRow r;
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.directoryNumber, "203") << "finished requests are never handed out";
}

TEST_P(StoreContract, HandsOutARequestLeftActiveByAnEndedRunAgainWithItsAttempts) {
  {
    auto db = Open();
    const std::int64_t id = answers::Held(db->AddRequest(kSite, "63", "201", "5"));
    store::RequestRow r;
    ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
    ASSERT_TRUE(answers::Works(db->MarkRetry(id, 1)));
    ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);  // handed out again, then the run ends
  }
  auto db = Open();
  store::RequestRow r;
  EXPECT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kNone);
  EXPECT_EQ(db->ReclaimActive(kSite), 1);
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.attempts, 1);
}

TEST_P(StoreContract, ShowsEachSiteItsOwnCallsAndRequests) {
  auto db = Open();
  for (const char* site : {"zagreb", "split", "zagreb"}) {
    store::CallRow call = SampleCall();
    call.site = site;
    ASSERT_EQ(db->StoreCall(call), Stored::kStored);
  }
  const std::int64_t forSplit = answers::Held(db->AddRequest("split", "63", "201", "5"));
  db->AddRequest("zagreb", "63", "202", "3");
  struct Case {
    std::string site;
    std::size_t calls;
    std::size_t requests;
  };
  for (const Case& c : {Case{"zagreb", 2, 1}, Case{"split", 1, 1}, Case{"rijeka", 0, 0}, Case{"", 3, 2}}) {
    SCOPED_TRACE(c.site);
    const std::vector<store::CallRow> rows = answers::Held(db->Calls(c.site));
    EXPECT_EQ(rows.size(), c.calls);
    EXPECT_EQ(db->CallCount(c.site), static_cast<std::int64_t>(c.calls));
    const std::vector<store::RequestRow> requests = answers::Held(db->Requests(c.site));
    EXPECT_EQ(requests.size(), c.requests);
  }
  ASSERT_TRUE(answers::Works(db->LastCall("rijeka")));
  EXPECT_FALSE(*db->LastCall("rijeka"));
  store::RequestRow request;
  ASSERT_EQ(answers::FetchInto(*db, "split", request), Fetched::kRequest);
  EXPECT_EQ(request.id, forSplit);
  EXPECT_EQ(request.site, "split");
  EXPECT_EQ(answers::FetchInto(*db, "split", request), Fetched::kNone) << "zagreb's request is not split's";
  ASSERT_EQ(db->ReclaimActive("zagreb"), 0) << "split's active request is not zagreb's to reclaim";
}

TEST_P(StoreContract, NeverHandsOneRequestToTwoHostsOfASiteThatAskAtOnce) {
  constexpr int kRequests = 60;
  std::set<std::int64_t> added;
  {
    auto db = Open();
    for (int i = 0; i < kRequests; ++i) added.insert(answers::Held(db->AddRequest(kSite, "63", std::to_string(200 + i), "5")));
  }
  struct Host {
    std::unique_ptr<Database> db;
    std::vector<std::int64_t> got;
    int errors = 0;
  };
  Host hosts[2] = {{Open(), {}, 0}, {Open(), {}, 0}};
  std::atomic<int> ready{0};
  const auto work = [&](Host& host) {
    ++ready;
    while (ready.load() < 2) {
    }
    for (;;) {
      store::RequestRow r;
      const app::Result<Fetched> fetched = answers::FetchInto(*host.db, kSite, r);
      if (fetched == Fetched::kNone) return;
      if (!fetched) {
        if (++host.errors > 1000) return;  // a busy SQLite file answers an error now and then
        continue;
      }
      host.got.push_back(r.id);
    }
  };
  std::thread first(work, std::ref(hosts[0]));
  std::thread second(work, std::ref(hosts[1]));
  first.join();
  second.join();
  std::multiset<std::int64_t> handedOut(hosts[0].got.begin(), hosts[0].got.end());
  handedOut.insert(hosts[1].got.begin(), hosts[1].got.end());
  EXPECT_EQ(handedOut.size(), std::set<std::int64_t>(handedOut.begin(), handedOut.end()).size())
      << "a request went to both hosts";
  EXPECT_EQ(std::set<std::int64_t>(handedOut.begin(), handedOut.end()), added);
}

TEST_P(StoreContract, BuildsTheSchemaOnceWhenHostsOpenAFreshDatabaseAtOnce) {
  constexpr int kHosts = 4;
  std::vector<std::string> failures(kHosts);
  std::vector<std::thread> hosts;
  std::atomic<int> ready{0};
  for (int i = 0; i < kHosts; ++i) {
    hosts.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kHosts) {
      }
      auto opened = Database::Open(target_, Database::OpenMode::kCreate, 5000);
      if (!opened) {
        failures[i] = opened.failure().message;
      } else if (auto stored = (*opened)->StoreCall(SampleCall(), "host:" + std::to_string(i)); !stored) {
        failures[i] = stored.failure().message;
      } else if (*stored != Stored::kStored) {
        failures[i] = "already stored";
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  auto db = Open();
  EXPECT_EQ(db->CallCount(""), kHosts);
}

// Calls stored out of order of their start, so that the order by start is seen; numbers holding
// the wildcards of LIKE, so that a prefix is seen taken literally.
void StoreFilterCalls(Database& db) {
  const store::CallRow calls[] = {
      {"2026-03-01 10:00:00", 60, "201", "0915551234", 2, "2026-03-01 10:01:00", "zagreb"},
      {"2026-02-28 23:59:59", 30, "202", "091%99", 1, "2026-03-01 00:00:30", "zagreb"},
      {"2026-03-01 23:59:59", 10, "201", "01_234", 1, "2026-03-02 00:00:10", "split"},
      {"2026-03-02 00:00:00", 90, "2010", "0915559999", 3, "2026-03-02 00:01:30", "zagreb"},
      {"2026-03-01 10:00:00", 45, "203", "0123456", 1, "2026-03-01 10:00:45", "zagreb"},
  };
  for (const auto& call : calls) ASSERT_EQ(db.StoreCall(call), Stored::kStored);
}

TEST_P(StoreContract, GivesTheCallsOfAFilterInTheOrderTheyWereStoredFromWhereItLeftOff) {
  auto db = Open();
  StoreFilterCalls(*db);
  const auto numbers = [](const std::vector<store::ListedCall>& rows) {
    std::vector<std::string> found;
    for (const auto& row : rows) found.push_back(row.call.dialledNumber);
    return found;
  };
  store::CallFilter zagreb;
  zagreb.site = "zagreb";
  store::CallsAfter after = answers::Held(db->CallsStoredAfter(zagreb, 0));
  EXPECT_EQ(numbers(after.calls), (std::vector<std::string>{"0915551234", "091%99", "0915559999", "0123456"}))
      << "in the order stored, not by start; split's call is not zagreb's";
  const std::int64_t before = after.lastId;
  after = answers::Held(db->CallsStoredAfter(zagreb, before));
  EXPECT_TRUE(after.calls.empty()) << "nothing new";
  EXPECT_EQ(after.lastId, before) << "nothing new: where it left off";
  ASSERT_EQ(db->StoreCall({"2026-01-01 08:00:00", 5, "204", "0999", 1, "2026-03-03 08:00:05", "zagreb"}),
            Stored::kStored);
  ASSERT_EQ(db->StoreCall({"2026-01-01 08:00:00", 5, "204", "0888", 1, "2026-03-03 08:00:05", "split"}),
            Stored::kStored);
  after = answers::Held(db->CallsStoredAfter(zagreb, before));
  EXPECT_EQ(numbers(after.calls), std::vector<std::string>{"0999"}) << "an earlier start, stored later, still comes";
  EXPECT_GT(after.lastId, before);

  struct Case {
    const char* name;
    store::CallFilter filter;
    std::vector<std::string> numbers;  // the dialled numbers, in the order stored
  };
  const Case cases[] = {
      {"an extension of every site", {"", "", "", "201", "", 0}, {"0915551234", "01_234"}},
      {"an extension of one site", {"split", "", "", "201", "", 0}, {"01_234"}},
      {"an extension is exact", {"", "", "", "20", "", 0}, {}},
      {"a period", {"", "2026-03-01 10:00:00", "2026-03-01 23:59:59", "", "", 0}, {"0915551234", "01_234", "0123456"}},
      {"a prefix and a limit", {"", "", "", "", "09", 2}, {"0915551234", "091%99"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbers(answers::Held(db->CallsStoredAfter(c.filter, 0)).calls), c.numbers);
  }
}

TEST_P(StoreContract, FindsTheCallsThatPassAFilterOrderedByStartThenById) {
  auto db = Open();
  StoreFilterCalls(*db);
  struct Case {
    const char* name;
    store::CallFilter filter;
    std::vector<std::string> numbers;  // the dialled numbers found, in order
  };
  const auto filter = [](std::string from, std::string to, std::string extension, std::string prefix,
                         std::int64_t limit = 0, std::string site = "") {
    return store::CallFilter{site, from, to, extension, prefix, limit};
  };
  const Case cases[] = {
      {"everything, by start then id", {}, {"091%99", "0915551234", "0123456", "01_234", "0915559999"}},
      {"from is inclusive", filter("2026-03-01 10:00:00", "", "", ""), {"0915551234", "0123456", "01_234", "0915559999"}},
      {"to is inclusive", filter("", "2026-03-01 10:00:00", "", ""), {"091%99", "0915551234", "0123456"}},
      {"one whole day", filter("2026-03-01 00:00:00", "2026-03-01 23:59:59", "", ""),
       {"0915551234", "0123456", "01_234"}},
      {"extension is exact", filter("", "", "201", ""), {"0915551234", "01_234"}},
      {"number prefix", filter("", "", "", "09155"), {"0915551234", "0915559999"}},
      {"percent is no wildcard", filter("", "", "", "091%"), {"091%99"}},
      {"underscore is no wildcard", filter("", "", "", "01_"), {"01_234"}},
      {"underscore matches no other digit", filter("", "", "", "0_2"), {}},
      {"site", filter("", "", "201", "", 0, "split"), {"01_234"}},
      {"limit keeps the earliest", filter("", "", "", "", 2), {"091%99", "0915551234"}},
      {"all at once", filter("2026-03-01 00:00:00", "2026-03-02 00:00:00", "", "0", 2, "zagreb"),
       {"0915551234", "0123456"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<store::ListedCall> rows = answers::Held(db->FindCalls(c.filter));
    std::vector<std::string> numbers;
    for (const auto& row : rows) numbers.push_back(row.call.dialledNumber);
    EXPECT_EQ(numbers, c.numbers);
  }
  const std::vector<store::ListedCall> rows = answers::Held(db->FindCalls(filter("", "", "2010", "")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].call.start, "2026-03-02 00:00:00");
  EXPECT_EQ(rows[0].call.durationSeconds, 90);
  EXPECT_EQ(rows[0].call.pulses, 3);
  EXPECT_EQ(rows[0].call.receivedAt, "2026-03-02 00:01:30");
  EXPECT_EQ(rows[0].call.site, "zagreb");
  EXPECT_EQ(rows[0].name, "") << "no extension has a name yet";
}

TEST_P(StoreContract, AddsUpTheCallsOfAFilterByEachGrouping) {
  auto db = Open();
  StoreFilterCalls(*db);
  struct Group {
    std::string key;
    std::string site;
    std::int64_t calls;
    std::int64_t durationSeconds;
    std::int64_t pulses;
  };
  struct Case {
    const char* name;
    store::GroupBy by;
    store::CallFilter filter;
    std::vector<Group> groups;
  };
  const Case cases[] = {
      {"extension, each of its site",
       store::GroupBy::kExtension,
       {},
       {{"201", "split", 1, 10, 1},
        {"201", "zagreb", 1, 60, 2},
        {"2010", "zagreb", 1, 90, 3},
        {"202", "zagreb", 1, 30, 1},
        {"203", "zagreb", 1, 45, 1}}},
      {"day",
       store::GroupBy::kDay,
       {},
       {{"2026-02-28", "", 1, 30, 1}, {"2026-03-01", "", 3, 115, 4}, {"2026-03-02", "", 1, 90, 3}}},
      {"month", store::GroupBy::kMonth, {}, {{"2026-02", "", 1, 30, 1}, {"2026-03", "", 4, 205, 7}}},
      {"number with a filter",
       store::GroupBy::kNumber,
       {"", "", "", "", "09", 0},
       {{"091%99", "", 1, 30, 1}, {"0915551234", "", 1, 60, 2}, {"0915559999", "", 1, 90, 3}}},
      {"site", store::GroupBy::kSite, {}, {{"split", "", 1, 10, 1}, {"zagreb", "", 4, 225, 7}}},
      {"site and period",
       store::GroupBy::kDay,
       {"zagreb", "2026-03-01 00:00:00", "2026-03-01 23:59:59", "", "", 0},
       {{"2026-03-01", "", 2, 105, 3}}},
      {"a limit is no filter of groups",
       store::GroupBy::kSite,
       {"split", "", "", "", "", 1},
       {{"split", "", 1, 10, 1}}},
      {"nothing passes", store::GroupBy::kSite, {"rijeka", "", "", "", "", 0}, {}},
      {"extension in a period, of every site",
       store::GroupBy::kExtension,
       {"", "2026-03-01 00:00:00", "2026-03-01 23:59:59", "201", "", 0},
       {{"201", "split", 1, 10, 1}, {"201", "zagreb", 1, 60, 2}}},
      {"extension of one site in a period",
       store::GroupBy::kExtension,
       {"zagreb", "2026-03-01 00:00:00", "2026-03-01 23:59:59", "201", "", 0},
       {{"201", "zagreb", 1, 60, 2}}},
      {"from alone", store::GroupBy::kMonth, {"", "2026-03-01 10:00:00", "", "", "", 0}, {{"2026-03", "", 4, 205, 7}}},
      {"to alone, by number",
       store::GroupBy::kNumber,
       {"", "", "2026-03-01 10:00:00", "", "", 0},
       {{"0123456", "", 1, 45, 1}, {"091%99", "", 1, 30, 1}, {"0915551234", "", 1, 60, 2}}},
      {"site and prefix by day",
       store::GroupBy::kDay,
       {"zagreb", "", "", "", "0915", 0},
       {{"2026-03-01", "", 1, 60, 2}, {"2026-03-02", "", 1, 90, 3}}},
      {"every filter at once",
       store::GroupBy::kExtension,
       {"zagreb", "2026-03-01 00:00:00", "2026-03-02 23:59:59", "2010", "09155", 0},
       {{"2010", "zagreb", 1, 90, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<store::CallGroup> groups = answers::Held(db->CallTotals(c.filter, c.by));
    ASSERT_EQ(groups.size(), c.groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE(c.groups[i].key);
      EXPECT_EQ(groups[i].key, c.groups[i].key);
      EXPECT_EQ(groups[i].site, c.groups[i].site);
      EXPECT_EQ(groups[i].calls, c.groups[i].calls);
      EXPECT_EQ(groups[i].durationSeconds, c.groups[i].durationSeconds);
      EXPECT_EQ(groups[i].pulses, c.groups[i].pulses);
    }
  }
}

TEST_P(StoreContract, KeepsOneNamePerExtensionOfASiteAndShowsItBesideItsCalls) {
  auto db = Open();
  StoreFilterCalls(*db);
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "201", "Recepcija")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "201", "Reception"))) << "a second name takes the first one's place";
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "203", "O'Brien \"Čakovec\"")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("split", "202", "Split's own")));
  std::vector<store::ExtensionName> names = answers::Held(db->ExtensionNames("zagreb"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].extension, "201");
  EXPECT_EQ(names[0].name, "Reception");
  EXPECT_EQ(names[1].extension, "203");
  EXPECT_EQ(names[1].name, "O'Brien \"Čakovec\"");

  const std::vector<store::ListedCall> calls = answers::Held(db->FindCalls({}));
  std::vector<std::string> shown;
  for (const auto& call : calls) shown.push_back(call.call.site + "/" + call.call.extension + "=" + call.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"zagreb/202=", "zagreb/201=Reception", "zagreb/203=O'Brien \"Čakovec\"",
                                             "split/201=", "zagreb/2010="}))
      << "a name is its site's: split's 201 has none, and 2010 is not 201";
  const std::vector<store::CallGroup> groups = answers::Held(db->CallTotals({}, store::GroupBy::kExtension));
  std::vector<std::string> grouped;
  for (const auto& group : groups) grouped.push_back(group.site + "/" + group.key + "=" + group.name);
  EXPECT_EQ(grouped, (std::vector<std::string>{"split/201=", "zagreb/201=Reception", "zagreb/2010=", "zagreb/202=",
                                               "zagreb/203=O'Brien \"Čakovec\""}));

  EXPECT_EQ(db->RemoveExtensionName("zagreb", "201"), true);
  EXPECT_EQ(db->RemoveExtensionName("zagreb", "201"), false) << "nothing left to remove";
  EXPECT_EQ(db->RemoveExtensionName("rijeka", "203"), false) << "another site's extension";
  names = answers::Held(db->ExtensionNames("zagreb"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].extension, "203");
  auto other = Open();
  names = answers::Held(other->ExtensionNames("split"));
  ASSERT_EQ(names.size(), 1u) << "committed: a second connection sees it";
  EXPECT_EQ(names[0].name, "Split's own");
}

// What becomes of an extension's department as it is named again: each step is done in order,
// then the extension is read back.
TEST_P(StoreContract, KeepsAnExtensionsDepartmentUntilItIsGivenAnotherOrNone) {
  auto db = Open();
  struct Step {
    const char* what;
    const char* site;
    const char* extension;
    const char* name;
    std::optional<std::string> department;  // none: SetExtensionName alone
    const char* expected;                   // the extension's department afterwards
  };
  const Step steps[] = {
      {"a new extension with a department", "zagreb", "201", "Reception", "Sales", "Sales"},
      {"named again alone it keeps its department", "zagreb", "201", "Front desk", std::nullopt, "Sales"},
      {"another department takes the first one's place", "zagreb", "201", "Front desk", "Ops", "Ops"},
      {"an empty department is none", "zagreb", "201", "Front desk", "", ""},
      {"a new extension named alone is in none", "zagreb", "202", "Desk", std::nullopt, ""},
      {"the same extension of another site is its own", "split", "201", "Split", "Sales", "Sales"},
      {"a department is text, never SQL", "zagreb", "203", "O'Brien", "x'); DROP TABLE extensions; --",
       "x'); DROP TABLE extensions; --"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(answers::Works(
        step.department ? db->SetExtensionWithDepartment(step.site, step.extension, step.name, *step.department)
                        : db->SetExtensionName(step.site, step.extension, step.name)));
    const std::vector<store::ExtensionName> names = answers::Held(db->ExtensionNames(step.site));
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const store::ExtensionName& n) { return n.extension == step.extension; });
    ASSERT_NE(named, names.end());
    EXPECT_EQ(named->name, step.name);
    EXPECT_EQ(named->department, step.expected);
  }
  const std::vector<store::ExtensionName> zagreb = answers::Held(db->ExtensionNames("zagreb"));
  ASSERT_EQ(zagreb.size(), 3u);
  EXPECT_EQ(zagreb[0].department, "") << "split's Sales is not zagreb 201's";
}

// A department is one cost centre across sites; the calls of extensions in none, named or not,
// are one group with the empty key.
TEST_P(StoreContract, AddsUpEachDepartmentAndTheExtensionsInNoneAsOneGroup) {
  auto db = Open();
  StoreFilterCalls(*db);
  ASSERT_TRUE(answers::Works(db->SetExtensionWithDepartment("zagreb", "201", "Reception", "Sales")));
  ASSERT_TRUE(answers::Works(db->SetExtensionWithDepartment("zagreb", "202", "Desk", "Sales")));
  ASSERT_TRUE(answers::Works(db->SetExtensionWithDepartment("split", "201", "Split", "Sales")));
  ASSERT_TRUE(answers::Works(db->SetExtensionWithDepartment("zagreb", "203", "Boss", "Ops")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "2010", "Fax")));  // named, in none
  struct Group {
    std::string key;
    std::int64_t calls;
    std::int64_t durationSeconds;
    std::int64_t pulses;
  };
  struct Case {
    const char* name;
    store::CallFilter filter;
    std::vector<Group> groups;
  };
  const Case cases[] = {
      {"every site", {}, {{"", 1, 90, 3}, {"Ops", 1, 45, 1}, {"Sales", 3, 100, 4}}},
      {"one site", {"zagreb", "", "", "", "", 0}, {{"", 1, 90, 3}, {"Ops", 1, 45, 1}, {"Sales", 2, 90, 3}}},
      {"one day",
       {"", "2026-03-01 00:00:00", "2026-03-01 23:59:59", "", "", 0},
       {{"Ops", 1, 45, 1}, {"Sales", 2, 70, 3}}},
      {"nothing passes", {"rijeka", "", "", "", "", 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<store::CallGroup> groups = answers::Held(db->CallTotals(c.filter, store::GroupBy::kDepartment));
    ASSERT_EQ(groups.size(), c.groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE(c.groups[i].key);
      EXPECT_EQ(groups[i].key, c.groups[i].key);
      EXPECT_EQ(groups[i].site, "");
      EXPECT_EQ(groups[i].calls, c.groups[i].calls);
      EXPECT_EQ(groups[i].durationSeconds, c.groups[i].durationSeconds);
      EXPECT_EQ(groups[i].pulses, c.groups[i].pulses);
    }
  }
  const std::vector<store::CallGroup> extensions = answers::Held(db->CallTotals({}, store::GroupBy::kExtension));
  std::vector<std::string> shown;
  for (const auto& group : extensions) shown.push_back(group.site + "/" + group.key + "=" + group.department);
  EXPECT_EQ(shown, (std::vector<std::string>{"split/201=Sales", "zagreb/201=Sales", "zagreb/2010=", "zagreb/202=Sales",
                                             "zagreb/203=Ops"}))
      << "by extension, each with its department beside it";
}

// Each call is priced by its site's tariff with the latest start not after the call's: a tariff
// is in force from its first second, the one before it to the second before that.
TEST_P(StoreContract, SplitsEachGroupByTheTariffInForceAtEachCallsStart) {
  auto db = Open();
  StoreFilterCalls(*db);
  ASSERT_EQ(db->StoreCall({"2026-03-01 09:59:59", 20, "204", "0998", 4, "2026-03-01 10:00:30", "zagreb"}),
            Stored::kStored);
  const store::TariffRow tariffs[] = {
      {"zagreb", "2026-03-01 10:00:00", 9999, "EUR"},  // replaced below
      {"zagreb", "2026-03-01 00:00:00", 1000, "EUR"}, {"zagreb", "2026-03-01 10:00:00", 1250, "EUR"},
      {"split", "2026-01-01 00:00:00", 500, "EUR"},   {"rijeka", "2020-01-01 00:00:00", 7, "USD"},  // no calls
  };
  for (const auto& tariff : tariffs) ASSERT_TRUE(answers::Works(db->AddTariff(tariff)));
  std::vector<std::string> listed;
  for (const auto& t : answers::Held(db->Tariffs(""))) {
    listed.push_back(t.site + " " + t.from + " " + std::to_string(t.pricePerPulse) + " " + t.currency);
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"rijeka 2020-01-01 00:00:00 7 USD", "split 2026-01-01 00:00:00 500 EUR",
                                      "zagreb 2026-03-01 00:00:00 1000 EUR", "zagreb 2026-03-01 10:00:00 1250 EUR"}))
      << "one tariff per site and start: the later one took the first one's place";
  EXPECT_EQ(answers::Held(db->Tariffs("split")).size(), 1u);

  // A share as "site from price: calls/pulses", "none: calls/pulses" without a tariff.
  struct Case {
    const char* name;
    store::GroupBy by;
    store::CallFilter filter;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // key, its shares
  };
  const Case cases[] = {
      {"by site",
       store::GroupBy::kSite,
       {},
       {{"split", {"split 2026-01-01 00:00:00 500: 1/1"}},
        {"zagreb", {"none: 1/1", "zagreb 2026-03-01 00:00:00 1000: 1/4", "zagreb 2026-03-01 10:00:00 1250: 3/6"}}}},
      {"by day, the sites' tariffs side by side",
       store::GroupBy::kDay,
       {},
       {{"2026-02-28", {"none: 1/1"}},
        {"2026-03-01",
         {"split 2026-01-01 00:00:00 500: 1/1", "zagreb 2026-03-01 00:00:00 1000: 1/4",
          "zagreb 2026-03-01 10:00:00 1250: 2/3"}},
        {"2026-03-02", {"zagreb 2026-03-01 10:00:00 1250: 1/3"}}}},
      {"by extension with a filter",
       store::GroupBy::kExtension,
       {"zagreb", "2026-03-01 00:00:00", "", "", "", 0},
       {{"201", {"zagreb 2026-03-01 10:00:00 1250: 1/2"}},
        {"2010", {"zagreb 2026-03-01 10:00:00 1250: 1/3"}},
        {"203", {"zagreb 2026-03-01 10:00:00 1250: 1/1"}},
        {"204", {"zagreb 2026-03-01 00:00:00 1000: 1/4"}}}},
      {"nothing passes", store::GroupBy::kSite, {"pula", "", "", "", "", 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<store::TariffedGroup> groups = answers::Held(db->CallTotalsByTariff(c.filter, c.by));
    const std::vector<store::CallGroup> totals = answers::Held(db->CallTotals(c.filter, c.by));
    ASSERT_EQ(groups.size(), c.groups.size());
    ASSERT_EQ(totals.size(), c.groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE(c.groups[i].first);
      EXPECT_EQ(groups[i].group.key, c.groups[i].first);
      std::vector<std::string> shares;
      for (const store::TariffShare& share : groups[i].shares) {
        const std::string tariff = share.tariff ? share.tariff->site + " " + share.tariff->from + " " +
                                                      std::to_string(share.tariff->pricePerPulse)
                                                : std::string("none");
        shares.push_back(tariff + ": " + std::to_string(share.calls) + "/" + std::to_string(share.pulses));
      }
      EXPECT_EQ(shares, c.groups[i].second);
      // The group itself is CallTotals' group, its shares split it.
      EXPECT_EQ(groups[i].group.key, totals[i].key);
      EXPECT_EQ(groups[i].group.site, totals[i].site);
      EXPECT_EQ(groups[i].group.name, totals[i].name);
      EXPECT_EQ(groups[i].group.calls, totals[i].calls);
      EXPECT_EQ(groups[i].group.durationSeconds, totals[i].durationSeconds);
      EXPECT_EQ(groups[i].group.pulses, totals[i].pulses);
    }
  }
}

// The reports' filters each lead an index (a period, a site's period, an extension's period), so a
// month of one extension reads its own calls only, in both stores alike.
TEST_P(StoreContract, IndexesTheCallsByWhatTheReportsFilterOn) {
  auto db = Open();
  ASSERT_NE(db, nullptr);
  std::string indexes;
  if (GetParam() == Backend::kSqlite) {
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(target_.c_str(), &file), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file,
                                 "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'calls' "
                                 "AND sql IS NOT NULL ORDER BY name",
                                 -1, &select, nullptr),
              SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW) {
      indexes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) + " ";
    }
    sqlite3_finalize(select);
    sqlite3_close(file);
  } else if (GetParam() == Backend::kPostgres) {
    indexes = schema_->admin().Run(
        "SELECT string_agg(indexname, ' ' ORDER BY indexname) || ' ' FROM pg_indexes WHERE schemaname = '" +
        schema_->name() + "' AND tablename = 'calls' AND indexname <> 'calls_pkey'");
  } else {
    // The pooled case's own database, read on the server itself: the catalog is per database.
    PGconn* own = PQconnectdb(database_->Uri(pgtest::TheFixtureServer().uri).c_str());
    ASSERT_EQ(PQstatus(own), CONNECTION_OK) << PQerrorMessage(own);
    PGresult* found = PQexec(own,
                             "SELECT string_agg(indexname, ' ' ORDER BY indexname) || ' ' FROM pg_indexes "
                             "WHERE schemaname = 'public' AND tablename = 'calls' AND indexname <> 'calls_pkey'");
    if (PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) == 1) indexes = PQgetvalue(found, 0, 0);
    PQclear(found);
    PQfinish(own);
  }
  EXPECT_EQ(indexes, "calls_extension_start calls_origin calls_site calls_site_start calls_start ");
}

TEST_P(StoreContract, ListsEveryExtensionNameOfEverySiteBySiteThenExtension) {
  auto db = Open();
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "202", "Ured")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("split", "301", "Porta")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("Zadar", "201", "Recepcija")));
  ASSERT_TRUE(answers::Works(db->SetExtensionName("zagreb", "201", "Reception")));
  std::vector<std::string> shown;
  for (const auto& n : answers::Held(db->ExtensionNames("")))
    shown.push_back(n.site + "/" + n.extension + "=" + n.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"Zadar/201=Recepcija", "split/301=Porta", "zagreb/201=Reception",
                                             "zagreb/202=Ured"}))
      << "by the sites' bytes, as every listing of the store";
}

// The sites a command may talk to: each with its calls and requests counted, whatever state a
// request is in; a site known only by an extension's name is none, and the order is by bytes.
TEST_P(StoreContract, CountsTheCallsAndRequestsOfEverySite) {
  auto db = Open();
  store::CallRow call = SampleCall();
  const std::function<void()> none = [] {};
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<store::SiteCount> sites;
  };
  const Step steps[] = {
      {"a new database", none, {}},
      {"a name alone makes no site",
       [&] { ASSERT_TRUE(answers::Works(db->SetExtensionName("osijek", "201", "Porta"))); },
       {}},
      {"calls of one site",
       [&] {
         ASSERT_EQ(db->StoreCall(call, "line:1"), Stored::kStored);
         ASSERT_EQ(db->StoreCall(call, "line:2"), Stored::kStored);
       },
       {{"zagreb", 2, 0}}},
      {"a call offered again counts once",
       [&] { ASSERT_EQ(db->StoreCall(call, "line:2"), Stored::kAlreadyStored); },
       {{"zagreb", 2, 0}}},
      {"a request of the same site",
       [&] { ASSERT_GT(answers::Held(db->AddRequest("zagreb", "63", "201", "5")), 0); },
       {{"zagreb", 2, 1}}},
      {"a site of requests only",
       [&] {
         ASSERT_GT(answers::Held(db->AddRequest("rijeka", "63", "201", "5")), 0);
         ASSERT_GT(answers::Held(db->AddRequest("rijeka", "63", "202", "5")), 0);
       },
       {{"rijeka", 0, 2}, {"zagreb", 2, 1}}},
      {"a finished request still counts",
       [&] {
         store::RequestRow r;
         ASSERT_EQ(answers::FetchInto(*db, "rijeka", r), Fetched::kRequest);
         ASSERT_TRUE(answers::Works(db->ReportStatus(r.id, "0001", 3)));
         ASSERT_TRUE(answers::Works(db->Finish(r.id, 3)));
       },
       {{"rijeka", 0, 2}, {"zagreb", 2, 1}}},
      {"sites ordered by their bytes, the one stored before sites first",
       [&] {
         store::CallRow other = call;
         other.site = "Zadar";
         ASSERT_EQ(db->StoreCall(other), Stored::kStored);
         other.site = "";
         ASSERT_EQ(db->StoreCall(other), Stored::kStored);
         other.site = "split";
         ASSERT_EQ(db->StoreCall(other), Stored::kStored);
       },
       {{"", 1, 0}, {"Zadar", 1, 0}, {"rijeka", 0, 2}, {"split", 1, 0}, {"zagreb", 2, 1}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::vector<store::SiteCount> sites = answers::Held(db->Sites());
    ASSERT_EQ(sites.size(), step.sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
      EXPECT_EQ(sites[i].site, step.sites[i].site) << i;
      EXPECT_EQ(sites[i].calls, step.sites[i].calls) << sites[i].site;
      EXPECT_EQ(sites[i].requests, step.sites[i].requests) << sites[i].site;
    }
  }
  auto other = Open();
  EXPECT_EQ(answers::Held(other->Sites()).size(), 5u) << "committed: a second connection sees them";
}

std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : info.param == Backend::kPostgres ? "Postgres" : "PgBouncer";
}

// Another session that holds the lock a write needs: SQLite's write lock, or PostgreSQL's lock of
// the tables the probe and a call write.
class WriteLockHolder {
 public:
  WriteLockHolder(Backend backend, const std::string& target) {
    if (backend == Backend::kSqlite) {
      sqlite3_open(target.c_str(), &sqlite_);
      sqlite3_exec(sqlite_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    } else {
      pg_ = PQconnectdb(LibpqUri(target).c_str());
      PQclear(PQexec(pg_, "BEGIN; LOCK TABLE schema_version, calls IN EXCLUSIVE MODE"));
    }
  }
  ~WriteLockHolder() {
    if (sqlite_ != nullptr) sqlite3_close(sqlite_);  // rolls back
    if (pg_ != nullptr) PQfinish(pg_);
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

 private:
  sqlite3* sqlite_ = nullptr;
  PGconn* pg_ = nullptr;
};

// A probe is a write: it tells a locked store from one that works, as a call would, and leaves the
// schema's version as it was.
TEST_P(StoreContract, ProbesWithAWriteThatALockedStoreRefuses) {
  auto db = Open(100);
  EXPECT_TRUE(answers::Works(db->Probe()));
  {
    WriteLockHolder lock(GetParam(), target_);
    EXPECT_FALSE(answers::Why(db->Probe()).empty());
    EXPECT_FALSE(answers::Why(db->StoreCall(SampleCall())).empty()) << "as a call would";
  }
  EXPECT_TRUE(answers::Works(db->Probe()));
  EXPECT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  auto again = Open();
  ASSERT_TRUE(again) << "the schema's version is still ours";
}

// The form of a request's texts, case by case: what the rule says of them, and so what the store's
// door, its table and its hand-out do.
struct FormCase {
  const char* name;
  std::string code;
  std::string directoryNumber;
  std::string category;
  store::RequestField broken;  // kNone: the form is kept
};

const FormCase kFormCases[] = {
    {"usual", "63", "201", "5", store::RequestField::kNone},
    {"longest", "9999", "1234567890123456", "ABCDwxyz", store::RequestField::kNone},
    {"noCode", "", "201", "5", store::RequestField::kCommandCode},
    {"longCode", "12345", "201", "5", store::RequestField::kCommandCode},
    {"letterInCode", "6a", "201", "5", store::RequestField::kCommandCode},
    {"noDirectoryNumber", "63", "", "5", store::RequestField::kDirectoryNumber},
    {"longDirectoryNumber", "63", "12345678901234567", "5", store::RequestField::kDirectoryNumber},
    {"nulInDirectoryNumber", "63", std::string("2\0" "01", 4), "5", store::RequestField::kDirectoryNumber},
    {"separatorInDirectoryNumber", "63", "20,CAT=1", "5", store::RequestField::kDirectoryNumber},
    {"lineEndAfterDirectoryNumber", "63", "201\n", "5", store::RequestField::kDirectoryNumber},
    {"arabicDigit", "63", "\xD9\xA3", "5", store::RequestField::kDirectoryNumber},
    {"noCategory", "63", "201", "", store::RequestField::kCategory},
    {"longCategory", "63", "201", "123456789", store::RequestField::kCategory},
    {"commandInCategory", "63", "201", "5;EXCAC", store::RequestField::kCategory},
    {"nulInCategory", "63", "201", std::string("5\0" "9", 3), store::RequestField::kCategory},
    {"spaceInCategory", "63", "201", "5 ", store::RequestField::kCategory},
    {"letterWithCaron", "63", "201", "\xC4\x8D", store::RequestField::kCategory},
};

bool HoldsNul(const FormCase& c) {
  return (c.code + c.directoryNumber + c.category).find('\0') != std::string::npos;
}

TEST(RequestForm, JudgesEachTextWholeAtItsStoredLength) {
  for (const FormCase& c : kFormCases) {
    EXPECT_EQ(store::MalformedField(c.code, c.directoryNumber, c.category), c.broken) << c.name;
  }
}

// A session of the test's own on the store, as any other writer of its tables (a site's role on
// the server, anyone who can write the file) would have: rows go in without the store's door.
class TableWriter {
 public:
  TableWriter(Backend backend, const std::string& target) {
    if (backend == Backend::kSqlite) {
      EXPECT_EQ(sqlite3_open(target.c_str(), &sqlite_), SQLITE_OK);
      sqlite3_busy_timeout(sqlite_, 2000);
    } else {
      pg_ = PQconnectdb(LibpqUri(target).c_str());
      EXPECT_EQ(PQstatus(pg_), CONNECTION_OK) << PQerrorMessage(pg_);
    }
  }
  ~TableWriter() {
    sqlite3_close(sqlite_);
    PQfinish(pg_);
  }
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Inserts a request with these texts, bound whole; empty when it went in, else the refusal.
  std::string Insert(const FormCase& c, const std::string& state = "queued") {
    const char* sql =
        "INSERT INTO requests (command_code, directory_number, category, state, created_at, updated_at, site) "
        "VALUES ($1, $2, $3, $4, '2024-05-14 09:30:00', '2024-05-14 09:30:00', 'zagreb')";
    if (sqlite_ != nullptr) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(sqlite_, sql, -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(sqlite_);
      int index = 0;
      for (const std::string* text : {&c.code, &c.directoryNumber, &c.category, &state}) {
        sqlite3_bind_text(stmt, ++index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      }
      const int rc = sqlite3_step(stmt);
      sqlite3_finalize(stmt);
      return rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(sqlite_);
    }
    const char* values[] = {c.code.c_str(), c.directoryNumber.c_str(), c.category.c_str(), state.c_str()};
    return Result(PQexecParams(pg_, sql, 4, nullptr, values, nullptr, nullptr, 0));
  }
  // Makes the tables as a centrala of schema version `version` left them; empty when it did, else
  // the step that failed and why.
  std::string MigrateTo(int version) {
    const bool sqlite = sqlite_ != nullptr;
    if (!sqlite) {
      if (std::string failed = Exec("CREATE TABLE schema_version (version integer NOT NULL)"); !failed.empty()) {
        return failed;
      }
    }
    for (int step = 0; step < version; ++step) {
      if (std::string failed = Exec(sqlite ? store::kSqliteMigrations[step] : store::kPostgresMigrations[step]);
          !failed.empty()) {
        return "step " + std::to_string(step + 1) + ": " + failed;
      }
    }
    return Exec(sqlite ? "PRAGMA user_version = " + std::to_string(version)
                       : "INSERT INTO schema_version VALUES (" + std::to_string(version) + ")");
  }
  // Runs a statement of the test's own; empty when it worked, else the error.
  std::string Exec(const std::string& sql) {
    if (sqlite_ != nullptr) {
      return sqlite3_exec(sqlite_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? std::string()
                                                                                          : sqlite3_errmsg(sqlite_);
    }
    return Result(PQexec(pg_, sql.c_str()));
  }
  // Lets rows past the form, as a table whose constraint was removed or a file written without
  // checking it would hold them.
  void DropTheForm() {
    EXPECT_EQ(Exec(sqlite_ != nullptr ? "PRAGMA ignore_check_constraints = ON"
                                      : "ALTER TABLE requests DROP CONSTRAINT requests_form"),
              "");
  }

 private:
  static std::string Result(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(result);
    PQclear(result);
    return error;
  }

  sqlite3* sqlite_ = nullptr;
  PGconn* pg_ = nullptr;
};

// libpq's parameters are C texts: a NUL would be cut by the client before the server saw it, and
// a PostgreSQL text cannot hold one anyway.
bool WritableAsIs(Backend backend, const FormCase& c) { return backend == Backend::kSqlite || !HoldsNul(c); }

TEST_P(StoreContract, RefusesARequestThatBreaksTheFormAtTheDoorAndInTheTable) {
  auto db = Open();
  TableWriter writer(GetParam(), target_);
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.name);
    const app::Result<std::int64_t> id = db->AddRequest(kSite, c.code, c.directoryNumber, c.category);
    if (c.broken == store::RequestField::kNone) {
      ASSERT_TRUE(answers::Works(id));
      EXPECT_GT(*id, 0);
    } else {
      EXPECT_EQ(answers::Why(id), "request refused: " + store::DescribeMalformed(c.broken));
    }
    if (!WritableAsIs(GetParam(), c)) continue;
    const std::string refusal = writer.Insert(c);
    if (c.broken == store::RequestField::kNone) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find("requests_form"), std::string::npos) << refusal;
      // A finished request is history, kept as it was; it cannot be queued again.
      EXPECT_EQ(writer.Insert(c, "finished"), "");
      const std::string requeued = writer.Exec("UPDATE requests SET state = 'queued' WHERE state = 'finished'");
      EXPECT_NE(requeued.find("requests_form"), std::string::npos) << requeued;
    }
  }
}

TEST_P(StoreContract, FinishesADueRequestThatBreaksTheFormAndNeverHandsItOut) {
  auto db = Open();
  TableWriter writer(GetParam(), target_);
  writer.DropTheForm();
  std::vector<const FormCase*> broken;
  for (const FormCase& c : kFormCases) {
    if (c.broken == store::RequestField::kNone || !WritableAsIs(GetParam(), c)) continue;
    ASSERT_EQ(writer.Insert(c), "") << c.name;
    broken.push_back(&c);
  }
  const std::int64_t good = answers::Held(db->AddRequest(kSite, "63", "201", "5"));
  ASSERT_GT(good, 0);

  std::vector<std::int64_t> finished;
  for (const FormCase* c : broken) {
    SCOPED_TRACE(c->name);
    store::RequestRow r;
    ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kMalformed);
    EXPECT_EQ(store::MalformedField(r.commandCode, r.directoryNumber, r.category), c->broken)
        << "read whole, a NUL inside kept";
    EXPECT_EQ(r.status, store::kStatusMalformed);
    finished.push_back(r.id);
  }
  store::RequestRow r;
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, good);
  EXPECT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kNone) << "a refused request is never due again";

  const std::vector<store::RequestRow> rows = answers::Held(db->Requests(kSite));
  ASSERT_EQ(rows.size(), broken.size() + 1);
  for (std::size_t i = 0; i < broken.size(); ++i) {
    EXPECT_EQ(rows[i].id, finished[i]) << "oldest first";
    EXPECT_EQ(rows[i].state, "finished");
    EXPECT_EQ(rows[i].status, store::kStatusMalformed);
  }
  EXPECT_EQ(rows.back().state, "active");
}

// The form comes with migration 5. A store of version 4 may hold anything: its due requests that
// break the form are finished as the host would finish them, its finished ones kept as they are,
// and the rest with their ids, so that the constraint holds and the migration goes through.
TEST_P(StoreContract, FinishesTheDueRequestsThatBreakTheFormWhenTheFormComesIn) {
  {
    TableWriter writer(GetParam(), target_);
    const bool sqlite = GetParam() == Backend::kSqlite;
    ASSERT_EQ(writer.MigrateTo(4), "");
    const FormCase good = kFormCases[0];
    const FormCase nul = {"nul", "63", std::string("2\0" "01", 4), "5", store::RequestField::kDirectoryNumber};
    const FormCase empty = {"empty", "63", "201", "", store::RequestField::kCategory};
    ASSERT_EQ(writer.Insert(sqlite ? nul : empty, "queued"), "");   // id 1
    ASSERT_EQ(writer.Insert(good, "queued"), "");                    // id 2
    ASSERT_EQ(writer.Insert(empty, "retry"), "");                    // id 3
    ASSERT_EQ(writer.Insert(empty, "active"), "");                   // id 4
    ASSERT_EQ(writer.Insert(empty, "finished"), "");                 // id 5
    ASSERT_EQ(writer.Exec("UPDATE requests SET status = '0001' WHERE id = 5"), "");
  }
  auto db = Open();
  ASSERT_TRUE(db);
  const std::vector<store::RequestRow> rows = answers::Held(db->Requests(""));
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
  }
  for (std::size_t i : {0, 2, 3}) {
    EXPECT_EQ(rows[i].state, "finished") << rows[i].id;
    EXPECT_EQ(rows[i].status, store::kStatusMalformed) << rows[i].id;
  }
  EXPECT_EQ(rows[1].state, "queued");
  EXPECT_EQ(rows[1].status, "");
  EXPECT_EQ(rows[4].status, "0001") << "a finished request keeps its outcome";
  EXPECT_EQ(rows[4].category, "");
  store::RequestRow r;
  ASSERT_EQ(answers::FetchInto(*db, kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, 2);
  EXPECT_EQ(db->AddRequest(kSite, "63", "202", "3"), 6) << "ids go on after the kept ones";
  TableWriter writer(GetParam(), target_);
  EXPECT_NE(writer.Insert(kFormCases[5]).find("requests_form"), std::string::npos) << "the form holds";
}

// The times of the calls a store of the version before the time types holds come out of the
// migration as they went in, to the second, in every reading: PostgreSQL's columns become
// timestamps, SQLite's stay texts. Among them a leap day's last second, the hour a spring clock
// change skips and the hour an autumn one repeats, which a local time without a zone keeps as it is.
TEST_P(StoreContract, KeepsEveryTimeOfItsCallsThroughTheMigrationToTimeTypes) {
  struct Time {
    const char* start;
    const char* receivedAt;
  };
  const Time times[] = {
      {"1999-12-31 00:00:00", "2000-01-01 00:00:01"},
      {"2024-02-29 23:59:59", "2024-03-01 00:00:00"},
      {"2026-03-29 02:30:00", "2026-03-29 03:00:05"},
      {"2026-10-25 02:30:00", "2026-10-25 02:30:00"},
  };
  {
    TableWriter writer(GetParam(), target_);
    ASSERT_EQ(writer.MigrateTo(store::kSchemaVersion - 1), "");
    int origin = 0;
    for (const Time& t : times) {
      ASSERT_EQ(writer.Exec(std::string("INSERT INTO calls (start, duration_seconds, extension, dialled_number, "
                                        "pulses, received_at, origin, site) VALUES ('") +
                            t.start + "', 60, '201', '0915551234', 1, '" + t.receivedAt +
                            "', 'old:" + std::to_string(++origin) + "', 'zagreb')"),
                "");
    }
  }
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_EQ(db->StoreCall(SampleCall(), "new:1"), Stored::kStored);
  const std::vector<store::CallRow> rows = answers::Held(db->Calls(""));
  ASSERT_EQ(rows.size(), std::size(times) + 1);
  for (std::size_t i = 0; i < std::size(times); ++i) {
    EXPECT_EQ(rows[i].start, times[i].start);
    EXPECT_EQ(rows[i].receivedAt, times[i].receivedAt);
  }
  EXPECT_EQ(rows.back().start, SampleCall().start) << "and a call stored afterwards";
  EXPECT_EQ(rows.back().receivedAt, SampleCall().receivedAt);

  store::CallFilter second;
  second.from = second.to = "2024-02-29 23:59:59";
  const std::vector<store::ListedCall> found = answers::Held(db->FindCalls(second));
  ASSERT_EQ(found.size(), 1u) << "a period of one second, its ends taken in";
  EXPECT_EQ(found[0].call.start, "2024-02-29 23:59:59");

  const auto keys = [&](store::GroupBy by) {
    std::vector<std::string> shown;
    for (const store::CallGroup& g : answers::Held(db->CallTotals({}, by))) shown.push_back(g.key);
    return shown;
  };
  EXPECT_EQ(keys(store::GroupBy::kDay),
            (std::vector<std::string>{"1999-12-31", "2024-02-29", "2024-05-14", "2026-03-29", "2026-10-25"}));
  EXPECT_EQ(keys(store::GroupBy::kMonth),
            (std::vector<std::string>{"1999-12", "2024-02", "2024-05", "2026-03", "2026-10"}));
  if (GetParam() == Backend::kPostgres) {
    EXPECT_EQ(schema_->admin().Run("SELECT string_agg(data_type, ',' ORDER BY column_name) FROM "
                                   "information_schema.columns WHERE table_schema = '" +
                                   schema_->name() +
                                   "' AND table_name = 'calls' AND column_name IN "
                                   "('start', 'received_at')"),
              "timestamp without time zone,timestamp without time zone");
  }
}

store::SetAsideCall SetAside(const char* site, const char* file, const char* origin, const char* seenAt,
                             const char* extension = "201", const char* number = "0915551234",
                             std::int32_t pulses = 5) {
  return {site, file, "02-30 10:15", 135, pulses, extension, number, origin, seenAt};
}

TEST_P(StoreContract, RecordsACallSetAsideOncePerSiteAndOriginApartFromTheCalls) {
  auto db = Open();
  store::SetAsideCall call = SetAside(kSite, "PACKET.BAD", "journal:00ab:61", "2026-03-01 10:16:02");
  call.start = "13-45 25:99";  // a start that exists nowhere is kept as the line had it
  call.extension = "20\xc4\x8d";
  struct Case {
    const char* name;
    store::SetAsideCall call;
    bool added;
  };
  const Case cases[] = {
      {"first time", call, true},
      {"seen again, the same", call, false},
      {"seen again, another file and time", SetAside(kSite, "PACKET.ERR", "journal:00ab:61", "2026-03-09 08:00:00"),
       false},
      {"another origin", SetAside(kSite, "PACKET.BAD", "journal:00ab:122", "2026-03-01 10:17:00"), true},
      {"the same origin at another site", SetAside("split", "PACKET.BAD", "journal:00ab:61", "2026-03-01 10:16:02"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers::Held(db->RecordSetAside(c.call)), c.added);
  }
  EXPECT_FALSE(db->RecordSetAside(SetAside(kSite, "PACKET.BAD", "", "2026-03-01 10:16:02")))
      << "without an origin it could not be told from itself when seen again";
  EXPECT_EQ(db->CallCount(""), 0) << "none of them is a stored call";
  const std::vector<store::SetAsideCall> rows = answers::Held(Open()->SetAsideCalls({kSite, "", "", "", "", 0}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].site, kSite);
  EXPECT_EQ(rows[0].file, "PACKET.BAD");
  EXPECT_EQ(rows[0].start, "13-45 25:99");
  EXPECT_EQ(rows[0].durationSeconds, 135);
  EXPECT_EQ(rows[0].pulses, 5);
  EXPECT_EQ(rows[0].extension, "20\xc4\x8d");
  EXPECT_EQ(rows[0].dialledNumber, "0915551234");
  EXPECT_EQ(rows[0].origin, "journal:00ab:61");
  EXPECT_EQ(rows[0].seenAt, "2026-03-01 10:16:02") << "the first sight is kept";
  EXPECT_EQ(rows[1].origin, "journal:00ab:122");
}

TEST_P(StoreContract, ListsTheCallsSetAsideOfAFilterBySeenTime) {
  auto db = Open();
  const store::SetAsideCall calls[] = {
      SetAside(kSite, "PACKET.BAD", "a", "2026-03-01 10:00:00", "201", "0915551234"),
      SetAside(kSite, "PACKET.ERR", "b", "2026-02-28 23:59:59", "202", "091%99"),
      SetAside(kSite, "PACKET.BAD", "c", "2026-03-02 00:00:00", "201", "0215550000"),
      SetAside("split", "PACKET.BAD", "d", "2026-03-01 12:00:00", "201", "0915551234"),
      SetAside(kSite, "PACKET.BAD", "e", "2026-03-01 10:00:00", "203", "0915559999"),
  };
  for (const store::SetAsideCall& call : calls) ASSERT_EQ(answers::Held(db->RecordSetAside(call)), true);
  struct Case {
    const char* name;
    store::CallFilter filter;
    std::vector<std::string> origins;
  };
  const Case cases[] = {
      {"all, by seen time, then as recorded", {}, {"b", "a", "e", "d", "c"}},
      {"one site", {"split", "", "", "", "", 0}, {"d"}},
      {"a day, both ends in", {kSite, "2026-03-01 00:00:00", "2026-03-01 23:59:59", "", "", 0}, {"a", "e"}},
      {"an extension", {kSite, "", "", "201", "", 0}, {"a", "c"}},
      {"a prefix taken literally", {"", "", "", "", "091%", 0}, {"b"}},
      {"nothing passes", {"rijeka", "", "", "", "", 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> origins;
    for (const store::SetAsideCall& row : answers::Held(db->SetAsideCalls(c.filter))) origins.push_back(row.origin);
    EXPECT_EQ(origins, c.origins);
  }
}

TEST_P(StoreContract, RemovesACallSetAsideByItsOriginOrWithItsFileAndOnlyThatSitesRows) {
  auto db = Open();
  for (const store::SetAsideCall& call : {SetAside(kSite, "PACKET.ERR", "take:1:1", "2026-03-01 10:00:00"),
                                          SetAside(kSite, "PACKET.ERR", "take:1:2", "2026-03-01 10:00:01"),
                                          SetAside(kSite, "PACKET.BAD", "journal:1:9", "2026-03-01 10:00:02"),
                                          SetAside("split", "PACKET.ERR", "take:1:1", "2026-03-01 10:00:03")}) {
    ASSERT_EQ(answers::Held(db->RecordSetAside(call)), true);
  }
  const auto origins = [&](const char* site) {
    std::vector<std::string> found;
    for (const store::SetAsideCall& row : answers::Held(db->SetAsideCalls({site, "", "", "", "", 0}))) {
      found.push_back(row.origin);
    }
    return found;
  };
  EXPECT_EQ(db->RemoveSetAside(kSite, "take:1:1"), 1);
  EXPECT_EQ(db->RemoveSetAside(kSite, "take:1:1"), 0) << "gone already";
  EXPECT_EQ(origins(kSite), (std::vector<std::string>{"take:1:2", "journal:1:9"}));
  EXPECT_EQ(origins("split"), std::vector<std::string>{"take:1:1"});
  EXPECT_EQ(db->RemoveSetAsideOf(kSite, "PACKET.ERR"), 1);
  EXPECT_EQ(origins(kSite), std::vector<std::string>{"journal:1:9"}) << "PACKET.BAD's rows stay";
  EXPECT_EQ(origins("split"), std::vector<std::string>{"take:1:1"});
  EXPECT_EQ(answers::Held(db->RecordSetAside(SetAside(kSite, "PACKET.ERR", "take:1:1", "2026-03-02 09:00:00"))), true)
      << "a call removed and set aside again is recorded again";
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreContract, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(ThroughAPooler, StoreContract, testing::Values(Backend::kPgBouncer), BackendName);

}  // namespace
