// centrala-host-throughput: calls per second the host stores from the simulator sending as fast as
// the line takes, against the ceiling of the same disk: SQLite alone committing one row per
// transaction with the host's pragmas, calls table and indexes, rows spread over days and extensions
// as a site's calls are, and, as often per row as the host's input sets a call aside for its date,
// the module's append and fsync of one PACKET.BAD record and the host's row of it in its set-aside
// table, a commit of its own. Runs alternate, so the ratio is what counts.
//
//   centrala-host-throughput [--host PATH] [--sim PATH] [--calls N] [--pairs P] [--seed S] [--dir DIR]
//                            [--charged-only]
//
// The simulator's generated lines are a site's mix: some without pulses, some with a wrong date
// (each set aside in PACKET.BAD, an fsync of its own, which the baseline does as often), some not
// call records. --charged-only sends N charged calls with valid dates instead: bare inserts alone.
//
// Prints one figure per line; exit 0 unless a run could not be carried out.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "throughput_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr long kTmpfsMagic = 0x01021994;
// The host run that reads the calls table's shape off a database of the host's own making.
constexpr int kWarmUpLines = 50;

using throughput::CallsSent;
using throughput::Clock;
using throughput::Failure;
using throughput::Options;
using throughput::Seconds;

// One connection, closed on every way out; every failure throws.
class Db {
 public:
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail(path.string());
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  // Every row's columns as texts.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    sqlite3_stmt* statement = Prepare(sql);
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
      }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) Fail(sql);
    return rows;
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(sql);
    return statement;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw Failure(what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }

 private:
  sqlite3* db_ = nullptr;
};

// The statements that make the host's table of that name and its indexes, the table first; none
// when the host has no such table.
std::vector<std::string> TableSchema(const fs::path& db, const std::string& table) {
  Db host(db);
  std::vector<std::string> schema;
  for (const auto& row : host.Rows("SELECT sql FROM sqlite_master WHERE tbl_name = '" + table +
                                   "' AND sql IS NOT NULL ORDER BY type <> 'table'")) {
    schema.push_back(row[0]);
  }
  return schema;
}

// The calls table, and the table the host keeps each set-aside call in (a durable insert of its
// own for every call set aside, as the PACKET.BAD record's fsync is), when it has one.
std::vector<std::string> CallsSchema(const fs::path& db) {
  std::vector<std::string> schema = TableSchema(db, "calls");
  if (schema.empty()) throw Failure(db.string() + " has no calls table");
  for (std::string& statement : TableSchema(db, "setaside_calls")) schema.push_back(std::move(statement));
  return schema;
}

struct Column {
  std::string name;
  bool integer;
};

// The columns an insert names: all but the rowid's alias, which SQLite numbers itself.
std::vector<Column> InsertedColumns(Db& db, const std::string& table = "calls") {
  std::vector<Column> columns;
  for (const auto& row : db.Rows("SELECT name, upper(type), pk FROM pragma_table_info('" + table + "')")) {
    const bool integer = row[1].find("INT") != std::string::npos;
    if (row[2] == "1" && row[1] == "INTEGER") continue;
    columns.push_back({row[0], integer});
  }
  return columns;
}

std::string InsertSql(const std::vector<Column>& columns, const std::string& table = "calls") {
  std::string names;
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += (i > 0 ? ", " : "") + columns[i].name;
    values += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
  }
  return "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
}

// A row like a stored call, spread over the days and extensions as a site's calls are, so that the
// indexes on start and extension take its rows where a real call would go, not all at one end; a
// column the baseline does not know gets a value of its own per row, so that a unique one stays
// unique.
void BindRow(sqlite3_stmt* insert, const std::vector<Column>& columns, int row) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    const std::string& name = columns[i].name;
    std::string text;
    if (name == "start" || name == "received_at") {
      const unsigned spread = static_cast<unsigned>(row) * 2654435761u;  // a different day and time per row
      char start[32];
      std::snprintf(start, sizeof start, "2026-%02u-%02u %02u:%02u:00", spread % 12 + 1, spread / 12 % 28 + 1,
                    spread / 336 % 24, spread / 8064 % 60);
      text = start;
    } else if (name == "extension") {
      text = std::to_string(100 + (static_cast<unsigned>(row) * 40503u) % 900);
    } else if (name == "dialled_number")
      text = "052695142" + std::to_string(row % 1000);
    else if (name == "duration_seconds") sqlite3_bind_int64(insert, at, row % 3600);
    else if (name == "pulses") sqlite3_bind_int64(insert, at, row % 1000);
    else if (columns[i].integer) sqlite3_bind_int64(insert, at, row);
    else text = "baseline-" + std::to_string(row);
    if (!text.empty()) sqlite3_bind_text(insert, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

// Rows per second of bare durable single-row inserts, each its own transaction, with the set-asides
// of the same input among them.
double Baseline(const fs::path& dir, const std::vector<std::string>& schema, int rows, double setAsidesPerRow) {
  fs::create_directories(dir);
  Db db(dir / "baseline.db");
  if (db.Rows("PRAGMA journal_mode=WAL").at(0).at(0) != "wal") throw Failure("the baseline cannot use WAL");
  db.Exec("PRAGMA synchronous=FULL");
  for (const auto& statement : schema) db.Exec(statement);
  const auto columns = InsertedColumns(db);
  sqlite3_stmt* insert = db.Prepare(InsertSql(columns));
  const bool keepsSetAsides = !db.Rows("SELECT name FROM sqlite_master WHERE name = 'setaside_calls'").empty();
  const auto setAsideColumns = keepsSetAsides ? InsertedColumns(db, "setaside_calls") : std::vector<Column>{};
  sqlite3_stmt* setAside = keepsSetAsides ? db.Prepare(InsertSql(setAsideColumns, "setaside_calls")) : nullptr;
  throughput::SetAsides setAsides(dir / "PACKET.BAD", setAsidesPerRow);
  const auto started = Clock::now();
  int rc = SQLITE_DONE;
  int setAsideRow = 0;
  for (int row = 0; row < rows && rc == SQLITE_DONE; ++row) {
    BindRow(insert, columns, row);
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    for (int owed = setAsides.Owe(); setAside != nullptr && owed > 0 && rc == SQLITE_DONE; --owed) {
      BindRow(setAside, setAsideColumns, setAsideRow++);
      rc = sqlite3_step(setAside);
      sqlite3_reset(setAside);
    }
  }
  const double seconds = Seconds(Clock::now() - started);
  sqlite3_finalize(insert);
  sqlite3_finalize(setAside);
  if (rc != SQLITE_DONE) db.Fail("a baseline insert");
  return rows / seconds;
}

std::int64_t CountOf(const fs::path& db, const std::string& sql) { return std::stoll(Db(db).Rows(sql).at(0).at(0)); }

struct HostRun {
  std::int64_t stored = 0;
  double seconds = 0;
  double setAsidesPerCall = 0;
};

// The simulator sends its lines as fast as the line takes them: the generated mix, or charged calls
// only.
HostRun Host(const Options& o, const fs::path& dir, int lines) {
  fs::create_directories(dir);
  const double seconds =
      throughput::TimeHostRun(o.sim, throughput::SimulatorSource(dir, lines, o.seed, o.chargedOnly), o.host, {}, dir);
  const HostRun run{CountOf(dir / "work" / "centrala.db", "SELECT count(*) FROM calls"), seconds,
                    throughput::SetAsidesPerCall(dir / "truth.csv")};
  if (run.stored != CallsSent(dir / "truth.csv")) throw Failure("the host did not store every call sent; see " + dir.string());
  return run;
}


// On tmpfs nothing reaches a disk, and the ceiling is the processor's, not the disk's.
void WarnOfTmpfs(const fs::path& root) {
  struct statfs info {};
  if (::statfs(root.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kTmpfsMagic) {
    std::cerr << "centrala-host-throughput: " << root.string() << " is on tmpfs; give --dir on a disk\n";
  }
}

void Measure(const Options& o, const fs::path& root) {
  const fs::path warmUp = root / "warm-up";
  Host(o, warmUp, kWarmUpLines);
  const auto schema = CallsSchema(warmUp / "work" / "centrala.db");
  fs::remove_all(warmUp);
  std::vector<double> baseline;
  std::vector<double> host;
  for (int pair = 1; pair <= o.pairs; ++pair) {
    const fs::path hostDir = root / ("host-" + std::to_string(pair));
    const HostRun run = Host(o, hostDir, o.calls);
    host.push_back(run.stored / run.seconds);
    fs::remove_all(hostDir);
    const fs::path baselineDir = root / ("baseline-" + std::to_string(pair));
    baseline.push_back(Baseline(baselineDir, schema, o.calls, run.setAsidesPerCall));
    fs::remove_all(baselineDir);
    std::fprintf(stderr, "pair %d: baseline %.0f inserts/s, host %.0f calls/s (%lld calls in %.2f s)\n", pair,
                 baseline.back(), host.back(), static_cast<long long>(run.stored), run.seconds);
  }
  throughput::PrintFigures(o.calls, baseline, host);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = throughput::ParseOptions(argc, argv, "centrala-host-throughput");
  if (!options) return 2;
  fs::path root;
  try {
    root = throughput::MakeRoot(options->dir, "centrala-throughput");
    WarnOfTmpfs(root);
    Measure(*options, root);
    fs::remove_all(root);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "centrala-host-throughput: " << e.what() << "\n";
    return 1;
  }
}
