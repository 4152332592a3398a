// centrala-pg-throughput: calls per second the host stores into PostgreSQL from the simulator sending
// as fast as the line takes, against bare single-row committed inserts with libpq into the same
// table on the same server, in the same run, with the module's fsync of a PACKET.BAD record and the
// host's committed row of it in its set-aside table as often per row as the host's input sets a
// call aside for its date. The server is a throwaway one of its own
// (tests/pg/pg_server.sh), on a Unix socket, fsync on. Runs alternate, so the ratio is what counts.
//
//   centrala-pg-throughput [--host PATH] [--sim PATH] [--calls N] [--pairs P] [--seed S] [--dir DIR]
//                          [--charged-only]
//
// --charged-only: charged calls with valid dates instead of the simulator's mix, as in
// centrala-host-throughput.
//
// Prints one figure per line; exit 0 unless a run could not be carried out.
#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_bench_server.h"
#include "process.h"
#include "throughput_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using pgbench::Connection;
using pgbench::Server;
using throughput::CallsSent;
using throughput::Clock;
using throughput::Failure;
using throughput::Options;
using throughput::Seconds;

struct HostRun {
  long long stored = 0;
  double seconds = 0;
  double setAsidesPerCall = 0;
};

// The host is timed from its spawn to its exit, storing into database on the server.
HostRun Host(const Options& o, const Server& server, const std::string& database, const fs::path& dir, int lines) {
  fs::create_directories(dir);
  const double seconds =
      throughput::TimeHostRun(o.sim, throughput::SimulatorSource(dir, lines, o.seed, o.chargedOnly), o.host,
                              {"--db", server.Uri(database), "--site", "bench"}, dir);
  Connection db(server.Uri(database));
  const HostRun run{db.Count("SELECT count(*) FROM calls"), seconds, throughput::SetAsidesPerCall(dir / "truth.csv")};
  if (run.stored != CallsSent(dir / "truth.csv")) throw Failure("the host did not store every call sent; see " + dir.string());
  return run;
}

// Rows per second of bare single-row inserts into the host's calls table, each committed alone,
// spread over the days and extensions as a site's calls are, so that the indexes on start and
// extension take each row where a real call would go; with the set-asides of the same input among
// them, each the module's fsync of a PACKET.BAD record on the disk of the host's work directory and
// the host's committed row of it in its set-aside table.
double Baseline(const Server& server, const std::string& database, int rows, const fs::path& dir,
                double setAsidesPerRow) {
  Connection db(server.Uri(database));
  PGresult* prepared = PQprepare(db.get(), "insert",
                                 "INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, "
                                 "received_at, origin, site) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                                 8, nullptr);
  const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  PQclear(prepared);
  if (!ok) throw Failure(std::string("prepare: ") + PQerrorMessage(db.get()));
  PGresult* preparedSetAside =
      PQprepare(db.get(), "set_aside",
                "INSERT INTO setaside_calls (site, file, start, duration_seconds, pulses, extension, dialled_number, "
                "origin, seen_at) VALUES ('bench', 'PACKET.BAD', $1, $2, $3, $4, $5, $6, $1)",
                6, nullptr);
  const bool setAsideOk = PQresultStatus(preparedSetAside) == PGRES_COMMAND_OK;
  PQclear(preparedSetAside);
  if (!setAsideOk) throw Failure(std::string("prepare: ") + PQerrorMessage(db.get()));
  fs::create_directories(dir);
  throughput::SetAsides setAsides(dir / "PACKET.BAD", setAsidesPerRow);
  const auto started = Clock::now();
  int setAsideRow = 0;
  for (int row = 0; row < rows; ++row) {
    const unsigned spread = static_cast<unsigned>(row) * 2654435761u;  // a different day and time per row
    char start[32];
    std::snprintf(start, sizeof start, "2026-%02u-%02u %02u:%02u:00", spread % 12 + 1, spread / 12 % 28 + 1,
                  spread / 336 % 24, spread / 8064 % 60);
    const std::string extension = std::to_string(100 + (static_cast<unsigned>(row) * 40503u) % 900);
    const std::string duration = std::to_string(row % 3600);
    const std::string dialled = "052695142" + std::to_string(row % 1000);
    const std::string pulses = std::to_string(row % 1000);
    const std::string origin = "baseline:" + std::to_string(row);
    const char* values[] = {start,          duration.c_str(), extension.c_str(), dialled.c_str(), pulses.c_str(), start,
                            origin.c_str(), "bench"};
    PGresult* result = PQexecPrepared(db.get(), "insert", 8, values, nullptr, nullptr, 0);
    const bool inserted = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!inserted) throw Failure(std::string("a baseline insert: ") + PQerrorMessage(db.get()));
    for (int owed = setAsides.Owe(); owed > 0; --owed) {
      const std::string setAsideOrigin = "baseline-set-aside:" + std::to_string(setAsideRow++);
      const char* setAsideValues[] = {start,           duration.c_str(),      pulses.c_str(), extension.c_str(),
                                      dialled.c_str(), setAsideOrigin.c_str()};
      PGresult* kept = PQexecPrepared(db.get(), "set_aside", 6, setAsideValues, nullptr, nullptr, 0);
      const bool keptOk = PQresultStatus(kept) == PGRES_COMMAND_OK;
      PQclear(kept);
      if (!keptOk) throw Failure(std::string("a baseline set-aside row: ") + PQerrorMessage(db.get()));
    }
  }
  return rows / Seconds(Clock::now() - started);
}

void Measure(const Options& o, const fs::path& root) {
  const Server server(root / "pg");
  {
    // The schema as the host makes it, in a database every run is then copied from.
    Connection admin(server.SuperuserUri());
    admin.Exec("CREATE DATABASE warm OWNER centrala");
  }
  Host(o, server, "warm", root / "warm-up", 50);
  Connection(server.Uri("warm")).Exec("TRUNCATE calls");
  std::vector<double> baseline;
  std::vector<double> host;
  for (int pair = 1; pair <= o.pairs; ++pair) {
    const std::string base = "baseline" + std::to_string(pair);
    const std::string hosted = "host" + std::to_string(pair);
    {
      Connection admin(server.SuperuserUri());
      admin.Exec("CREATE DATABASE " + base + " TEMPLATE warm OWNER centrala");
      admin.Exec("CREATE DATABASE " + hosted + " TEMPLATE warm OWNER centrala");
    }
    const fs::path hostDir = root / ("host-" + std::to_string(pair));
    const HostRun run = Host(o, server, hosted, hostDir, o.calls);
    host.push_back(run.stored / run.seconds);
    fs::remove_all(hostDir);
    const fs::path baselineDir = root / ("baseline-" + std::to_string(pair));
    baseline.push_back(Baseline(server, base, o.calls, baselineDir, run.setAsidesPerCall));
    fs::remove_all(baselineDir);
    std::fprintf(stderr, "pair %d: baseline %.0f inserts/s, host %.0f calls/s (%lld calls in %.2f s)\n", pair,
                 baseline.back(), host.back(), run.stored, run.seconds);
  }
  throughput::PrintFigures(o.calls, baseline, host);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = throughput::ParseOptions(argc, argv, "centrala-pg-throughput");
  if (!options) return 2;
  try {
    const fs::path root = throughput::MakeRoot(options->dir, "centrala-pg-throughput");
    Measure(*options, root);
    fs::remove_all(root);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "centrala-pg-throughput: " << e.what() << "\n";
    return 1;
  }
}
