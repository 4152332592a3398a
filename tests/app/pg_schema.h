// What the tests of the PostgreSQL store make on the fixture's server: a connection of their own,
// and a fresh schema per test that the store's URI puts first on the search path.
#ifndef CENTRALA_TESTS_APP_PG_SCHEMA_H
#define CENTRALA_TESTS_APP_PG_SCHEMA_H

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <string>

#include "pg_fixture.h"

namespace pgtest {

// A connection of the test's own to the fixture's server, as the role that owns its database.
class Admin {
 public:
  Admin() : conn_(PQconnectdb(TheFixtureServer().uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn_);
  }
  ~Admin() { PQfinish(conn_); }
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // Runs a statement of the test's own text; its first value, or "error: ...".
  std::string Run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string value;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      value = std::string("error: ") + PQresultErrorMessage(result);
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }
  PGconn* get() { return conn_; }

 private:
  PGconn* conn_;
};

// A fresh schema on the fixture's server, dropped with all in it afterwards; its URI puts it first
// on the search path, so the store's tables land there.
class PgSchema {
 public:
  explicit PgSchema(const std::string& grantTo = {}) {
    static int made = 0;
    name_ = "contract_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    EXPECT_EQ(admin_.Run("CREATE SCHEMA " + name_), "");
    if (!grantTo.empty()) {
      EXPECT_EQ(admin_.Run("GRANT ALL ON SCHEMA " + name_ + " TO " + grantTo), "");
    }
  }
  ~PgSchema() { admin_.Run("DROP SCHEMA " + name_ + " CASCADE"); }
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;

  // uri: one of the fixture's, which all have a query already.
  std::string Uri(const std::string& uri) const { return uri + "&options=-csearch_path%3D" + name_; }
  const std::string& name() const { return name_; }
  Admin& admin() { return admin_; }

 private:
  Admin admin_;
  std::string name_;
};

// A fresh database on the fixture's server, owned by the role centrala, dropped with all in it
// afterwards: for a test through the fixture's PgBouncer, which refuses the startup parameter
// options that gives PgSchema's URI its search path.
class PgDatabase {
 public:
  PgDatabase() : superuser_(PQconnectdb(SuperuserUri(TheFixtureServer().uri).c_str())) {
    static int made = 0;
    name_ = "pooled_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    EXPECT_EQ(PQstatus(superuser_), CONNECTION_OK) << PQerrorMessage(superuser_);
    EXPECT_EQ(Run("CREATE DATABASE " + name_ + " OWNER centrala"), "");
  }
  // WITH (FORCE): the pooler may still hold server connections to it.
  ~PgDatabase() {
    Run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    PQfinish(superuser_);
  }
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // uri: one of the fixture's or its pooler's, which all name the database centrala.
  std::string Uri(const std::string& uri) const {
    const std::size_t at = uri.find("@/centrala?");
    return uri.substr(0, at) + "@/" + name_ + uri.substr(at + 10);
  }
  const std::string& name() const { return name_; }

  // uri: one of the fixture's; the superuser's, of the server's own database.
  static std::string SuperuserUri(std::string uri) {
    const std::string fixture = "://centrala@/centrala?";
    const std::size_t at = uri.find(fixture);
    if (at == std::string::npos) {
      ADD_FAILURE() << "not a URI of the fixture's: " << uri;
      return uri;
    }
    return uri.replace(at, fixture.size(), "://postgres@/postgres?");
  }

 private:
  std::string Run(const std::string& sql) {
    PGresult* result = PQexec(superuser_, sql.c_str());
    std::string error = PQresultStatus(result) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(result);
    PQclear(result);
    return error;
  }

  PGconn* superuser_;
  std::string name_;
};

}  // namespace pgtest

#endif
