// centrala-report-bench: the reports over a store of many calls, each timed against the SQL a person
// would type for the same answer (a plain GROUP BY, a plain WHERE), on the same database in the same
// run. The two run in pairs, their order alternating, and what counts is the median of the pairs'
// ratios. Before any timing each pair checks that both found the same calls.
//
//   centrala-report-bench [--calls N] [--pairs P] [--store sqlite|postgres|both] [--dir DIR]
//                         [--pg-uri URI] [--keep]
//
// One generator fills both stores with the same N calls (default 1,000,000): three sites, 200
// extensions each, half of them named, about 100,000 dialled numbers, over three years in the order
// of their start, as a collector stores them. SQLite: DIR/calls-N.db; PostgreSQL: the schema
// report_bench_N of a throwaway server (tests/pg/pg_server.sh) or of the server --pg-uri names.
// --keep leaves the filled store, and a later run with the same DIR (or --pg-uri) and N takes it as
// it is: opening it with the store brings its schema up to date, and the time that took is printed,
// which is how long an upgrade's migration takes at that size.
//
// Prints one line per report; exit 0 unless a run could not be carried out.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pg_bench_server.h"
#include "store/store.h"
#include "throughput_run.h"

namespace {

namespace fs = std::filesystem;
using throughput::Clock;
using throughput::Failure;
using throughput::Seconds;

struct Options {
  std::int64_t calls = 1000000;
  int pairs = 5;
  bool sqlite = true;
  bool postgres = true;
  std::string dir;    // empty: a fresh one under TMPDIR or /tmp, removed at the end
  std::string pgUri;  // empty: a throwaway server
  bool keep = false;
};

// --- The calls -----------------------------------------------------------------------------------

constexpr const char* kSites[] = {"zagreb", "split", "rijeka"};
constexpr std::int64_t kFirstStart = 1672531200;        // 2023-01-01 00:00:00, taken as local time
constexpr std::int64_t kSpanSeconds = 3 * 365 * 86400;  // the calls' starts spread over three years
// The month of one extension that the calls and report of one extension ask for.
constexpr const char* kOneExtension = "250";
constexpr const char* kMonthFrom = "2024-06-01 00:00:00";
constexpr const char* kMonthTo = "2024-06-30 23:59:59";

std::uint64_t Mix(std::uint64_t x) {  // splitmix64: the same calls on every run and machine
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string TimeText(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);  // the texts are the exchange's local time; UTC only makes every day 24 hours
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Call i of calls: its row and its origin.
store::CallRow GeneratedCall(std::int64_t i, std::int64_t calls, std::string& origin) {
  const std::uint64_t h = Mix(static_cast<std::uint64_t>(i));
  const std::int64_t start = kFirstStart + i * kSpanSeconds / calls;
  const std::int64_t duration = static_cast<std::int64_t>((h >> 40) % 900);
  const std::uint64_t siteRoll = h % 10;
  store::CallRow call;
  call.site = kSites[siteRoll < 6 ? 0 : siteRoll < 9 ? 1 : 2];
  call.start = TimeText(start);
  call.durationSeconds = duration;
  call.extension = std::to_string(200 + (h >> 8) % 200);
  call.dialledNumber = "09" + std::to_string(1000000 + (h >> 20) % 100000);
  call.pulses = static_cast<std::int32_t>(duration / 60 + 1);
  call.receivedAt = TimeText(start + duration + 5);
  origin = "bench:" + std::to_string(i);
  return call;
}

// Every even extension of each site has a name.
template <typename Add>
void ForEachName(Add add) {
  for (const char* site : kSites) {
    for (int extension = 200; extension < 400; extension += 2) {
      add(site, std::to_string(extension), "Ured " + std::string(site) + " " + std::to_string(extension));
    }
  }
}

// --- The SQL a person would type -----------------------------------------------------------------

struct HandQuery {
  std::string sql;  // values as $1, $2, ...
  std::vector<std::string> values;
  int countColumn;  // the column of the groups' calls; -1: each row is a call
};

// keyColumns: how many columns key is.
HandQuery Totals(const std::string& key, int keyColumns = 1) {
  return {"SELECT " + key + ", count(*), sum(duration_seconds), sum(pulses) FROM calls GROUP BY " + key + " ORDER BY " +
              key,
          {},
          keyColumns};
}

// The reports, each as the store does it and as a person would write it.
struct Case {
  const char* name;
  std::function<std::int64_t(store::Database&)> store;  // the calls it counted
  HandQuery hand;
};

std::int64_t CountedCalls(const app::Result<std::vector<store::CallGroup>>& groups) {
  if (!groups) throw Failure("the store failed: " + groups.failure().message);
  std::int64_t calls = 0;
  for (const auto& group : *groups) calls += group.calls;
  return calls;
}

// The day and the month of a call's start as a person would write them for the texts YYYY-MM-DD
// and YYYY-MM: SQLite keeps the start as that text, PostgreSQL as a timestamp. (On PostgreSQL,
// grouping by start::date or date_trunc is slower than by to_char's text.)
struct HandTimes {
  const char* day;
  const char* month;
};
constexpr HandTimes kSqliteHand = {"substr(start, 1, 10)", "substr(start, 1, 7)"};
constexpr HandTimes kPostgresHand = {"to_char(start, 'YYYY-MM-DD')", "to_char(start, 'YYYY-MM')"};

std::vector<Case> Cases(const HandTimes& times) {
  std::vector<Case> cases;
  const auto by = [](store::GroupBy group) {
    return [group](store::Database& db) { return CountedCalls(db.CallTotals({}, group)); };
  };
  // A report by extension counts the calls of each extension of a site; the names come with few rows.
  cases.push_back({"report --by extension", by(store::GroupBy::kExtension), Totals("site, extension", 2)});
  cases.push_back({"report --by day", by(store::GroupBy::kDay), Totals(times.day)});
  cases.push_back({"report --by month", by(store::GroupBy::kMonth), Totals(times.month)});
  cases.push_back({"report --by number", by(store::GroupBy::kNumber), Totals("dialled_number")});
  cases.push_back({"report --by site", by(store::GroupBy::kSite), Totals("site")});
  store::CallFilter month;
  month.from = kMonthFrom;
  month.to = kMonthTo;
  month.extension = kOneExtension;
  cases.push_back({"calls of one extension in a month",
                   [month](store::Database& db) {
                     const auto found = db.FindCalls(month);
                     if (!found) throw Failure("the store failed: " + found.failure().message);
                     return static_cast<std::int64_t>(found->size());
                   },
                   {"SELECT start, duration_seconds, extension, dialled_number, pulses, received_at, site FROM calls "
                    "WHERE extension = $1 AND start >= $2 AND start <= $3 ORDER BY start, id",
                    {kOneExtension, kMonthFrom, kMonthTo},
                    -1}});
  cases.push_back(
      {"report of one extension in a month",
       [month](store::Database& db) { return CountedCalls(db.CallTotals(month, store::GroupBy::kExtension)); },
       {"SELECT site, extension, count(*), sum(duration_seconds), sum(pulses) FROM calls "
        "WHERE extension = $1 AND start >= $2 AND start <= $3 GROUP BY site, extension",
        {kOneExtension, kMonthFrom, kMonthTo},
        2}});
  return cases;
}

// --- The two stores ------------------------------------------------------------------------------

volatile std::size_t gBytesRead = 0;  // every value the hand's SQL answers is read, as the store reads it

// A store filled with the calls, its own connection for the hand's SQL, and the target the store opens.
class Bench {
 public:
  virtual ~Bench() = default;
  virtual const char* Name() const = 0;
  virtual const HandTimes& Times() const = 0;
  virtual std::string Target() const = 0;
  // The calls the store holds now (0 when it has no tables yet).
  virtual std::int64_t Held() = 0;
  // Fills a store that the store itself has just made, with no calls yet.
  virtual void Fill(std::int64_t calls) = 0;
  // Runs the hand's query to its last row, reading every value; the calls it counted.
  virtual std::int64_t Hand(const HandQuery& query) = 0;
};

class SqliteBench final : public Bench {
 public:
  explicit SqliteBench(fs::path file) : file_(std::move(file)) {}
  ~SqliteBench() override { sqlite3_close(db_); }

  const char* Name() const override { return "SQLite"; }
  const HandTimes& Times() const override { return kSqliteHand; }
  std::string Target() const override { return file_.string(); }
  std::int64_t Held() override {
    if (!fs::exists(file_)) return 0;
    Connect();
    sqlite3_stmt* count = nullptr;
    std::int64_t held = 0;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM calls", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      held = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
    return held;
  }
  void Fill(std::int64_t calls) override {
    Connect();
    Exec("PRAGMA synchronous=OFF");  // a fill that fails is made again
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepared(
        "INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, received_at, origin, site) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    std::string origin;
    for (std::int64_t i = 0; i < calls; ++i) {
      const store::CallRow c = GeneratedCall(i, calls, origin);
      sqlite3_bind_text(insert, 1, c.start.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, c.durationSeconds);
      sqlite3_bind_text(insert, 3, c.extension.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, c.dialledNumber.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 5, c.pulses);
      sqlite3_bind_text(insert, 6, c.receivedAt.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 7, origin.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 8, c.site.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw Failure(std::string("insert: ") + sqlite3_errmsg(db_));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* name = Prepared("INSERT INTO extensions (site, extension, name) VALUES (?1, ?2, ?3)");
    ForEachName([&](const std::string& site, const std::string& extension, const std::string& text) {
      sqlite3_bind_text(name, 1, site.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(name, 2, extension.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(name, 3, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(name) != SQLITE_DONE) throw Failure(std::string("insert: ") + sqlite3_errmsg(db_));
      sqlite3_reset(name);
    });
    sqlite3_finalize(name);
    Exec("COMMIT");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::int64_t Hand(const HandQuery& query) override {
    std::string sql = query.sql;
    std::replace(sql.begin(), sql.end(), '$', '?');
    sqlite3_stmt* select = Prepared(sql.c_str());
    for (std::size_t i = 0; i < query.values.size(); ++i) {
      sqlite3_bind_text(select, static_cast<int>(i + 1), query.values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    std::int64_t calls = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(select); ++column) {
        gBytesRead = gBytesRead + static_cast<std::size_t>(sqlite3_column_bytes(select, column));
      }
      calls += query.countColumn < 0 ? 1 : sqlite3_column_int64(select, query.countColumn);
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) throw Failure(sql + ": " + sqlite3_errmsg(db_));
    return calls;
  }

 private:
  void Connect() {
    if (db_ == nullptr && sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) {
      throw Failure(file_.string() + ": " + sqlite3_errmsg(db_));
    }
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw Failure(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
  }
  sqlite3_stmt* Prepared(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      throw Failure(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    return statement;
  }

  fs::path file_;
  sqlite3* db_ = nullptr;
};

class PostgresBench final : public Bench {
 public:
  // uri: a database with a query part or none; the calls go into schema of it.
  PostgresBench(const std::string& uri, const std::string& schema)
      : target_(uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema),
        schema_(schema),
        db_(uri) {
    db_.Exec("CREATE SCHEMA IF NOT EXISTS " + schema);
    db_.Exec("SET search_path = " + schema);
  }

  const char* Name() const override { return "PostgreSQL"; }
  const HandTimes& Times() const override { return kPostgresHand; }
  std::string Target() const override { return target_; }
  std::int64_t Held() override {
    if (db_.Count("SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema_ + "' AND tablename = 'calls'") == 0) {
      return 0;
    }
    return db_.Count("SELECT count(*) FROM calls");
  }
  void Fill(std::int64_t calls) override {
    Result copy(PQexec(db_.get(),
                       "COPY calls (start, duration_seconds, extension, dialled_number, pulses, received_at, origin, "
                       "site) FROM STDIN"));
    if (PQresultStatus(copy.get()) != PGRES_COPY_IN) throw Failure(std::string("COPY: ") + PQerrorMessage(db_.get()));
    std::string chunk;
    std::string origin;
    const auto send = [&] {
      if (PQputCopyData(db_.get(), chunk.data(), static_cast<int>(chunk.size())) != 1) {
        throw Failure(std::string("COPY: ") + PQerrorMessage(db_.get()));
      }
      chunk.clear();
    };
    for (std::int64_t i = 0; i < calls; ++i) {
      const store::CallRow c = GeneratedCall(i, calls, origin);
      chunk += c.start + '\t' + std::to_string(c.durationSeconds) + '\t' + c.extension + '\t' + c.dialledNumber + '\t' +
               std::to_string(c.pulses) + '\t' + c.receivedAt + '\t' + origin + '\t' + c.site + '\n';
      if (chunk.size() > (1 << 20)) send();
    }
    send();
    if (PQputCopyEnd(db_.get(), nullptr) != 1) throw Failure(std::string("COPY: ") + PQerrorMessage(db_.get()));
    Result done(PQgetResult(db_.get()));
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
      throw Failure(std::string("COPY: ") + PQresultErrorMessage(done.get()));
    }
    while (PGresult* rest = PQgetResult(db_.get())) PQclear(rest);
    ForEachName([&](const std::string& site, const std::string& extension, const std::string& text) {
      const char* values[] = {site.c_str(), extension.c_str(), text.c_str()};
      Result inserted(PQexecParams(db_.get(), "INSERT INTO extensions (site, extension, name) VALUES ($1, $2, $3)", 3,
                                   nullptr, values, nullptr, nullptr, 0));
      if (PQresultStatus(inserted.get()) != PGRES_COMMAND_OK) {
        throw Failure(std::string("insert: ") + PQresultErrorMessage(inserted.get()));
      }
    });
    // The statistics and the visibility map a table has once autovacuum has seen it.
    db_.Exec("VACUUM ANALYZE calls");
    db_.Exec("VACUUM ANALYZE extensions");
  }
  std::int64_t Hand(const HandQuery& query) override {
    std::vector<const char*> values;
    for (const auto& value : query.values) values.push_back(value.c_str());
    Result result(PQexecParams(db_.get(), query.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      throw Failure(query.sql + ": " + PQresultErrorMessage(result.get()));
    }
    std::int64_t calls = 0;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      for (int column = 0; column < PQnfields(result.get()); ++column) {
        gBytesRead = gBytesRead + static_cast<std::size_t>(PQgetlength(result.get(), row, column));
      }
      calls += query.countColumn < 0 ? 1 : std::stoll(PQgetvalue(result.get(), row, query.countColumn));
    }
    return calls;
  }

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  using Result = std::unique_ptr<PGresult, Clear>;

  std::string target_;
  std::string schema_;
  pgbench::Connection db_;
};

// --- The run -------------------------------------------------------------------------------------

double Milliseconds(Clock::duration d) { return Seconds(d) * 1000; }

void Measure(Bench& bench, const Options& o) {
  const std::int64_t held = bench.Held();
  if (held != 0 && held != o.calls) {
    throw Failure(std::string(bench.Name()) + ": the store holds " + std::to_string(held) + " calls, not " +
                  std::to_string(o.calls) + "; remove it or give another --dir");
  }
  if (held == 0) {
    {
      auto made = store::Database::Open(bench.Target(), store::Database::OpenMode::kCreate, 5000);
      if (!made) throw Failure(made.failure().message);
    }
    const auto started = Clock::now();
    bench.Fill(o.calls);
    std::printf("%s: filled with %lld calls in %.1f s\n", bench.Name(), static_cast<long long>(o.calls),
                Seconds(Clock::now() - started));
  }
  const auto opening = Clock::now();
  auto opened = store::Database::Open(bench.Target(), store::Database::OpenMode::kExisting, 5000);
  if (!opened) throw Failure(opened.failure().message);
  std::printf("%s: %lld calls, opened (the schema brought up to date) in %.1f s\n", bench.Name(),
              static_cast<long long>(o.calls), Seconds(Clock::now() - opening));
  if (const std::string warning = (*opened)->OpenWarning(); !warning.empty()) {
    std::printf("%s: %s\n", bench.Name(), warning.c_str());
  }
  std::fflush(stdout);
  store::Database& db = **opened;
  for (const Case& c : Cases(bench.Times())) {
    std::vector<double> hand;
    std::vector<double> ours;
    std::vector<double> ratios;
    // One of each first, so that both find the pages they read where the other left them.
    const std::int64_t handCalls = bench.Hand(c.hand);
    const std::int64_t storeCalls = c.store(db);
    if (handCalls != storeCalls) {
      throw Failure(std::string(c.name) + ": the store counted " + std::to_string(storeCalls) + " calls, the SQL " +
                    std::to_string(handCalls));
    }
    for (int pair = 0; pair < o.pairs; ++pair) {
      double times[2];
      for (int turn = 0; turn < 2; ++turn) {
        const bool handsTurn = (turn == 0) == (pair % 2 == 0);
        const auto started = Clock::now();
        if (handsTurn) {
          bench.Hand(c.hand);
        } else {
          c.store(db);
        }
        times[handsTurn ? 0 : 1] = Milliseconds(Clock::now() - started);
      }
      hand.push_back(times[0]);
      ours.push_back(times[1]);
      ratios.push_back(times[1] / times[0]);
    }
    std::printf("%s: %-36s hand %9.1f ms  store %9.1f ms  ratio %.2f  (%lld calls, median of %d pairs)\n", bench.Name(),
                c.name, throughput::Median(hand), throughput::Median(ours), throughput::Median(ratios),
                static_cast<long long>(handCalls), o.pairs);
    std::fflush(stdout);
  }
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      if (option == "--calls") {
        o.calls = std::stoll(value);
      } else if (option == "--pairs") {
        o.pairs = std::stoi(value);
      } else if (option == "--store" && (value == "sqlite" || value == "postgres" || value == "both")) {
        o.sqlite = value != "postgres";
        o.postgres = value != "sqlite";
      } else if (option == "--dir") {
        o.dir = value;
      } else if (option == "--pg-uri") {
        o.pgUri = value;
      } else {
        return std::nullopt;
      }
    } catch (const std::logic_error&) {
      return std::nullopt;
    }
  }
  if (o.calls < 1 || o.pairs < 1) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> o = Parse(argc, argv);
  if (!o) {
    std::cerr << "usage: centrala-report-bench [--calls N] [--pairs P] [--store sqlite|postgres|both] [--dir DIR] "
                 "[--pg-uri URI] [--keep]\n";
    return 2;
  }
  try {
    const fs::path root = o->dir.empty() ? throughput::MakeRoot("", "centrala-report-bench") : fs::path(o->dir);
    fs::create_directories(root);
    const std::string schema = "report_bench_" + std::to_string(o->calls);
    if (o->sqlite) {
      const fs::path file = root / ("calls-" + std::to_string(o->calls) + ".db");
      {
        SqliteBench bench(file);
        Measure(bench, *o);
      }
      if (!o->keep) {
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
      }
    }
    if (o->postgres) {
      std::unique_ptr<pgbench::Server> server;
      std::string uri = o->pgUri;
      if (uri.empty()) {
        server = std::make_unique<pgbench::Server>(root / "pg");
        uri = server->Uri("centrala");
      }
      {
        PostgresBench bench(uri, schema);
        Measure(bench, *o);
      }
      if (!o->keep && server == nullptr) pgbench::Connection(uri).Exec("DROP SCHEMA " + schema + " CASCADE");
    }
    if (o->dir.empty() && !o->keep) fs::remove_all(root);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "centrala-report-bench: " << e.what() << "\n";
    return 1;
  }
}
