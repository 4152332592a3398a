#include "store/store_sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "store/store_dialect.h"
#include "store/store_migrations.h"

namespace store {
namespace {

// A row of the same origin stays as it is and no row is added: the statement is done, with no change.
constexpr Phrases kSqlite = {
    .onExistingOrigin = " ON CONFLICT (origin) DO NOTHING",
    .beginToTake = "BEGIN IMMEDIATE",  // the write lock: no other host reads the due request meanwhile
    .holdDueRow = "",
    .bytewise = "",  // SQLite compares texts by their bytes
    .migrations = kSqliteMigrations,
    .times = &kSqliteTimes,
    .laterIndexes = {},  // step 7 builds them: a file has one writer at a time anyway
    .indexReady = nullptr,
    .holdIndexBuilds = nullptr,
};

// SQLite numbers its values ?1, ?2, ...: the store's $n become ?n.
std::string Numbered(const char* sql) {
  std::string text = sql;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '$' && text[i + 1] >= '0' && text[i + 1] <= '9') text[i] = '?';
  }
  return text;
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, const char* sql, unsigned flags) : db_(db) {
    rc_ = sqlite3_prepare_v3(db, Numbered(sql).c_str(), -1, flags, &stmt_, nullptr);
    if (rc_ != SQLITE_OK) why_ = sqlite3_errmsg(db);
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void Bind(int index, std::string_view text) override {
    if (rc_ == SQLITE_OK) {
      Bound(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
  }
  void Bind(int index, std::int64_t value) override {
    if (rc_ == SQLITE_OK) Bound(sqlite3_bind_int64(stmt_, index, value));
  }
  void BindNull(int index) override {
    if (rc_ == SQLITE_OK) Bound(sqlite3_bind_null(stmt_, index));
  }
  Step Next() override {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return Step::kFailed;
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_ROW) return Step::kRow;
    if (rc_ != SQLITE_DONE) why_ = sqlite3_errmsg(db_);
    // Ended, well or not: its locks go now, not at its next use.
    sqlite3_reset(stmt_);
    return rc_ == SQLITE_DONE ? Step::kDone : Step::kFailed;
  }
  std::string Text(int column) const override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }
  std::string WholeText(int column) const override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::int64_t Changes() const override { return sqlite3_changes64(db_); }
  std::string Why() const override { return why_; }

  bool Prepared() const { return stmt_ != nullptr; }
  // The result code of the last step (extended), or of the failed prepare or bind before it.
  int Code() const { return rc_; }
  // Ready for another use: reset, its values cleared (the texts bound before freed).
  void Clear() {
    if (stmt_ == nullptr) return;  // its failed prepare stays its answer
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    rc_ = SQLITE_OK;
  }

 private:
  void Bound(int rc) {
    rc_ = rc;
    if (rc != SQLITE_OK) why_ = sqlite3_errmsg(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;  // of the last call: SQLITE_OK before the first step, else SQLITE_ROW to go on
  std::string why_;
};

class SqliteDialect final : public Dialect {
 public:
  explicit SqliteDialect(sqlite3* db) : db_(db) {}
  ~SqliteDialect() override {
    kept_.clear();  // every statement before the connection
    sqlite3_close(db_);
  }

  const Phrases& Sql() const override { return kSqlite; }
  app::Outcome Ready() override { return std::nullopt; }  // a file's connection is never lost
  std::unique_ptr<Statement> Prepare(const char* sql) override {
    return std::make_unique<SqliteStatement>(db_, sql, 0);
  }
  Statement& Kept(const char* name, const std::string& sql) override {
    auto found = kept_.find(std::string_view(name));  // a lookup that makes no string
    if (found == kept_.end()) found = kept_.emplace(name, nullptr).first;
    auto& kept = found->second;
    // A statement that failed to prepare is prepared again at its next use.
    if (kept == nullptr || !kept->Prepared()) {
      kept = std::make_unique<SqliteStatement>(db_, sql.c_str(), SQLITE_PREPARE_PERSISTENT);
    }
    kept->Clear();
    return *kept;
  }
  app::Outcome Execute(const char* sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    app::Failure failure = app::Failure::Io(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return failure;
  }
  void Rollback() override {
    if (sqlite3_get_autocommit(db_) == 0) Execute("ROLLBACK");
  }
  app::Outcome ExecuteAlone(const char* sql) override { return Execute(sql); }

  app::Result<std::int64_t> SchemaVersion() override {
    SqliteStatement read(db_, "PRAGMA user_version", 0);
    if (read.Next() != Step::kRow) return app::Failure::Io(read.Why());
    return read.Int(0);
  }
  app::Outcome BeginMigration() override { return Execute("BEGIN IMMEDIATE"); }
  app::Outcome RunScript(const char* sql) override { return Execute(sql); }
  app::Outcome WriteSchemaVersion(std::int64_t version) override {
    return Execute(("PRAGMA user_version=" + std::to_string(version)).c_str());
  }
  // Under the write lock, so a migration between the read and the write cannot be undone.
  app::Outcome RewriteSchemaVersion() override {
    app::Outcome failed = Execute("BEGIN IMMEDIATE");
    if (failed) return failed;
    app::Result<std::int64_t> version = SchemaVersion();
    if (!version) failed = version.failure();
    if (!failed) failed = WriteSchemaVersion(*version);
    if (!failed) failed = Execute("COMMIT");
    if (failed) Rollback();
    return failed;
  }

 private:
  sqlite3* db_;
  std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> kept_;  // by name
};

}  // namespace

app::Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path, Database::OpenMode mode,
                                                  int busyTimeoutMs) {
  sqlite3* raw = nullptr;
  // A path is a path: without SQLITE_OPEN_URI, and since Debian's SQLite reads a name that begins
  // "file:" as a URI all the same (SQLITE_USE_URI=1), such a name is given as "./file:...", so
  // that no "?nolock=1" or "?immutable=1" can switch its locking off. A symbolic link is refused.
  // The directories on the way are the operator's (a systemd dynamic user's state directory is a
  // link into /var/lib/private), so they are resolved first: only the file itself may not be a link.
  std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  {
    const std::filesystem::path given(name);
    std::error_code error;
    const std::filesystem::path directory =
        std::filesystem::canonical(given.has_parent_path() ? given.parent_path() : ".", error);
    if (!error) name = (directory / given.filename()).string();
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW |
                    (mode == Database::OpenMode::kCreate ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = "database " + path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close(raw);
    return app::Failure::Io(std::move(why));
  }
  auto dialect = std::make_unique<SqliteDialect>(raw);
  sqlite3_busy_timeout(raw, busyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // Switching a file to WAL needs it alone for a moment. While another connection opens it too, the
  // switch answers "locked" at once, without waiting the busy timeout (SQLite will not wait while
  // this connection holds its read lock), so it is tried again until the busy timeout is over.
  std::string journal;
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  for (;;) {
    SqliteStatement wal(raw, "PRAGMA journal_mode=WAL", 0);
    const Step step = wal.Next();
    if (step == Step::kRow) journal = wal.Text(0);
    why = wal.Why().empty() ? sqlite3_errmsg(raw) : wal.Why();
    if (step == Step::kRow || (wal.Code() & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (journal != "wal") {
    return app::Failure::Io("database " + path + ": cannot switch to WAL (" + (journal.empty() ? why : journal) + ")");
  }
  if (app::Outcome failed = dialect->Execute("PRAGMA synchronous=FULL")) {
    return app::Failure::Io("database " + path + ": " + failed->message);
  }
  return StoreOver(std::move(dialect), "database " + path);
}

}  // namespace store
