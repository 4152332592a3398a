// The site a command talks to, through the real centrala: a database with no sites, one, several,
// or a stray request of a site that never collected; --site given or not; reads and writes; and
// --new-site. A write refused leaves the database as it was. And the requests as listed: each
// with its site, and what its status means.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "process.h"
#include "store/store.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;

// What the database holds before the command.
enum class Seed {
  kMissing,       // no database file at all
  kEmpty,         // made, nothing in it
  kOne,           // calls of zagreb; the name of zagreb's 202
  kSeveral,       // calls of zagreb and split; a name of each
  kStray,         // calls of zagreb, and a request queued for oldhost, whose collector never ran
  kRequestsOnly,  // a request of oldhost, no calls
};

void Plant(Seed seed) {
  if (seed == Seed::kMissing) return;
  auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  store::Database& db = **opened;
  const auto call = [&](const char* site) {
    ASSERT_EQ(db.StoreCall({"2026-03-01 10:00:00", 60, "201", "0915551234", 2, "2026-03-01 10:01:00", site}),
              store::Stored::kStored);
  };
  if (seed == Seed::kOne || seed == Seed::kSeveral || seed == Seed::kStray) {
    call("zagreb");
    call("zagreb");
  }
  if (seed == Seed::kOne || seed == Seed::kSeveral) {
    ASSERT_FALSE(db.SetExtensionName("zagreb", "202", "Ured"));
  }
  if (seed == Seed::kSeveral) {
    call("split");
    ASSERT_FALSE(db.SetExtensionName("split", "301", "Porta"));
  }
  if (seed == Seed::kStray || seed == Seed::kRequestsOnly) {
    ASSERT_TRUE(db.AddRequest("oldhost", "63", "201", "5"));
  }
}

// The sites of the requests in the order added, then the names as site/extension: "oldhost,zagreb |
// zagreb/201 zagreb/202". "no database" when there is none.
std::string Written() {
  if (store::Database::IsMissingFile("centrala.db")) return "no database";
  auto opened = store::Database::OpenExisting("centrala.db", 1000, "");
  if (!opened) return "cannot open: " + opened.failure().message;
  std::string text;
  const auto requests = (*opened)->Requests("");
  for (const auto& r : requests ? *requests : std::vector<store::RequestRow>{}) {
    text += (text.empty() ? "" : ",") + r.site;
  }
  text += " |";
  const auto names = (*opened)->ExtensionNames("");
  for (const auto& n : names ? *names : std::vector<store::ExtensionName>{}) text += " " + n.site + "/" + n.extension;
  return text;
}

struct SiteCase {
  const char* name;
  Seed seed;
  std::vector<std::string> args;  // the command and its arguments; --db centrala.db goes in after the command
  int status;
  std::string said;             // on standard output or standard error
  std::string written;          // Written() afterwards
  const char* shown = nullptr;  // the whole standard output, when given
};

void PrintTo(const SiteCase& c, std::ostream* out) { *out << c.name; }

// The case's arguments with --db centrala.db after the command ("request add", "calls").
std::vector<std::string> Command(std::vector<std::string> args) {
  const std::ptrdiff_t words = args[0] == "request" || args[0] == "extension" ? 2 : 1;
  args.insert(args.begin() + words, {"--db", "centrala.db"});
  return args;
}

const std::vector<std::string> kAdd = {"request", "add", "--dir", "201", "--cat", "5"};
const std::vector<std::string> kSet = {"extension", "set", "201", "Reception"};
const std::vector<std::string> kRemove = {"extension", "remove", "202"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<SiteCase> Cases() {
  const std::string noSites = "database centrala.db has no sites yet: name the site with --site and give --new-site";
  const std::string rijekaUnknown = "site \"rijeka\" has no calls and no requests in database centrala.db";
  return {
      // No sites: a write names its site and says it is new.
      {"emptyWriteWithoutSite", Seed::kEmpty, kAdd, 65, noSites, " |"},
      {"emptyNamingWithoutSite", Seed::kEmpty, kSet, 65, noSites, " |"},
      {"emptyWriteOfANewSiteUnnamed", Seed::kEmpty, With(kAdd, {"--new-site"}), 64,
       "--new-site needs --site: the name of the new site", " |"},
      {"emptyWriteOfAnUnknownSite", Seed::kEmpty, With(kAdd, {"--site", "rijeka"}), 65,
       rijekaUnknown + ", which has no sites yet; give --new-site", " |"},
      {"emptyWriteOfANewSite", Seed::kEmpty, With(kAdd, {"--site", "rijeka", "--new-site"}), 0, "request 1 queued",
       "rijeka |"},
      {"missingDatabaseIsNotMadeForARefusedWrite", Seed::kMissing, With(kAdd, {"--create"}), 65, noSites,
       "no database"},
      {"missingDatabaseIsMadeForANewSite", Seed::kMissing, With(kAdd, {"--create", "--site", "rijeka", "--new-site"}),
       0, "request 1 queued", "rijeka |"},
      {"missingDatabaseNamedForANewSite", Seed::kMissing, With(kSet, {"--site", "rijeka", "--new-site"}), 0,
       "extension 201 of site rijeka is named Reception", " | rijeka/201"},
      // One site: a write without --site goes to it; one for another site needs --new-site.
      {"oneNamingWithoutSite", Seed::kOne, kSet, 0, "extension 201 of site zagreb is named Reception",
       " | zagreb/201 zagreb/202"},
      {"oneWriteWithoutSite", Seed::kOne, kAdd, 0, "request 1 queued", "zagreb | zagreb/202"},
      {"oneRemovalWithoutSite", Seed::kOne, kRemove, 0, "extension 202 of site zagreb: name removed", " |"},
      {"oneWriteOfItsSite", Seed::kOne, With(kSet, {"--site", "zagreb"}), 0, "of site zagreb",
       " | zagreb/201 zagreb/202"},
      {"oneWriteOfAnUnknownSite", Seed::kOne, With(kAdd, {"--site", "rijeka"}), 65,
       rijekaUnknown + ", whose sites are \"zagreb\"; check --site, or give --new-site", " | zagreb/202"},
      {"oneRemovalOfAnUnknownSite", Seed::kOne, With(kRemove, {"--site", "rijeka"}), 65, rijekaUnknown,
       " | zagreb/202"},
      {"oneWriteOfANewSite", Seed::kOne, With(kAdd, {"--site", "rijeka", "--new-site"}), 0, "request 1 queued",
       "rijeka | zagreb/202"},
      {"oneWriteOfItsSiteSaidToBeNew", Seed::kOne, With(kAdd, {"--site", "zagreb", "--new-site"}), 0,
       "request 1 queued", "zagreb | zagreb/202"},
      // Several sites: a write names one.
      {"severalWriteWithoutSite", Seed::kSeveral, kAdd, 65,
       "database centrala.db holds the calls of several sites, \"split\" and \"zagreb\": name one with --site",
       " | split/301 zagreb/202"},
      {"severalRemovalWithoutSite", Seed::kSeveral, kRemove, 65, "several sites", " | split/301 zagreb/202"},
      {"severalWriteOfOne", Seed::kSeveral, With(kSet, {"--site", "split"}), 0, "of site split",
       " | split/201 split/301 zagreb/202"},
      {"severalWriteOfAnUnknownSite", Seed::kSeveral, With(kSet, {"--site", "rijeka"}), 65,
       rijekaUnknown + ", whose sites are \"split\" and \"zagreb\"", " | split/301 zagreb/202"},
      // A request queued for a site that never collected makes no default, but is a site to name.
      {"strayWriteWithoutSiteGoesToTheCollectorsSite", Seed::kStray, kAdd, 0, "request 2 queued", "oldhost,zagreb |"},
      {"strayWriteOfTheStraySite", Seed::kStray, With(kAdd, {"--site", "oldhost"}), 0, "request 2 queued",
       "oldhost,oldhost |"},
      {"requestsOnlyWriteWithoutSite", Seed::kRequestsOnly, kSet, 65,
       "database centrala.db holds no calls of a named site yet (its sites are \"oldhost\"): name the site with "
       "--site",
       "oldhost |"},
      // Reads are never refused: the database's one site, else every site.
      {"emptyListOfNames", Seed::kEmpty, {"extension", "list"}, 0, "", " |", "SITE            EXTENSION   NAME\n"},
      {"oneListOfNames",
       Seed::kOne,
       {"extension", "list"},
       0,
       "",
       " | zagreb/202",
       "EXTENSION   NAME\n202         Ured\n"},
      {"severalListOfNames",
       Seed::kSeveral,
       {"extension", "list"},
       0,
       "",
       " | split/301 zagreb/202",
       "SITE            EXTENSION   NAME\nsplit           301         Porta\nzagreb          202         Ured\n"},
      {"severalListOfOnesNames",
       Seed::kSeveral,
       {"extension", "list", "--site", "split"},
       0,
       "",
       " | split/301 zagreb/202",
       "EXTENSION   NAME\n301         Porta\n"},
      {"oneListOfAnUnknownSite",
       Seed::kOne,
       {"extension", "list", "--site", "rijeka"},
       0,
       "",
       " | zagreb/202",
       "EXTENSION   NAME\n"},
      {"severalCallsWithoutSite",
       Seed::kSeveral,
       {"calls", "--json"},
       0,
       "",
       " | split/301 zagreb/202",
       "{\"start\":\"2026-03-01T10:00:00\",\"duration_seconds\":60,\"extension\":\"201\",\"name\":null,"
       "\"dialled_number\":\"0915551234\",\"pulses\":2,\"received_at\":\"2026-03-01T10:01:00\",\"site\":\"zagreb\"}\n"
       "{\"start\":\"2026-03-01T10:00:00\",\"duration_seconds\":60,\"extension\":\"201\",\"name\":null,"
       "\"dialled_number\":\"0915551234\",\"pulses\":2,\"received_at\":\"2026-03-01T10:01:00\",\"site\":\"zagreb\"}\n"
       "{\"start\":\"2026-03-01T10:00:00\",\"duration_seconds\":60,\"extension\":\"201\",\"name\":null,"
       "\"dialled_number\":\"0915551234\",\"pulses\":2,\"received_at\":\"2026-03-01T10:01:00\",\"site\":\"split\"}\n"},
      {"severalStatusWithoutSite",
       Seed::kSeveral,
       {"status", "--workdir", "."},
       0,
       "calls stored: 3\n",
       " | split/301 zagreb/202"},
      {"strayRequestsShowTheStraySite", Seed::kStray, {"requests"}, 0, "\n1     oldhost         63", "oldhost |"},
      {"readsTakeNoNewSite", Seed::kOne, {"calls", "--new-site"}, 64, "--new-site", " | zagreb/202"},
  };
}

class SiteRules : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteRules, TalkToTheSiteGivenOrTheOneTheDatabaseTells) {
  const SiteCase& c = GetParam();
  fakes::TempDir dir;
  Plant(c.seed);
  const Finished result = RunToEnd(kHost, Command(c.args), "host.log");
  const std::string log = fakes::ReadFile("host.log");
  EXPECT_EQ(result.status, c.status) << log << result.out;
  EXPECT_NE((result.out + log).find(c.said), std::string::npos) << log << result.out;
  if (c.shown != nullptr) {
    EXPECT_EQ(result.out, c.shown);
  }
  EXPECT_EQ(Written(), c.written) << "what the database holds afterwards";
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteRules, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

// The collector names its site: without --site, the host name, whatever sites the database holds.
TEST(SiteRulesOfRun, StoreUnderTheHostNameWithoutSite) {
  fakes::TempDir dir;
  Plant(Seed::kSeveral);
  fakes::WriteFile("capture.bin", CallLine(0));
  ASSERT_EQ(
      RunToEnd(kHost, {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle", "0"}, "host.log")
          .status,
      0)
      << fakes::ReadFile("host.log");
  auto opened = store::Database::OpenExisting("centrala.db", 1000, "");
  ASSERT_TRUE(opened) << opened.failure().message;
  const auto calls = (*opened)->Calls(settings::DefaultSite());
  ASSERT_TRUE(calls) << calls.failure().message;
  EXPECT_EQ(calls->size(), 1u);
}

// Requests of two sites in each state and with each status, their times fixed afterwards so that
// the listing can be compared whole.
void PlantRequests() {
  auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  store::Database& db = **opened;
  const auto finish = [&](const char* code, const char* directory, const char* status, std::int32_t attempts) {
    ASSERT_TRUE(db.AddRequest("zagreb", code, directory, "5"));
    const auto due = db.FetchDue("zagreb");
    ASSERT_TRUE(due && due->fetched == store::Fetched::kRequest);
    if (status != nullptr) {
      ASSERT_FALSE(db.ReportStatus(due->request.id, status, attempts));
    }
    ASSERT_FALSE(db.Finish(due->request.id, attempts));
  };
  finish("63", "201", nullptr, 0);
  finish("63", "202", "0001", 2);
  finish("7", "203", "0003", 0);
  finish("63", "204", "0009", 0);
  ASSERT_TRUE(db.AddRequest("zagreb", "63", "205", "5"));
  ASSERT_TRUE(db.AddRequest("oldhost", "63", "301", "2"));
  const auto due = db.FetchDue("oldhost");
  ASSERT_TRUE(due && due->fetched == store::Fetched::kRequest);
  ASSERT_FALSE(db.MarkRetry(due->request.id, 1));
  opened->reset();
  // A row that breaks the form, as only a writer past centrala can leave it, finished as FetchDue does.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &raw), SQLITE_OK);
  const char* sql =
      "INSERT INTO requests (command_code, directory_number, category, state, status, attempts, created_at, "
      "updated_at, site) VALUES ('63', '206', '5,CAT=9', 'finished', 'malformed', 0, '', '', 'zagreb');"
      "UPDATE requests SET created_at = '2026-03-01 10:00:0' || id, updated_at = '2026-03-01 10:05:0' || id;";
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);
}

TEST(RequestsListing, ShowsEachRequestsSiteAndWhatItsStatusMeans) {
  fakes::TempDir dir;
  PlantRequests();
  const std::string header =
      "ID    SITE            CODE  DIRECTORY   CATEGORY  ATTEMPTS  CREATED             UPDATED             STATE\n";
  const std::string rows[] = {
      "1     zagreb          63    201         5         0         2026-03-01 10:00:01 2026-03-01 10:05:01 finished, "
      "ok\n",
      "2     zagreb          63    202         5         2         2026-03-01 10:00:02 2026-03-01 10:05:02 finished, "
      "failed: 0001 (the exchange left it unanswered more times than the retry limit allows)\n",
      "3     zagreb          7     203         5         0         2026-03-01 10:00:03 2026-03-01 10:05:03 finished, "
      "failed: 0003 (the command code is not the category change 63)\n",
      "4     zagreb          63    204         5         0         2026-03-01 10:00:04 2026-03-01 10:05:04 finished, "
      "failed: 0009\n",
      "5     zagreb          63    205         5         0         2026-03-01 10:00:05 2026-03-01 10:05:05 queued\n",
      "6     oldhost         63    301         2         1         2026-03-01 10:00:06 2026-03-01 10:05:06 retry\n",
      "7     zagreb          63    206         5,CAT=9   0         2026-03-01 10:00:07 2026-03-01 10:05:07 finished, "
      "failed: malformed (its texts break the form of a request, so it was never sent to the exchange)\n",
  };
  struct Listing {
    std::vector<std::string> args;
    std::vector<int> shown;  // the rows, by id
  };
  const Listing listings[] = {
      {{}, {1, 2, 3, 4, 5, 6, 7}},
      {{"--failed"}, {2, 3, 4, 7}},
      {{"--site", "oldhost"}, {6}},
      {{"--site", "oldhost", "--failed"}, {}},
      {{"--site", "zagreb", "--failed"}, {2, 3, 4, 7}},
  };
  for (const Listing& listing : listings) {
    std::vector<std::string> args = {"requests", "--db", "centrala.db"};
    args.insert(args.end(), listing.args.begin(), listing.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    std::string expected = header;
    for (int id : listing.shown) expected += rows[id - 1];
    const Finished result = RunToEnd(kHost, args, "host.log");
    EXPECT_EQ(result.status, 0) << fakes::ReadFile("host.log");
    EXPECT_EQ(result.out, expected);
  }
}

}  // namespace
