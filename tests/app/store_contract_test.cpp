// The store's contract, one suite over both implementations: every case runs on a fresh SQLite file
// and on a fresh schema of the fixture's PostgreSQL server. Calls are stored once by origin and kept
// as plain text; requests come out oldest first, one host at a time, with their attempts; each site
// sees only its own.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "fakes/temp_dir.h"
#include "pg_fixture.h"
#include "pg_schema.h"
#include "store.h"
#include "store_migrations.h"

namespace {

using store::Database;
using store::Fetched;
using store::Stored;

constexpr const char* kSite = "zagreb";

store::CallRow SampleCall() {
  return {"2024-05-14 09:30:00", 135, "201", "0915551234", 3, "2024-05-14 09:33:00", kSite};
}

enum class Backend { kSqlite, kPostgres };

void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::kSqlite ? "SQLite" : "PostgreSQL"); }

class StoreContract : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kSqlite) {
      target_ = (dir_.path() / "centrala.db").string();
    } else {
      schema_ = std::make_unique<pgtest::PgSchema>();
      target_ = schema_->Uri(pgtest::TheFixtureServer().uri);
    }
  }

  std::unique_ptr<Database> Open(int busyMs = 2000) {
    auto opened = Database::Open(target_, Database::OpenMode::kCreate, busyMs);
    EXPECT_TRUE(opened) << opened.failure().message;
    return opened ? std::move(*opened) : nullptr;
  }

  fakes::TempDir dir_;
  std::unique_ptr<pgtest::PgSchema> schema_;
  std::string target_;
};

TEST_P(StoreContract, KeepsAStoredCallOnceWithEveryField) {
  auto db = Open();
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  std::vector<store::CallRow> rows;
  ASSERT_TRUE(db->Calls("", rows));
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
  std::int64_t count = 0;
  ASSERT_TRUE(other->CallCount("", count));
  EXPECT_EQ(count, 1);
  std::optional<store::CallRow> last;
  ASSERT_TRUE(other->LastCall(kSite, last));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dialledNumber, "0915551234");
}

TEST_P(StoreContract, StoresACallOfAnOriginOnlyOnce) {
  auto db = Open();
  ASSERT_EQ(db->StoreCall(SampleCall(), "journal:7:59"), Stored::kStored);
  EXPECT_EQ(db->HasOrigin("journal:7:59"), std::optional<bool>(true));
  EXPECT_EQ(db->HasOrigin("journal:7:123"), std::optional<bool>(false));
  store::CallRow changed = SampleCall();
  changed.pulses = 99;
  EXPECT_EQ(db->StoreCall(changed, "journal:7:59"), Stored::kAlreadyStored);
  auto other = Open();
  EXPECT_EQ(other->StoreCall(SampleCall(), "journal:7:59"), Stored::kAlreadyStored) << "unique for every connection";
  // Calls without an origin never match one another.
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  ASSERT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  std::vector<store::CallRow> rows;
  ASSERT_TRUE(db->Calls("", rows));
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
  std::vector<store::CallRow> rows;
  ASSERT_TRUE(db->Calls(hostile, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dialledNumber, hostile);
  EXPECT_EQ(rows[0].extension, call.extension);
  EXPECT_EQ(rows[0].site, hostile);
  EXPECT_EQ(db->HasOrigin(hostile), std::optional<bool>(true));
  const auto id = db->AddRequest(hostile, "63", hostile, "'");
  ASSERT_GT(id, 0);
  store::RequestRow request;
  ASSERT_EQ(db->FetchDue(hostile, request), Fetched::kRequest);
  EXPECT_EQ(request.directoryNumber, hostile);
  EXPECT_EQ(request.category, "'");
  std::int64_t count = 0;
  ASSERT_TRUE(db->CallCount("", count));
  EXPECT_EQ(count, 1);
}

TEST_P(StoreContract, HandsOutRequestsOldestFirstAndOnlyWhileDue) {
  auto db = Open();
  const auto first = db->AddRequest(kSite, "63", "201", "5");
  const auto second = db->AddRequest(kSite, "63", "202", "3");
  store::RequestRow r;
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, first);
  EXPECT_EQ(r.commandCode, "63");
  EXPECT_EQ(r.directoryNumber, "201");
  EXPECT_EQ(r.category, "5");
  EXPECT_EQ(r.state, store::kActive);
  EXPECT_EQ(r.attempts, 0);
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest) << "an active request is not handed out twice";
  EXPECT_EQ(r.id, second);
  EXPECT_EQ(db->FetchDue(kSite, r), Fetched::kNone);
}

TEST_P(StoreContract, KeepsARequestsAttemptsWhenItIsHandedOutAgainAfterARetry) {
  auto db = Open();
  const auto older = db->AddRequest(kSite, "63", "201", "5");
  store::RequestRow r;
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  db->AddRequest(kSite, "63", "202", "3");
  ASSERT_TRUE(db->MarkRetry(older, 2));
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.id, older) << "the retried request is older than the new one";
  EXPECT_EQ(r.attempts, 2);
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.attempts, 0) << "a new request starts from no attempts";
}

TEST_P(StoreContract, RecordsTheOutcomeOfEachRequest) {
  auto db = Open();
  const auto done = db->AddRequest(kSite, "63", "201", "5");
  const auto failed = db->AddRequest(kSite, "63", "202", "3");
  db->AddRequest(kSite, "63", "203", "3");
  ASSERT_TRUE(db->Finish(done, 0));
  ASSERT_TRUE(db->ReportStatus(failed, "0001", 4));
  ASSERT_TRUE(db->Finish(failed, 4));
  std::vector<store::RequestRow> rows;
  ASSERT_TRUE(db->Requests("", rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, "finished");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[1].state, "finished");
  EXPECT_EQ(rows[1].status, "0001");
  EXPECT_EQ(rows[1].attempts, 4);
  EXPECT_EQ(rows[2].state, "queued");
  EXPECT_EQ(rows[2].status, "") << "no outcome yet";
  std::map<std::string, std::int64_t> byState;
  ASSERT_TRUE(db->RequestsByState(kSite, byState));
  EXPECT_EQ(byState, (std::map<std::string, std::int64_t>{{"finished", 2}, {"queued", 1}}));
  store::RequestRow r;
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.directoryNumber, "203") << "finished requests are never handed out";
}

TEST_P(StoreContract, HandsOutARequestLeftActiveByAnEndedRunAgainWithItsAttempts) {
  {
    auto db = Open();
    const auto id = db->AddRequest(kSite, "63", "201", "5");
    store::RequestRow r;
    ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
    ASSERT_TRUE(db->MarkRetry(id, 1));
    ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);  // handed out again, then the run ends
  }
  auto db = Open();
  store::RequestRow r;
  EXPECT_EQ(db->FetchDue(kSite, r), Fetched::kNone);
  EXPECT_EQ(db->ReclaimActive(kSite), 1);
  ASSERT_EQ(db->FetchDue(kSite, r), Fetched::kRequest);
  EXPECT_EQ(r.attempts, 1);
}

TEST_P(StoreContract, ShowsEachSiteItsOwnCallsAndRequests) {
  auto db = Open();
  for (const char* site : {"zagreb", "split", "zagreb"}) {
    store::CallRow call = SampleCall();
    call.site = site;
    ASSERT_EQ(db->StoreCall(call), Stored::kStored);
  }
  const auto forSplit = db->AddRequest("split", "63", "201", "5");
  db->AddRequest("zagreb", "63", "202", "3");
  struct Case {
    std::string site;
    std::size_t calls;
    std::size_t requests;
  };
  for (const Case& c : {Case{"zagreb", 2, 1}, Case{"split", 1, 1}, Case{"rijeka", 0, 0}, Case{"", 3, 2}}) {
    SCOPED_TRACE(c.site);
    std::vector<store::CallRow> rows;
    ASSERT_TRUE(db->Calls(c.site, rows));
    EXPECT_EQ(rows.size(), c.calls);
    std::int64_t count = -1;
    ASSERT_TRUE(db->CallCount(c.site, count));
    EXPECT_EQ(count, static_cast<std::int64_t>(c.calls));
    std::vector<store::RequestRow> requests;
    ASSERT_TRUE(db->Requests(c.site, requests));
    EXPECT_EQ(requests.size(), c.requests);
  }
  std::optional<store::CallRow> last;
  ASSERT_TRUE(db->LastCall("rijeka", last));
  EXPECT_FALSE(last);
  store::RequestRow request;
  ASSERT_EQ(db->FetchDue("split", request), Fetched::kRequest);
  EXPECT_EQ(request.id, forSplit);
  EXPECT_EQ(request.site, "split");
  EXPECT_EQ(db->FetchDue("split", request), Fetched::kNone) << "zagreb's request is not split's";
  ASSERT_EQ(db->ReclaimActive("zagreb"), 0) << "split's active request is not zagreb's to reclaim";
}

TEST_P(StoreContract, NeverHandsOneRequestToTwoHostsOfASiteThatAskAtOnce) {
  constexpr int kRequests = 60;
  std::set<std::int64_t> added;
  {
    auto db = Open();
    for (int i = 0; i < kRequests; ++i) added.insert(db->AddRequest(kSite, "63", std::to_string(200 + i), "5"));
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
      const Fetched fetched = host.db->FetchDue(kSite, r);
      if (fetched == Fetched::kNone) return;
      if (fetched == Fetched::kError) {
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
      } else if ((*opened)->StoreCall(SampleCall(), "host:" + std::to_string(i)) != Stored::kStored) {
        failures[i] = (*opened)->LastError();
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  std::int64_t count = 0;
  auto db = Open();
  ASSERT_TRUE(db->CallCount("", count));
  EXPECT_EQ(count, kHosts);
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
  std::int64_t last = 0;
  std::vector<store::ListedCall> rows;
  ASSERT_TRUE(db->CallsStoredAfter(zagreb, last, rows, last)) << db->LastError();
  EXPECT_EQ(numbers(rows), (std::vector<std::string>{"0915551234", "091%99", "0915559999", "0123456"}))
      << "in the order stored, not by start; split's call is not zagreb's";
  rows.clear();
  ASSERT_TRUE(db->CallsStoredAfter(zagreb, last, rows, last));
  EXPECT_TRUE(rows.empty()) << "nothing new";
  const std::int64_t before = last;
  ASSERT_EQ(db->StoreCall({"2026-01-01 08:00:00", 5, "204", "0999", 1, "2026-03-03 08:00:05", "zagreb"}),
            Stored::kStored);
  ASSERT_EQ(db->StoreCall({"2026-01-01 08:00:00", 5, "204", "0888", 1, "2026-03-03 08:00:05", "split"}),
            Stored::kStored);
  ASSERT_TRUE(db->CallsStoredAfter(zagreb, last, rows, last));
  EXPECT_EQ(numbers(rows), std::vector<std::string>{"0999"}) << "an earlier start, stored later, still comes";
  EXPECT_GT(last, before);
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
    std::vector<store::ListedCall> rows;
    ASSERT_TRUE(db->FindCalls(c.filter, rows)) << db->LastError();
    std::vector<std::string> numbers;
    for (const auto& row : rows) numbers.push_back(row.call.dialledNumber);
    EXPECT_EQ(numbers, c.numbers);
  }
  std::vector<store::ListedCall> rows;
  ASSERT_TRUE(db->FindCalls(filter("", "", "2010", ""), rows));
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
       {{"201", "split", 1, 10, 1}, {"201", "zagreb", 1, 60, 2}, {"2010", "zagreb", 1, 90, 3},
        {"202", "zagreb", 1, 30, 1}, {"203", "zagreb", 1, 45, 1}}},
      {"day", store::GroupBy::kDay, {}, {{"2026-02-28", "", 1, 30, 1}, {"2026-03-01", "", 3, 115, 4},
                                         {"2026-03-02", "", 1, 90, 3}}},
      {"month", store::GroupBy::kMonth, {}, {{"2026-02", "", 1, 30, 1}, {"2026-03", "", 4, 205, 7}}},
      {"number with a filter", store::GroupBy::kNumber, {"", "", "", "", "09", 0},
       {{"091%99", "", 1, 30, 1}, {"0915551234", "", 1, 60, 2}, {"0915559999", "", 1, 90, 3}}},
      {"site", store::GroupBy::kSite, {}, {{"split", "", 1, 10, 1}, {"zagreb", "", 4, 225, 7}}},
      {"site and period", store::GroupBy::kDay, {"zagreb", "2026-03-01 00:00:00", "2026-03-01 23:59:59", "", "", 0},
       {{"2026-03-01", "", 2, 105, 3}}},
      {"a limit is no filter of groups", store::GroupBy::kSite, {"split", "", "", "", "", 1},
       {{"split", "", 1, 10, 1}}},
      {"nothing passes", store::GroupBy::kSite, {"rijeka", "", "", "", "", 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<store::CallGroup> groups;
    ASSERT_TRUE(db->CallTotals(c.filter, c.by, groups)) << db->LastError();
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
  ASSERT_TRUE(db->SetExtensionName("zagreb", "201", "Recepcija"));
  ASSERT_TRUE(db->SetExtensionName("zagreb", "201", "Reception")) << "a second name takes the first one's place";
  ASSERT_TRUE(db->SetExtensionName("zagreb", "203", "O'Brien \"Čakovec\""));
  ASSERT_TRUE(db->SetExtensionName("split", "202", "Split's own"));
  std::vector<store::ExtensionName> names;
  ASSERT_TRUE(db->ExtensionNames("zagreb", names));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].extension, "201");
  EXPECT_EQ(names[0].name, "Reception");
  EXPECT_EQ(names[1].extension, "203");
  EXPECT_EQ(names[1].name, "O'Brien \"Čakovec\"");

  std::vector<store::ListedCall> calls;
  ASSERT_TRUE(db->FindCalls({}, calls));
  std::vector<std::string> shown;
  for (const auto& call : calls) shown.push_back(call.call.site + "/" + call.call.extension + "=" + call.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"zagreb/202=", "zagreb/201=Reception", "zagreb/203=O'Brien \"Čakovec\"",
                                             "split/201=", "zagreb/2010="}))
      << "a name is its site's: split's 201 has none, and 2010 is not 201";
  std::vector<store::CallGroup> groups;
  ASSERT_TRUE(db->CallTotals({}, store::GroupBy::kExtension, groups));
  std::vector<std::string> grouped;
  for (const auto& group : groups) grouped.push_back(group.site + "/" + group.key + "=" + group.name);
  EXPECT_EQ(grouped, (std::vector<std::string>{"split/201=", "zagreb/201=Reception", "zagreb/2010=", "zagreb/202=",
                                               "zagreb/203=O'Brien \"Čakovec\""}));

  EXPECT_EQ(db->RemoveExtensionName("zagreb", "201"), std::optional<bool>(true));
  EXPECT_EQ(db->RemoveExtensionName("zagreb", "201"), std::optional<bool>(false)) << "nothing left to remove";
  EXPECT_EQ(db->RemoveExtensionName("rijeka", "203"), std::optional<bool>(false)) << "another site's extension";
  names.clear();
  ASSERT_TRUE(db->ExtensionNames("zagreb", names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].extension, "203");
  auto other = Open();
  names.clear();
  ASSERT_TRUE(other->ExtensionNames("split", names)) << "committed: a second connection sees it";
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "Split's own");
}

std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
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
      pg_ = PQconnectdb(target.c_str());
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
  EXPECT_TRUE(db->Probe()) << db->LastError();
  {
    WriteLockHolder lock(GetParam(), target_);
    EXPECT_FALSE(db->Probe());
    EXPECT_FALSE(db->LastError().empty());
    EXPECT_EQ(db->StoreCall(SampleCall()), Stored::kFailed) << "as a call would";
  }
  EXPECT_TRUE(db->Probe()) << db->LastError();
  EXPECT_EQ(db->StoreCall(SampleCall()), Stored::kStored);
  auto again = Open();
  ASSERT_TRUE(again) << "the schema's version is still ours";
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreContract, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         BackendName);

}  // namespace
