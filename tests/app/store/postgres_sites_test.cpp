// Sites on one PostgreSQL server, as the README's recipe sets them up: each site's role reaches its
// own site's calls, requests and extension names only, whatever site its session claims; the
// reporting role reads every site's rows and writes none; the tables' owner, the one role of a
// server that is not shared, works as before. The recipe is run as the README gives it, with the
// roles' names made the test's own (roles belong to the whole server, which all tests share).
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fstream>
#include <iterator>
#include <set>

#include "pg_fixture.h"
#include "pg_schema.h"
#include "store/store.h"
#include "store_answers.h"

namespace {

using store::Database;
using store::Fetched;
using store::Stored;

store::CallRow CallAt(const std::string& site, const std::string& extension) {
  return {"2024-05-14 09:30:00", 135, extension, "0915551234", 3, "2024-05-14 09:33:00", site};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The recipe: the first SQL block of the README's section on a shared server.
std::string RecipeFromTheReadme() {
  std::ifstream in(CENTRALA_SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t section = readme.find("## Sites on one PostgreSQL server");
  const std::size_t begin = readme.find("```sql\n", section);
  const std::size_t end = readme.find("```\n", begin + 7);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) return {};
  return readme.substr(begin + 7, end - begin - 7);
}

// A fixture URI as another role: the same socket and database.
std::string AsRole(const std::string& uri, const std::string& role) {
  const std::size_t user = uri.find("://") + 3;
  return uri.substr(0, user) + role + uri.substr(uri.find('@', user));
}

class SharedServer : public testing::Test {
 protected:
  void SetUp() override {
    const std::string prefix = schema_.name() + "_";
    zagreb_ = prefix + "zagreb";
    split_ = prefix + "split";
    report_ = prefix + "report";
    owner_ = Open(schema_.Uri(pgtest::TheFixtureServer().uri), "");
    ASSERT_TRUE(owner_);
    superuser_ = PQconnectdb(AsRole(schema_.Uri(pgtest::TheFixtureServer().uri), "postgres").c_str());
    ASSERT_EQ(PQstatus(superuser_), CONNECTION_OK) << PQerrorMessage(superuser_);
  }
  void TearDown() override {
    if (superuser_ != nullptr) {
      for (const std::string& role : {zagreb_, split_, report_}) {
        PQclear(PQexec(superuser_, ("DROP OWNED BY " + role).c_str()));
        PQclear(PQexec(superuser_, ("DROP ROLE IF EXISTS " + role).c_str()));
      }
    }
    PQfinish(superuser_);
  }

  std::unique_ptr<Database> Open(const std::string& uri, const std::string& site) {
    auto opened = Database::Open(uri, Database::OpenMode::kExisting, 2000, site);
    EXPECT_TRUE(opened) << opened.failure().message;
    return opened ? std::move(*opened) : nullptr;
  }
  std::unique_ptr<Database> OpenAs(const std::string& role, const std::string& site) {
    return Open(schema_.Uri(AsRole(pgtest::TheFixtureServer().uri, role)), site);
  }
  void RunTheRecipe() {
    std::string recipe = RecipeFromTheReadme();
    ASSERT_FALSE(recipe.empty()) << "the README has the recipe";
    recipe = Replaced(recipe, "collector_zagreb", zagreb_);
    recipe = Replaced(recipe, "collector_split", split_);
    recipe = Replaced(recipe, "centrala_report", report_);
    recipe = Replaced(recipe, "SCHEMA public", "SCHEMA " + schema_.name());
    PGresult* result = PQexec(superuser_, recipe.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
    PQclear(result);
  }
  // A statement of a role's own, outside the store, with its session's site set first.
  std::string RunAs(const std::string& role, const std::string& site, const std::string& sql) {
    PGconn* conn = PQconnectdb(schema_.Uri(AsRole(pgtest::TheFixtureServer().uri, role)).c_str());
    const char* values[] = {site.c_str()};
    PQclear(PQexecParams(conn, "SELECT set_config('centrala.site', $1, false)", 1, nullptr, values, nullptr, nullptr, 0));
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string answer = status == PGRES_COMMAND_OK   ? std::string("changed ") + PQcmdTuples(result)
                         : status == PGRES_TUPLES_OK ? std::string("rows ") + std::to_string(PQntuples(result))
                                                     : std::string("error: ") + PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    return answer;
  }
  std::set<std::string> SitesOfCalls(Database& db) {
    const std::vector<store::CallRow> rows = answers::Held(db.Calls(""));
    std::set<std::string> sites;
    for (const auto& row : rows) sites.insert(row.site);
    return sites;
  }
  std::set<std::string> SitesOfRequests(Database& db) {
    const std::vector<store::RequestRow> rows = answers::Held(db.Requests(""));
    std::set<std::string> sites;
    for (const auto& row : rows) sites.insert(row.site);
    return sites;
  }

  pgtest::PgSchema schema_;
  std::string zagreb_, split_, report_;
  std::unique_ptr<Database> owner_;
  PGconn* superuser_ = nullptr;
};

// Only the tables' owner may build an index. A site's role that finds one missing opens and stores
// all the same, and says what it could not build; the owner's next open builds it.
TEST_F(SharedServer, OpensAndSaysSoWhenItsRoleMayNotBuildAMissingIndex) {
  RunTheRecipe();
  PQclear(PQexec(superuser_, ("DROP INDEX " + schema_.name() + ".calls_site_start").c_str()));
  auto zagreb = OpenAs(zagreb_, "zagreb");
  ASSERT_TRUE(zagreb);
  EXPECT_NE(zagreb->OpenWarning().find("the index calls_site_start could not be built"), std::string::npos)
      << zagreb->OpenWarning();
  EXPECT_NE(zagreb->OpenWarning().find("must be owner of table calls"), std::string::npos) << zagreb->OpenWarning();
  EXPECT_EQ(zagreb->StoreCall(CallAt("zagreb", "201")), Stored::kStored);
  auto owner = Open(schema_.Uri(pgtest::TheFixtureServer().uri), "");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->OpenWarning(), "");
  EXPECT_EQ(OpenAs(zagreb_, "zagreb")->OpenWarning(), "");
}

TEST_F(SharedServer, KeepsEachSitesRoleToItsOwnRowsAndLetsTheReportingRoleReadThemAll) {
  // What the sites had before the roles: the owner stored and queued for both.
  ASSERT_EQ(owner_->StoreCall(CallAt("zagreb", "201")), Stored::kStored);
  ASSERT_EQ(owner_->StoreCall(CallAt("split", "301")), Stored::kStored);
  ASSERT_GT(answers::Held(owner_->AddRequest("zagreb", "63", "201", "5")), 0);
  const std::int64_t splits = answers::Held(owner_->AddRequest("split", "63", "301", "2"));
  ASSERT_GT(splits, 0);
  ASSERT_TRUE(answers::Works(owner_->SetExtensionName("split", "301", "Split's desk")));
  ASSERT_TRUE(answers::Works(owner_->AddTariff({"split", "2024-01-01 00:00:00", 1000, "EUR"})));
  RunTheRecipe();

  auto zagreb = OpenAs(zagreb_, "zagreb");
  ASSERT_TRUE(zagreb);
  EXPECT_EQ(SitesOfCalls(*zagreb), std::set<std::string>{"zagreb"});
  EXPECT_EQ(SitesOfRequests(*zagreb), std::set<std::string>{"zagreb"});
  std::vector<store::ExtensionName> names = answers::Held(zagreb->ExtensionNames("split"));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(zagreb->StoreCall(CallAt("zagreb", "202")), Stored::kStored);
  EXPECT_GT(answers::Held(zagreb->AddRequest("zagreb", "63", "202", "3")), 0);
  EXPECT_TRUE(answers::Works(zagreb->Probe()));
  // Another site's: nothing to see, queue, store, take or change.
  EXPECT_FALSE(answers::Works(zagreb->StoreCall(CallAt("split", "302"))));
  EXPECT_FALSE(answers::Works(zagreb->AddRequest("split", "63", "301", "9")));
  store::RequestRow taken;
  EXPECT_EQ(answers::FetchInto(*zagreb, "split", taken), Fetched::kNone);
  zagreb->Finish(splits, 5);
  zagreb->MarkRetry(splits, 5);
  EXPECT_FALSE(answers::Works(zagreb->SetExtensionName("split", "301", "taken over")));
  zagreb->RemoveExtensionName("split", "301");
  // Tariffs are their site's rows too: zagreb's own go in, split's are neither seen nor changed.
  EXPECT_TRUE(answers::Works(zagreb->AddTariff({"zagreb", "2024-01-01 00:00:00", 500, "EUR"})));
  EXPECT_FALSE(answers::Works(zagreb->AddTariff({"split", "2024-01-01 00:00:00", 1, "EUR"})));
  EXPECT_EQ(answers::Held(zagreb->Tariffs("")).size(), 1u);
  const std::vector<store::TariffedGroup> priced = answers::Held(zagreb->CallTotalsByTariff({}, store::GroupBy::kSite));
  ASSERT_EQ(priced.size(), 1u);
  ASSERT_EQ(priced[0].shares.size(), 1u);
  ASSERT_TRUE(priced[0].shares[0].tariff);
  EXPECT_EQ(priced[0].shares[0].tariff->pricePerPulse, 500);

  // A box that claims the other site's name in its session gets no further: the role is not split's.
  auto claiming = OpenAs(zagreb_, "split");
  ASSERT_TRUE(claiming);
  EXPECT_EQ(SitesOfCalls(*claiming), std::set<std::string>{});
  EXPECT_EQ(SitesOfRequests(*claiming), std::set<std::string>{});
  EXPECT_EQ(answers::FetchInto(*claiming, "split", taken), Fetched::kNone);
  EXPECT_FALSE(answers::Works(claiming->AddRequest("split", "63", "301", "9")));
  EXPECT_FALSE(answers::Works(claiming->StoreCall(CallAt("split", "303"))));
  EXPECT_EQ(RunAs(zagreb_, "split", "UPDATE calls SET pulses = 0"), "changed 0");
  EXPECT_EQ(RunAs(zagreb_, "split", "DELETE FROM requests"), "changed 0");
  EXPECT_EQ(RunAs(zagreb_, "zagreb", "UPDATE calls SET site = 'split'").rfind("error:", 0), 0u)
      << "a row cannot be moved to another site";
  EXPECT_EQ(RunAs(zagreb_, "zagreb", "UPDATE schema_version SET version = 99").rfind("error:", 0), 0u)
      << "no site's role can make the schema look newer and shut the others out";
  EXPECT_EQ(RunAs(zagreb_, "zagreb", "INSERT INTO site_roles VALUES ('" + zagreb_ + "', 'split')").rfind("error:", 0),
            0u);

  // Split's rows are as the owner left them.
  const std::vector<store::RequestRow> requests = answers::Held(owner_->Requests("split"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].state, "queued");
  EXPECT_EQ(requests[0].attempts, 0);
  names = answers::Held(owner_->ExtensionNames("split"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "Split's desk");
  const std::vector<store::CallRow> calls = answers::Held(owner_->Calls("split"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pulses, 3);

  // Split's own role takes split's request.
  auto split = OpenAs(split_, "split");
  ASSERT_TRUE(split);
  ASSERT_EQ(answers::FetchInto(*split, "split", taken), Fetched::kRequest);
  EXPECT_EQ(taken.id, splits);

  // The reporting role reads every site and writes nothing.
  auto report = OpenAs(report_, "");
  ASSERT_TRUE(report);
  EXPECT_EQ(SitesOfCalls(*report), (std::set<std::string>{"split", "zagreb"}));
  EXPECT_EQ(SitesOfRequests(*report), (std::set<std::string>{"split", "zagreb"}));
  const std::vector<store::CallGroup> groups = answers::Held(report->CallTotals({}, store::GroupBy::kSite));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "split");
  EXPECT_EQ(groups[1].calls, 2);
  EXPECT_EQ(answers::Held(report->Tariffs("")).size(), 2u) << "every site's tariffs, split's at the owner's price";
  EXPECT_EQ(answers::Held(report->Tariffs("split"))[0].pricePerPulse, 1000);
  EXPECT_FALSE(answers::Works(report->AddTariff({"zagreb", "2025-01-01 00:00:00", 1, "EUR"})));
  EXPECT_FALSE(answers::Works(report->StoreCall(CallAt("zagreb", "203"))));
  EXPECT_FALSE(answers::Works(report->AddRequest("zagreb", "63", "201", "5")));

  // The owner, as a server with one role runs, still reaches every row.
  EXPECT_EQ(SitesOfCalls(*owner_), (std::set<std::string>{"split", "zagreb"}));
  EXPECT_EQ(owner_->StoreCall(CallAt("split", "304")), Stored::kStored);
}

}  // namespace
