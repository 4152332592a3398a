/*
 * Runs the server script to start and stop a PostgreSQL server, and talks to it over libpq. The
 * URI that a started server leaves in its directory is the pattern from which those of other
 * databases and roles are made by text replacement.
 */
#include "pg_bench_server.h"

#include <chrono>
#include <fstream>

#include "process.h"
#include "throughput_run.h"

namespace pgbench {
namespace {

using namespace std::chrono_literals;
using throughput::Failure;

// Changes the first match only; a missing one throws, so no caller gets the URI back unaltered.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) throw Failure("unexpected server URI " + text);
  return text.replace(at, what.size(), with);
}

}  // namespace

Connection::Connection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) throw Failure(uri + ": " + PQerrorMessage(conn_));
}

void Connection::Exec(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // Copied before PQclear, which frees the result's message.
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw Failure(sql + ": " + error);
}

long long Connection::Count(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
  // The -1 never reaches a caller: zero rows, or several, throw below.
  const long long value = ok ? std::stoll(PQgetvalue(result, 0, 0)) : -1;
  PQclear(result);
  if (!ok) throw Failure(sql + ": " + PQerrorMessage(conn_));
  return value;
}

Server::Server(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (Script("start") != 0) throw Failure("the PostgreSQL server did not start; see " + dir_.string() + "-start.log");
  // If this file can't be read, uri_ stays empty and Uri throws.
  std::ifstream in(dir_ / "uri");
  std::getline(in, uri_);
}

Server::~Server() { Script("stop"); }

// For "warm", "@/centrala?" becomes "@/warm?"; the delimiters keep the role's name from matching.
std::string Server::Uri(const std::string& name) const { return Replace(uri_, "@/centrala?", "@/" + name + "?"); }

std::string Server::SuperuserUri() const {
  return Replace(Replace(uri_, "postgresql://centrala@", "postgresql://postgres@"), "@/centrala?", "@/postgres?");
}

int Server::Script(const char* command) const {
  // The log lies beside dir_, not in it.
  return e2e::RunToEnd("/bin/bash", {CENTRALA_PG_SERVER_SCRIPT, command, dir_.string()},
                       dir_.string() + "-" + command + ".log", 120s)
      .status;
}

}  // namespace pgbench
