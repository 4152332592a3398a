// The fixture's PostgreSQL server through libpq, as the store will reach it: its own socket only,
// durable, the database centrala owned by the role centrala, and the password role refusing every
// password but the one in the password file.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/temp_dir.h"
#include "pg_fixture.h"

namespace {

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Connects with the URI and, when given, a password file (libpq's own keyword, so each case names
// its file; without one libpq takes PGPASSFILE).
Connection Connect(const std::string& uri, const char* passFile = nullptr) {
  const char* keywords[] = {"dbname", passFile != nullptr ? "passfile" : nullptr, nullptr};
  const char* values[] = {uri.c_str(), passFile, nullptr};
  return Connection(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
}

// The one value of a query that answers one row of one column, or the error text.
std::string OneValue(PGconn* connection, const char* query) {
  Result result(PQexec(connection, query));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return std::string("error: ") + PQerrorMessage(connection);
  if (PQntuples(result.get()) != 1 || PQnfields(result.get()) != 1) return "error: not one value";
  return PQgetvalue(result.get(), 0, 0);
}

void ExpectCommand(PGconn* connection, const char* command) {
  Result result(PQexec(connection, command));
  EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << command << ": " << PQerrorMessage(connection);
}

TEST(PgServer, AnswersSelectOneOnItsOwnSocketOnly) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  Connection connection = Connect(server.uri);
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  EXPECT_EQ(OneValue(connection.get(), "SELECT 1"), "1");
  EXPECT_EQ(OneValue(connection.get(), "SELECT current_user"), "centrala");

  // A socket directory, not a host name; and no TCP at all, so the machine's clusters are out of reach.
  const std::string host = PQhost(connection.get());
  EXPECT_EQ(host.front(), '/') << host;
  EXPECT_NE(std::string(PQport(connection.get())), "5432");
  EXPECT_EQ(OneValue(connection.get(), "SHOW listen_addresses"), "");
  // The store's durability is tested against a server that really syncs.
  EXPECT_EQ(OneValue(connection.get(), "SHOW fsync"), "on");
  EXPECT_EQ(OneValue(connection.get(), "SHOW synchronous_commit"), "on");
}

TEST(PgServer, LetsTheRoleCentralaMakeTablesInItsDatabase) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  Connection connection = Connect(server.uri);
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  EXPECT_EQ(OneValue(connection.get(),
                     "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()"),
            "centrala");
  // Rolled back, so the server the tests share keeps no trace of this one.
  ExpectCommand(connection.get(), "BEGIN");
  ExpectCommand(connection.get(), "CREATE TABLE fixture_probe (id bigint PRIMARY KEY)");
  ExpectCommand(connection.get(), "INSERT INTO fixture_probe VALUES (7)");
  EXPECT_EQ(OneValue(connection.get(), "SELECT id FROM fixture_probe"), "7");
  ExpectCommand(connection.get(), "ROLLBACK");
  EXPECT_EQ(OneValue(connection.get(), "SELECT to_regclass('fixture_probe') IS NULL"), "t");
}

TEST(PgServer, KeepsThePasswordOutOfTheUriAndInAPrivateFile) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  EXPECT_EQ(server.passwordUri.find("password"), std::string::npos) << server.passwordUri;
  EXPECT_EQ(server.passwordUri.rfind("postgresql://centrala_pw@/", 0), 0u) << server.passwordUri;
  struct stat status {};
  ASSERT_EQ(stat(server.passFile.c_str(), &status), 0) << server.passFile;
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const char* fromEnvironment = std::getenv("PGPASSFILE");
  ASSERT_NE(fromEnvironment, nullptr) << "CTest names the fixture's password file in PGPASSFILE";
  EXPECT_EQ(std::string(fromEnvironment), server.passFile.string());
}

TEST(PgServer, AcceptsThePasswordRoleWithThePasswordFromPgpassfile) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  Connection connection = Connect(server.passwordUri);  // the file named by PGPASSFILE
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  EXPECT_TRUE(PQconnectionUsedPassword(connection.get()));
  EXPECT_EQ(OneValue(connection.get(), "SELECT current_user"), "centrala_pw");
  EXPECT_EQ(OneValue(connection.get(), "SELECT 1"), "1");
}

TEST(PgServer, RefusesThePasswordRoleAWrongPassword) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  // The right file with one character of the password changed: the same route, a wrong password.
  std::string entry = fakes::ReadFile(server.passFile);
  while (!entry.empty() && entry.back() == '\n') entry.pop_back();
  ASSERT_FALSE(entry.empty());
  entry.back() = entry.back() == '0' ? '1' : '0';
  fakes::TempDir temp;
  const std::string wrongFile = (temp.path() / "pgpass").string();
  fakes::WriteFile(wrongFile, entry + "\n");
  ASSERT_EQ(chmod(wrongFile.c_str(), 0600), 0);

  Connection connection = Connect(server.passwordUri, wrongFile.c_str());
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
  const std::string error = PQerrorMessage(connection.get());
  EXPECT_NE(error.find("password authentication failed for user \"centrala_pw\""), std::string::npos) << error;
}

TEST(PgServer, RefusesThePasswordRoleWithoutAPassword) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  fakes::TempDir temp;
  const std::string noFile = (temp.path() / "no-pgpass").string();
  Connection connection = Connect(server.passwordUri, noFile.c_str());
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
  const std::string error = PQerrorMessage(connection.get());
  EXPECT_NE(error.find("no password supplied"), std::string::npos) << error;
}

}  // namespace
