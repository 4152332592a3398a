// centrala-scale: many exchanges into one PostgreSQL server. N hosts, each against a simulator of its
// own sending as fast as the line takes and with a --site of its own, store into one database of a
// throwaway server (tests/pg/pg_server.sh, Unix socket, fsync on): directly, one server connection
// per host, and through real PgBouncers in transaction pooling (tests/pg/pgbouncer.sh) with --pool
// server connections in total. A run is timed from the first host's spawn to the last one's exit,
// less the one quiet wait (--wait-ms 1000) after which a host ends: a shorter one ended hosts whose
// simulator a busy machine held back for a moment, before they had every call.
//
//   centrala-scale [--host PATH] [--sim PATH] [--calls N] [--direct-hosts N] [--pooled-hosts N]
//                  [--pool P] [--poolers K] [--seed S] [--dir DIR]
//
// --calls: lines each simulator sends (default 3000); --direct-hosts, --pooled-hosts: hosts of the
// direct and the pooled run (default 32 and 200; 0 leaves the run out); --pool: server connections
// of the pooled run (default 20); --poolers: PgBouncer processes they are split among (default 1,
// at most P). One pooler listens on a Unix socket of its own. Several share one TCP port on
// loopback (SO_REUSEPORT), the kernel handing each host's connection to one of them, and each has
// its share of the pool, the first ones what does not divide evenly. PgBouncer runs on one thread;
// several of them get past it, but on 20 server connections one is not the limit: the server
// connections are (README.md).
//
// Each run prints calls/s in total and per host, the hosts that exited non-zero, the error and
// warning lines of their logs (each host's log carries its lines' priorities, as on journald's
// stream), the sites whose rows differ from their simulator's truth, and the most server connections
// to the run's database seen at once; the pooled run also the share of a core each pooler used.
// Exit 0 when every run stored every call once with no error and held no more server connections
// than it may (one per host directly, --pool through the poolers); 1 otherwise or when a run could
// not be carried out. The server and every pooler are stopped when it ends, also after a failure.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "throughput_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using throughput::Clock;
using throughput::Failure;
using throughput::Seconds;

constexpr int kQuietWaitMs = 1000;  // a host's --wait-ms

struct ScaleOptions {
  std::string host = CENTRALA_HOST_BINARY;
  std::string sim = CENTRALA_SIM_BINARY;
  int calls = 3000;
  int directHosts = 32;
  int pooledHosts = 200;
  int pool = 20;
  int poolers = 1;
  unsigned long long seed = 1;
  std::string dir;
};

std::optional<ScaleOptions> Parse(int argc, char** argv) {
  ScaleOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      if (flag == "--host")
        o.host = value;
      else if (flag == "--sim")
        o.sim = value;
      else if (flag == "--calls")
        o.calls = std::stoi(value);
      else if (flag == "--direct-hosts")
        o.directHosts = std::stoi(value);
      else if (flag == "--pooled-hosts")
        o.pooledHosts = std::stoi(value);
      else if (flag == "--pool")
        o.pool = std::stoi(value);
      else if (flag == "--poolers")
        o.poolers = std::stoi(value);
      else if (flag == "--seed")
        o.seed = std::stoull(value);
      else if (flag == "--dir")
        o.dir = value;
      else
        return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (o.calls < 1 || o.directHosts < 0 || o.pooledHosts < 0 || o.pool < 1 || o.poolers < 1 || o.poolers > o.pool) {
    return std::nullopt;
  }
  return o;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) throw Failure("unexpected URI " + text);
  return text.replace(at, what.size(), with);
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.empty()) throw Failure("nothing in " + file.string());
  return line;
}

class Connection {
 public:
  explicit Connection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw Failure(uri + ": " + PQerrorMessage(conn_));
  }
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw Failure(sql + ": " + error);
  }
  // Every row's first two columns.
  std::vector<std::pair<std::string, std::string>> Rows(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int r = 0; ok && r < PQntuples(result); ++r) {
      rows.emplace_back(PQgetvalue(result, r, 0), PQnfields(result) > 1 ? PQgetvalue(result, r, 1) : "");
    }
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) throw Failure(sql + ": " + error);
    return rows;
  }

 private:
  PGconn* conn_;
};

// A script of tests/pg/ run to its end, its output in dir's log of the command.
int Script(const char* script, const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> all = {script};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::RunToEnd("/bin/bash", all, log.string(), 120s).status;
}

// The throwaway server, with room for every host's connection; stopped and removed however the run ends,
// also when it fails to start half-way.
class Server {
 public:
  Server(fs::path dir, int connections) : dir_(std::move(dir)) {
    try {
      if (Script(CENTRALA_PG_SERVER_SCRIPT, {"start", dir_.string()}, dir_.string() + "-start.log") != 0) {
        throw Failure("the PostgreSQL server did not start; see " + dir_.string() + "-start.log");
      }
      uri_ = FirstLine(dir_ / "uri");
      Connection(SuperuserUri()).Exec("ALTER SYSTEM SET max_connections = " + std::to_string(connections));
      if (Script(CENTRALA_PG_SERVER_SCRIPT, {"pause", dir_.string()}, dir_.string() + "-pause.log") != 0 ||
          Script(CENTRALA_PG_SERVER_SCRIPT, {"resume", dir_.string()}, dir_.string() + "-resume.log") != 0) {
        throw Failure("the PostgreSQL server did not restart with max_connections " + std::to_string(connections));
      }
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string Uri(const std::string& database) const { return Replace(uri_, "@/centrala?", "@/" + database + "?"); }
  std::string SuperuserUri() const {
    return Replace(Replace(uri_, "postgresql://centrala@", "postgresql://postgres@"), "@/centrala?", "@/postgres?");
  }
  const fs::path& dir() const { return dir_; }

 private:
  void Stop() { Script(CENTRALA_PG_SERVER_SCRIPT, {"stop", dir_.string()}, dir_.string() + "-stop.log"); }

  fs::path dir_;
  std::string uri_;
};

// A TCP port on loopback that nothing is bound to as we look. Another program may take it before
// the poolers do; then they do not start and the run says so.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure("no socket for a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw Failure("no free port on loopback");
  return ntohs(address.sin_port);
}

// PgBouncer in transaction pooling in front of the server, on a Unix socket of its own or, given a
// port other than 0, on that port of loopback, which poolers of one run share; stopped however the
// run ends, also when it fails to start half-way.
class Pooler {
 public:
  Pooler(fs::path dir, const Server& server, int pool, int clients, int port) : dir_(std::move(dir)) {
    std::vector<std::string> args = {"start", dir_.string(), server.dir().string(), std::to_string(pool),
                                     std::to_string(clients)};
    if (port != 0) args.push_back(std::to_string(port));
    try {
      if (Script(CENTRALA_PGBOUNCER_SCRIPT, args, dir_.string() + "-start.log") != 0) {
        throw Failure("PgBouncer did not start; see " + dir_.string() + "-start.log");
      }
      uri_ = FirstLine(dir_ / "uri");
      const fs::path moved = dir_ / "bouncer_dir";  // the script's own directory when dir is out of its reach
      const fs::path files = fs::exists(moved) ? fs::path(FirstLine(moved)) : dir_;
      pid_ = std::stoi(FirstLine(files / "pgbouncer.pid"));
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Pooler() { Stop(); }
  Pooler(const Pooler&) = delete;
  Pooler& operator=(const Pooler&) = delete;

  std::string Uri(const std::string& database) const {
    const std::size_t at = uri_.find("/centrala", uri_.find('@'));
    if (at == std::string::npos) throw Failure("unexpected URI " + uri_);
    return std::string(uri_).replace(at, 9, "/" + database);
  }
  // The processor time the pooler has used so far, in seconds: the share of its one thread it needed.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // utime and stime are the 14th and 15th fields; the 2nd, the command, ends at the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  void Stop() { Script(CENTRALA_PGBOUNCER_SCRIPT, {"stop", dir_.string()}, dir_.string() + "-stop.log"); }

  fs::path dir_;
  std::string uri_;
  int pid_ = 0;
};

// The most client connections to database the server has at once, looked at every 20 ms from a
// connection of its own to another database until stopped.
class ConnectionWatch {
 public:
  ConnectionWatch(const Server& server, const std::string& database)
      : watch_(server.SuperuserUri()), thread_([this, database] {
          const std::string sql =
              "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
              "AND datname = '" +
              database + "'";
          while (!stop_) {
            most_ = std::max(most_.load(), std::stoi(watch_.Rows(sql).at(0).first));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~ConnectionWatch() { Stop(); }
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  Connection watch_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread thread_;
};

// Lines of a host's log by priority: journald's "<N>" prefix, error 3 or below, warning 4.
struct LogLines {
  int errors = 0;
  int warnings = 0;
  std::string firstError;
};

LogLines ReadLog(const fs::path& log) {
  LogLines lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 3 || line[0] != '<' || line[2] != '>') continue;
    if (line[1] <= '3') {
      if (lines.errors++ == 0) lines.firstError = line;
    } else if (line[1] == '4') {
      ++lines.warnings;
    }
  }
  return lines;
}

struct RunFigures {
  int hosts = 0;
  std::int64_t stored = 0;
  std::int64_t sent = 0;
  double seconds = 0;
  int failedHosts = 0;
  int errorLines = 0;
  int warningLines = 0;
  int wrongSites = 0;
  int serverConnections = 0;
  std::string firstError;
};

// One run: hosts hosts into database through uriOf(database), each with its simulator, site and
// work directory under dir.
RunFigures Run(const ScaleOptions& o, const Server& server, const std::string& database, int hosts,
               const std::function<std::string(const std::string&)>& uriOf, const fs::path& dir) {
  {
    Connection admin(server.SuperuserUri());
    admin.Exec("CREATE DATABASE " + database + " TEMPLATE warm OWNER centrala");
  }
  std::vector<std::unique_ptr<e2e::Process>> simulators;
  std::vector<std::string> lines;
  for (int i = 0; i < hosts; ++i) {
    const fs::path site = dir / ("site" + std::to_string(i));
    fs::create_directories(site);
    simulators.push_back(std::make_unique<e2e::Process>(
        o.sim,
        std::vector<std::string>{"--listen", "tcp:127.0.0.1:0", "--rate", "0", "--truth", (site / "truth.csv").string(),
                                 "--generate", std::to_string(o.calls), "--seed", std::to_string(o.seed + i)},
        (site / "sim.log").string()));
    const auto ready = simulators.back()->ReadLine(30s);
    if (!ready || ready->rfind("listening ", 0) != 0) throw Failure("a simulator did not start; see " + site.string());
    lines.push_back(ready->substr(10));
  }
  RunFigures figures;
  figures.hosts = hosts;
  ConnectionWatch watch(server, database);
  std::vector<std::unique_ptr<e2e::Process>> running;
  const auto started = Clock::now();
  for (int i = 0; i < hosts; ++i) {
    const fs::path site = dir / ("site" + std::to_string(i));
    const fs::path log = site / "host.log";
    std::ofstream(log).close();
    struct stat st {};
    if (::stat(log.c_str(), &st) != 0) throw Failure("cannot make " + log.string());
    // The host writes its lines' priorities for journald when its standard error is that stream.
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    running.push_back(std::make_unique<e2e::Process>(
        o.host,
        std::vector<std::string>{"run", "--line", lines[i], "--workdir", (site / "work").string(), "--wait-ms",
                                 std::to_string(kQuietWaitMs), "--stop-after-idle", "0", "--db", uriOf(database),
                                 "--site", "site" + std::to_string(i)},
        log.string()));
  }
  ::unsetenv("JOURNAL_STREAM");
  for (auto& host : running) {
    const std::optional<int> status = host->Wait(600s);
    if (!status) {
      host->Signal(SIGKILL);
      host->Wait(10s);
    }
    if (status != 0) ++figures.failedHosts;
  }
  figures.seconds = Seconds(Clock::now() - started) - kQuietWaitMs / 1000.0;
  figures.serverConnections = watch.Stop();
  for (auto& simulator : simulators) {
    simulator->Signal(SIGTERM);
    simulator->Wait(30s);
  }
  std::map<std::string, std::int64_t> rows;
  {
    Connection db(server.Uri(database));
    for (const auto& [site, count] : db.Rows("SELECT site, count(*) FROM calls GROUP BY site")) {
      rows[site] = std::stoll(count);
    }
  }
  for (int i = 0; i < hosts; ++i) {
    const fs::path site = dir / ("site" + std::to_string(i));
    const std::int64_t sent = throughput::CallsSent(site / "truth.csv");
    const std::int64_t stored = rows["site" + std::to_string(i)];
    figures.sent += sent;
    figures.stored += stored;
    if (stored != sent) ++figures.wrongSites;
    const LogLines log = ReadLog(site / "host.log");
    figures.errorLines += log.errors;
    figures.warningLines += log.warnings;
    if (figures.firstError.empty()) figures.firstError = log.firstError;
  }
  return figures;
}

void Print(const char* through, const RunFigures& f) {
  std::printf("%s: %d hosts, %lld of %lld calls stored in %.2f s\n", through, f.hosts, static_cast<long long>(f.stored),
              static_cast<long long>(f.sent), f.seconds);
  std::printf("%s: calls/s %.0f in total, %.0f per host\n", through, f.stored / f.seconds,
              f.stored / f.seconds / f.hosts);
  std::printf("%s: hosts exited non-zero %d, error lines %d, warning lines %d, sites not stored exactly %d\n", through,
              f.failedHosts, f.errorLines, f.warningLines, f.wrongSites);
  std::printf("%s: server connections at most %d\n", through, f.serverConnections);
  if (!f.firstError.empty()) std::printf("%s: first error: %s\n", through, f.firstError.c_str());
  std::fflush(stdout);
}

// connections: the most server connections the run may hold.
bool Clean(const RunFigures& f, int connections) {
  return f.failedHosts == 0 && f.errorLines == 0 && f.wrongSites == 0 && f.stored == f.sent &&
         f.serverConnections <= connections;
}

bool Measure(const ScaleOptions& o, const fs::path& root) {
  // Descriptors for every child's pipe and log, and room for the server's and pooler's.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const Server server(root / "pg", std::max(o.directHosts, o.pool) + 20);
  { Connection(server.SuperuserUri()).Exec("CREATE DATABASE warm OWNER centrala"); }
  // The schema as the host makes it, in the database every run is copied from.
  throughput::TimeHostRun(o.sim, throughput::SimulatorSource(root / "warm-up", 50, o.seed, false), o.host,
                          {"--db", server.Uri("warm"), "--site", "warm"}, root / "warm-up");
  Connection(server.Uri("warm")).Exec("TRUNCATE calls");
  double load[3] = {};
  if (::getloadavg(load, 3) == 3) std::printf("load average before: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  bool clean = true;
  if (o.directHosts > 0) {
    const RunFigures f = Run(
        o, server, "direct", o.directHosts, [&](const std::string& db) { return server.Uri(db); }, root / "direct");
    Print("direct", f);
    clean = clean && Clean(f, o.directHosts);
  }
  if (o.pooledHosts > 0) {
    // Each pooler takes every host, as the kernel's spread of the connections is only roughly even.
    const int port = o.poolers > 1 ? FreeLoopbackPort() : 0;
    std::vector<std::unique_ptr<Pooler>> poolers;
    std::string split;
    for (int i = 0; i < o.poolers; ++i) {
      const int pool = o.pool / o.poolers + (i < o.pool % o.poolers ? 1 : 0);
      poolers.push_back(
          std::make_unique<Pooler>(root / ("pgbouncer" + std::to_string(i)), server, pool, o.pooledHosts + 20, port));
      split += (i > 0 ? " + " : "") + std::to_string(pool);
    }
    std::vector<double> cpu;
    for (const auto& pooler : poolers) cpu.push_back(pooler->CpuSeconds());
    const RunFigures f = Run(
        o, server, "pooled", o.pooledHosts,
        [&](const std::string& db) {
          const std::string uri = poolers.front()->Uri(db);
          return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "pool_mode=transaction";
        },
        root / "pooled");
    Print("pgbouncer", f);
    std::string busy;
    for (std::size_t i = 0; i < poolers.size(); ++i) {
      char share[16];
      std::snprintf(share, sizeof share, "%.2f", (poolers[i]->CpuSeconds() - cpu[i]) / f.seconds);
      busy += (i > 0 ? ", " : "") + std::string(share);
    }
    const std::string where = port != 0 ? "s on 127.0.0.1:" + std::to_string(port) : " on its socket";
    std::printf("pgbouncer: %d pooler%s, server connections %s, a core's share each used %s\n", o.poolers,
                where.c_str(), split.c_str(), busy.c_str());
    std::fflush(stdout);
    clean = clean && Clean(f, o.pool);
  }
  return clean;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  if (!options) {
    std::cerr << "usage: centrala-scale [--host PATH] [--sim PATH] [--calls N] [--direct-hosts N] "
                 "[--pooled-hosts N] [--pool P] [--poolers K] [--seed S] [--dir DIR]\n";
    return 2;
  }
  try {
    const fs::path root = throughput::MakeRoot(options->dir, "centrala-scale");
    const bool clean = Measure(*options, root);
    if (clean)
      fs::remove_all(root);
    else
      std::fprintf(
          stderr,
          "centrala-scale: not every call was stored once without an error within its server connections; see %s\n",
          root.c_str());
    return clean ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "centrala-scale: " << e.what() << "\n";
    return 1;
  }
}
