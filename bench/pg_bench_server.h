// The throwaway PostgreSQL server of the benchmarks that use one (tests/pg/pg_server.sh, on a Unix
// socket of its own, fsync on), and a plain libpq connection to it.
#ifndef CENTRALA_BENCH_PG_BENCH_SERVER_H
#define CENTRALA_BENCH_PG_BENCH_SERVER_H

#include <libpq-fe.h>

#include <filesystem>
#include <string>

namespace pgbench {

// One connection, closed on every way out. Every failure throws throughput::Failure.
class Connection {
 public:
  explicit Connection(const std::string& uri);
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const std::string& sql);
  // The one value of a statement that answers one row, as a number.
  long long Count(const std::string& sql);
  PGconn* get() { return conn_; }

 private:
  PGconn* conn_;
};

// The server, started in dir and stopped and removed however the run ends.
class Server {
 public:
  explicit Server(std::filesystem::path dir);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The role centrala's URI of database name; the superuser's for the server's own database.
  std::string Uri(const std::string& name) const;
  std::string SuperuserUri() const;

 private:
  int Script(const char* command) const;

  std::filesystem::path dir_;
  std::string uri_;
};

}  // namespace pgbench

#endif
