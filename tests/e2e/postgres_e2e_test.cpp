// centrala end to end with its store on the fixture's PostgreSQL server: a run stores a replayed
// capture there and the reports read it back; a URI with a password, refused credentials and an
// unreachable server each end the run with their exit code, and no password reaches the log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "ordered_calls.h"
#include "pg_fixture.h"
#include "pg_schema.h"
#include "process.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
constexpr const char* kSecret = "hunter2-never-shown";

std::string Lines(int from, int to) {
  std::string bytes;
  for (int i = from; i < to; ++i) bytes += CallLine(i);
  return bytes;
}

TEST(PostgresEndToEnd, StoresAReplayedCaptureOnTheServerAndReportsItBack) {
  fakes::TempDir dir;
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  const std::string uri = schema.Uri(server.uri);
  fakes::WriteFile("capture.bin", Lines(0, 3));
  const Finished run = RunToEnd(kHost,
                                {"run", "--line", "file:capture.bin", "--db", uri, "--site", "zagreb", "--wait-ms",
                                 "50", "--stop-after-idle", "0"},
                                "host.log");
  const std::string log = fakes::ReadFile("host.log");
  ASSERT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find("database " + uri), std::string::npos) << log;
  EXPECT_NE(log.find("3 calls stored"), std::string::npos) << log;
  EXPECT_FALSE(fakes::FileExists("centrala.db")) << "no SQLite file beside the server";

  const Finished calls = RunToEnd(kHost, {"calls", "--db", uri, "--site", "zagreb", "--csv"}, "host.log");
  EXPECT_EQ(calls.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(std::count(calls.out.begin(), calls.out.end(), '\n'), 4) << calls.out;
  EXPECT_NE(calls.out.find(ExpectedRow(2).dialledNumber), std::string::npos) << calls.out;

  ASSERT_EQ(RunToEnd(kHost, {"request", "add", "--db", uri, "--site", "zagreb", "--dir", "201", "--cat", "5"},
                     "host.log")
                .status,
            0)
      << fakes::ReadFile("host.log");
  const Finished status = RunToEnd(kHost, {"status", "--db", uri, "--site", "zagreb", "--workdir", "."}, "host.log");
  EXPECT_EQ(status.status, 0) << fakes::ReadFile("host.log");
  EXPECT_NE(status.out.find("calls stored: 3"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("queued 1"), std::string::npos) << status.out;
}

// The order is made over the groups either store returns: the same calls give the same rows, in
// the natural order, from a SQLite file and from the server.
TEST(PostgresEndToEnd, OrdersAReportsRowsAsTheSqliteStoreDoes) {
  fakes::TempDir dir;
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  const std::string uri = schema.Uri(server.uri);
  StoreOrderedCalls(uri);
  StoreOrderedCalls("calls.db");
  const std::vector<std::vector<std::string>> reports = {
      {"--by", "extension", "--csv"},
      {"--by", "number", "--json"},
      {"--by", "extension", "--sort", "calls", "--top", "2", "--price-per-pulse", "0.125"},
      {"--by", "day", "--sort", "duration", "--top", "3", "--no-total", "--csv", "--month", "2026-03"},
  };
  for (const auto& options : reports) {
    std::vector<std::string> onServer = {"report", "--db", uri}, inFile = {"report", "--db", "calls.db"};
    onServer.insert(onServer.end(), options.begin(), options.end());
    inFile.insert(inFile.end(), options.begin(), options.end());
    const Finished fromServer = RunToEnd(kHost, onServer, "host.log");
    ASSERT_EQ(fromServer.status, 0) << fakes::ReadFile("host.log");
    const Finished fromFile = RunToEnd(kHost, inFile, "host.log");
    ASSERT_EQ(fromFile.status, 0) << fakes::ReadFile("host.log");
    EXPECT_EQ(fromServer.out, fromFile.out) << options[1];
    if (options.size() == 3 && options[2] == "--csv") {
      EXPECT_EQ(fromServer.out, kOrderedByExtensionCsv);
    }
  }
}

struct Refused {
  std::string name;
  std::vector<std::string> args;  // after the subcommand; the database is {db}
  std::string db;
  bool wrongCredential;           // a dbpassword credential that is not the password
  int status;
  std::string mentions;
};

TEST(PostgresEndToEnd, EndsARunWithTheExitCodeOfWhatTheServerSaidAndNoPasswordInTheLog) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  const std::string query = server.uri.substr(server.uri.find('?'));
  const std::vector<Refused> cases = {
      {"password in the URI", {"run", "--line", "file:/dev/null"},
       "postgresql://centrala:" + std::string(kSecret) + "@/centrala" + query, false, 64, "holds a password"},
      {"password in a report's URI", {"calls"}, server.uri + "&password=" + kSecret, false, 64, "holds a password"},
      {"wrong credential", {"run", "--line", "file:/dev/null"}, server.passwordUri, true, 77,
       "password authentication failed"},
      {"unreachable server", {"status"}, "postgresql://centrala@127.0.0.1:1/centrala", false, 69, "refused"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    fakes::WriteFile("dbpassword", std::string(kSecret) + "\n");
    if (c.wrongCredential) {
      ::setenv("CREDENTIALS_DIRECTORY", dir.path().c_str(), 1);
    } else {
      ::unsetenv("CREDENTIALS_DIRECTORY");
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--db", c.db});
    const Finished result = RunToEnd(kHost, args, "host.log");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(result.status, c.status) << log;
    EXPECT_NE(log.find(c.mentions), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
    EXPECT_EQ(result.out.find(kSecret), std::string::npos) << result.out;
  }
}

}  // namespace
