// The PostgreSQL store through a real PgBouncer in transaction pooling (the fixture pgbouncer), where
// the hosts' transactions take turns on the pooler's few server connections: a statement prepared by
// name on one would not be there on the next, and a setting of a session would stay on its server
// connection for the next host. Each case has a fresh database of its own, so its pool is its own:
// hosts that never work at once share one server connection.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pg_fixture.h"
#include "pg_schema.h"
#include "store/store.h"
#include "store/store_migrations.h"
#include "store_answers.h"

namespace {

using store::Database;
using store::Stored;

store::CallRow CallOf(const std::string& site, int n) {
  return {"2024-05-14 09:30:00", 60 + n, "201", "0915551234", 1, "2024-05-14 09:31:00", site};
}

// A client of the test's own through the pooler, as any other program of the site would be.
class PooledClient {
 public:
  explicit PooledClient(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~PooledClient() { PQfinish(conn_); }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;

  // The values of the first row, joined by "|"; or "error: ...".
  std::string Row(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string row;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      row = std::string("error: ") + PQresultErrorMessage(result);
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      for (int i = 0; i < PQnfields(result); ++i) row += (i > 0 ? "|" : "") + std::string(PQgetvalue(result, 0, i));
    }
    PQclear(result);
    return row;
  }

 private:
  PGconn* conn_;
};

class PooledStore : public testing::Test {
 protected:
  std::unique_ptr<Database> Open(const std::string& site, int busyMs = 2000) {
    auto opened = Database::Open(hostUri_, Database::OpenMode::kCreate, busyMs, site);
    EXPECT_TRUE(opened) << opened.failure().message;
    return opened ? std::move(*opened) : nullptr;
  }
  // The server connections to the case's database that the server has, as its superuser sees them.
  std::string ServerConnections() {
    PooledClient server(pgtest::PgDatabase::SuperuserUri(pgtest::TheFixtureServer().uri));
    return server.Row("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database_.name() + "'");
  }

  pgtest::PgDatabase database_;
  const std::string uri_ = database_.Uri(pgtest::TheFixturePooler().uri);
  const std::string hostUri_ = uri_ + "&pool_mode=transaction";  // the store's, which libpq would refuse
};

TEST_F(PooledStore, StoresTheCallsOfTwoHostsThatTakeTurnsOnOneServerConnection) {
  auto zagreb = Open("zagreb");
  auto split = Open("split");
  ASSERT_TRUE(zagreb && split);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(zagreb->StoreCall(CallOf("zagreb", n), "zagreb:" + std::to_string(n)), Stored::kStored) << n;
    EXPECT_EQ(split->StoreCall(CallOf("split", n), "split:" + std::to_string(n)), Stored::kStored) << n;
  }
  EXPECT_EQ(zagreb->StoreCall(CallOf("zagreb", 0), "zagreb:0"), Stored::kAlreadyStored);
  EXPECT_EQ(ServerConnections(), "1") << "the hosts took turns on one server connection";
  EXPECT_EQ(answers::Held(split->Calls("zagreb")).size(), 10u);
  EXPECT_EQ(answers::Held(zagreb->Calls("split")).size(), 10u);
}

TEST_F(PooledStore, LeavesNoSettingOnTheServerConnectionForTheNextHost) {
  auto db = Open("zagreb", 100);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->StoreCall(CallOf("zagreb", 1), "zagreb:1"), Stored::kStored);
  EXPECT_TRUE(answers::Works(db->Probe()));
  EXPECT_TRUE(answers::Works(db->AddRequest("zagreb", "63", "202", "3")));
  EXPECT_TRUE(answers::Works(db->FetchDue("zagreb")));  // in a transaction of its own, from BEGIN
  PooledClient next(uri_);
  EXPECT_EQ(next.Row("SELECT coalesce(current_setting('centrala.site', true), ''), current_setting('lock_timeout'), "
                     "current_setting('statement_timeout')"),
            "|0|0");
  EXPECT_EQ(ServerConnections(), "1") << "the next client had the store's server connection";
}

// The lock_timeout of the busy timeout holds inside the pooler's transactions: a call waits for a
// locked table that long and is refused by the server, not by the wait for an answer running out.
TEST_F(PooledStore, WaitsForALockedTableOnlyAsLongAsTheBusyTimeout) {
  auto db = Open("zagreb", 100);
  ASSERT_TRUE(db);
  PooledClient locker(uri_);
  ASSERT_EQ(locker.Row("BEGIN; LOCK TABLE calls IN EXCLUSIVE MODE"), "");
  EXPECT_TRUE(answers::FailsSaying(db->StoreCall(CallOf("zagreb", 1), "zagreb:1"), "lock timeout"));
  ASSERT_EQ(locker.Row("ROLLBACK"), "");
  EXPECT_EQ(db->StoreCall(CallOf("zagreb", 1), "zagreb:1"), Stored::kStored);
}

// More hosts than the pool has server connections open a fresh database at once: the migration's
// lock is its transaction's, so each host that waits for it holds a server connection only while
// it waits, and the schema is made once.
TEST_F(PooledStore, MigratesOnceWhenMoreHostsOpenAFreshDatabaseAtOnceThanThePoolHasConnections) {
  constexpr int kHosts = 12;  // the fixture's pool has 4 server connections per database
  std::vector<std::string> failures(kHosts);
  std::vector<std::thread> hosts;
  std::atomic<int> ready{0};
  for (int i = 0; i < kHosts; ++i) {
    hosts.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kHosts) {
      }
      const std::string site = "site" + std::to_string(i);
      auto opened = Database::Open(hostUri_, Database::OpenMode::kCreate, 5000, site);
      if (!opened) {
        failures[i] = opened.failure().message;
      } else if (auto stored = (*opened)->StoreCall(CallOf(site, i), site); !stored) {
        failures[i] = stored.failure().message;
      } else if (*stored != Stored::kStored) {
        failures[i] = "already stored";
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  PooledClient client(uri_);
  EXPECT_EQ(client.Row("SELECT count(*), max(version) FROM schema_version"),
            "1|" + std::to_string(store::kSchemaVersion));
  EXPECT_EQ(client.Row("SELECT count(*), count(DISTINCT site) FROM calls"),
            std::to_string(kHosts) + "|" + std::to_string(kHosts));
}

}  // namespace
