// What the store's one logic (store_sql.cpp) needs of a database, and all that a dialect's backend
// gives: a connection that prepares, binds, steps and reads statements, executes the few without
// values (BEGIN, COMMIT), keeps the schema's version, and names the places where its SQL differs.
// Every statement of the store is written once, its values numbered $1, $2, ...; a backend whose
// dialect numbers them otherwise rewrites the numbers, and nothing else. A backend holds none of
// the store's logic: which statements run, in which transaction, and what their rows mean are the
// logic's alone.
#ifndef CENTRALA_APP_STORE_STORE_DIALECT_H
#define CENTRALA_APP_STORE_STORE_DIALECT_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/store.h"
#include "store/store_groups.h"
#include "store/store_migrations.h"

namespace store {

// What a step of a statement came to.
enum class Step {
  kRow,          // a row to read
  kDone,         // no more rows; outside a transaction the statement's work is committed
  kOriginTaken,  // an insert met the unique index calls_origin: a call of that origin is there, nothing written
  kFailed,       // the statement failed: Why says why, and every later step fails the same
};

// One statement with its values. Values are bound before the first step; texts are copied.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void Bind(int index, std::string_view text) = 0;  // index from 1, as the SQL's $n
  virtual void Bind(int index, std::int64_t value) = 0;
  virtual void BindNull(int index) = 0;
  // The first step runs the statement; each later one moves to its next row.
  virtual Step Next() = 0;
  // The current row's columns, from 0. Text stops at a NUL inside the value; WholeText keeps the
  // value at its stored length. A NULL reads as the empty text and 0.
  virtual std::string Text(int column) const = 0;
  virtual std::string WholeText(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  // The rows that the statement, once done, inserted, changed or deleted.
  virtual std::int64_t Changes() const = 0;
  // The database's words for the failed step, on one line.
  virtual std::string Why() const = 0;
};

// The texts in which the dialects' SQL differs; each a fixed text, never from outside.
struct Phrases {
  const char* onExistingOrigin;  // after the insert of a call: what it does with a row of the same origin
  const char* beginToTake;       // begins the transaction in which a due request is taken
  const char* holdDueRow;        // after the SELECT of the due request: keeps other hosts off it until COMMIT
  const char* bytewise;          // after a text in ORDER BY: order it by its bytes
  const char* const* migrations;      // the scripts of store_migrations.h, kSchemaVersion of them
  const TimeSql* times;               // how the calls' times are read as texts
  // The indexes built after the migrations' commit (none where the migrations build them all), the
  // statement that reads one's state (one row, 1 when it is ready and 0 when a build left it
  // unfinished; none when it is missing; its name $1), and the one that, in a transaction, takes the
  // lock a build holds, failing at once while another session builds.
  std::span<const LaterIndex> laterIndexes;
  const char* indexReady;
  const char* holdIndexBuilds;
};

// A connection to one database. Every member that can fail says why in its Failure (exit code 74)
// or its statement's Why, in the database's words; none throws.
class Dialect {
 public:
  virtual ~Dialect() = default;

  virtual const Phrases& Sql() const = 0;
  // Whether there is a connection to work on now, asked first by every operation: a backend that
  // can lose its connection connects again here, or fails at once while it waits to.
  virtual app::Outcome Ready() = 0;
  // A statement for one use. Preparing it may fail; its first step says so.
  virtual std::unique_ptr<Statement> Prepare(const char* sql) = 0;
  // The statement named name, kept for the connection's life, its values cleared: for the statement
  // that runs for every call. A backend may prepare it once (and again after a reconnect), or send
  // it whole every time where a prepared statement would not last (a pooler's server connections).
  virtual Statement& Kept(const char* name, const std::string& sql) = 0;
  // A statement without values and without rows (BEGIN, COMMIT).
  virtual app::Outcome Execute(const char* sql) = 0;
  // Ends the transaction that failed half-way, if one is open; what failed was already told.
  virtual void Rollback() = 0;
  // A statement that must run alone, outside any transaction and without the transaction's
  // settings, and may take as long as a migration (an index built beside the collectors' writes).
  virtual app::Outcome ExecuteAlone(const char* sql) = 0;

  // The schema's version: read without a lock or a write (0 for a database without tables yet).
  virtual app::Result<std::int64_t> SchemaVersion() = 0;
  // Begins the transaction of a migration under the write lock that every host takes to migrate,
  // so hosts starting at once migrate one after another.
  virtual app::Outcome BeginMigration() = 0;
  // Runs one migration's script (several statements, no values) in that transaction.
  virtual app::Outcome RunScript(const char* sql) = 0;
  // Writes version as the schema's, in that transaction.
  virtual app::Outcome WriteSchemaVersion(std::int64_t version) = 0;
  // Writes the schema's version as it is and commits it: one small write that fails as a call's
  // insert would on a locked, full, read-only or lost database.
  virtual app::Outcome RewriteSchemaVersion() = 0;
};

// The store over a connection: brings its schema up to date, then answers every operation through
// it. A failure's message begins with name ("database PATH"); its exit code is 65 for a schema
// newer than this centrala's, else 74.
app::Result<std::unique_ptr<Database>> StoreOver(std::unique_ptr<Dialect> dialect, const std::string& name);

}  // namespace store

#endif
