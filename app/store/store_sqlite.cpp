#include "store/store_sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/log.h"
#include "store/store_groups.h"
#include "store/store_migrations.h"
#include "store/store_request_form.h"

namespace store {
namespace {

// One prepared statement, finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  Statement& Bind(int index, const std::string& text) {
    if (ok()) rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok() ? sqlite3_step(stmt_) : rc_; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }
  // The text at its stored length, a NUL inside it kept, where Text stops at the first.
  std::string WholeText(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

app::Result<std::unique_ptr<Database>> SqliteDatabase::Open(const std::string& path, OpenMode mode,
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
                    (mode == OpenMode::kCreate ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = "database " + path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close(raw);
    return app::Failure::Io(std::move(why));
  }
  std::unique_ptr<SqliteDatabase> db(new SqliteDatabase(raw));
  sqlite3_busy_timeout(raw, busyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // Switching a file to WAL needs it alone for a moment. While another connection opens it too, the
  // switch answers "locked" at once, without waiting the busy timeout (SQLite will not wait while
  // this connection holds its read lock), so it is tried again until the busy timeout is over.
  std::string journal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  for (;;) {
    Statement wal(raw, "PRAGMA journal_mode=WAL");
    const int rc = wal.Step();
    if (rc == SQLITE_ROW) journal = wal.Text(0);
    if (rc == SQLITE_ROW || (rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (journal != "wal") {
    return app::Failure::Io("database " + path + ": cannot switch to WAL (" +
                            (journal.empty() ? sqlite3_errmsg(raw) : journal) + ")");
  }
  if (!db->Exec("PRAGMA synchronous=FULL") || !db->Migrate()) {
    std::string why = "database " + path + ": " + db->lastError_;
    return db->newerSchema_ ? app::Failure::Data(std::move(why)) : app::Failure::Io(std::move(why));
  }
  return std::unique_ptr<Database>(std::move(db));
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_finalize(insertCall_);
  sqlite3_close(db_);
}

bool SqliteDatabase::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  lastError_ = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool SqliteDatabase::Migrate() {
  // Reading the version needs no write lock, so a database another connection is writing opens.
  std::int64_t version = -1;
  {
    Statement read(db_, "PRAGMA user_version");
    if (read.Step() == SQLITE_ROW) version = read.Int(0);
  }
  if (version < 0) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  if (version > kSchemaVersion) {
    newerSchema_ = true;
    lastError_ = "the database's schema is version " + std::to_string(version) + ", newer than this centrala's " +
                 std::to_string(kSchemaVersion) + "; use the centrala that made it";
    return false;
  }
  if (version == kSchemaVersion) return true;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  // Another host may have migrated while this one waited for the lock: read the version again.
  {
    Statement read(db_, "PRAGMA user_version");
    if (read.Step() == SQLITE_ROW) version = read.Int(0);
  }
  bool ok = true;
  for (auto step = version; ok && step < kSchemaVersion; ++step) ok = Exec(kSqliteMigrations[step]);
  if (!ok || !Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return false;
  }
  return true;
}

Stored SqliteDatabase::StoreCall(const CallRow& call, const std::string& origin) {
  // One statement in autocommit: when it is done, the row is committed; when it fails, nothing is.
  // A row of the same origin is left as it is, and no row is added.
  if (insertCall_ == nullptr &&
      sqlite3_prepare_v3(db_,
                         "INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, received_at, "
                         "origin, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (origin) DO NOTHING",
                         -1, SQLITE_PREPARE_PERSISTENT, &insertCall_, nullptr) != SQLITE_OK) {
    lastError_ = sqlite3_errmsg(db_);
    sqlite3_finalize(insertCall_);
    insertCall_ = nullptr;
    return Stored::kFailed;
  }
  sqlite3_stmt* insert = insertCall_;
  const auto text = [&](int index, const std::string& value) {
    sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  };
  text(1, call.start);
  sqlite3_bind_int64(insert, 2, call.durationSeconds);
  text(3, call.extension);
  text(4, call.dialledNumber);
  sqlite3_bind_int64(insert, 5, call.pulses);
  text(6, call.receivedAt);
  if (origin.empty()) {
    sqlite3_bind_null(insert, 7);
  } else {
    text(7, origin);
  }
  text(8, call.site);
  const int rc = sqlite3_step(insert);
  if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
  const bool added = rc == SQLITE_DONE && sqlite3_changes(db_) == 1;
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);  // the bound texts belong to the caller
  if (rc != SQLITE_DONE) return Stored::kFailed;
  return added ? Stored::kStored : Stored::kAlreadyStored;
}

std::optional<bool> SqliteDatabase::HasOrigin(const std::string& origin) {
  Statement select(db_, "SELECT 1 FROM calls WHERE origin = ?1");
  select.Bind(1, origin);
  const int rc = select.Step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  lastError_ = sqlite3_errmsg(db_);
  return std::nullopt;
}

// Under the write lock, so a migration between the read and the write cannot be undone.
bool SqliteDatabase::Probe() {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  int version = 0;
  {
    Statement read(db_, "PRAGMA user_version");
    if (read.Step() == SQLITE_ROW) version = read.Int(0);
  }
  if (!Exec(("PRAGMA user_version=" + std::to_string(version)).c_str()) || !Exec("COMMIT")) {
    const std::string error = lastError_;
    Exec("ROLLBACK");
    lastError_ = error;
    return false;
  }
  return true;
}

std::int64_t SqliteDatabase::AddRequest(const std::string& site, const std::string& commandCode,
                                        const std::string& directoryNumber, const std::string& category) {
  if (const RequestField field = MalformedField(commandCode, directoryNumber, category);
      field != RequestField::kNone) {
    lastError_ = "request refused: " + DescribeMalformed(field);
    return 0;
  }
  const std::string now = logging::LocalTimestampNow();
  Statement insert(db_,
                   "INSERT INTO requests (command_code, directory_number, category, state, attempts, created_at, "
                   "updated_at, site) VALUES (?1, ?2, ?3, 'queued', 0, ?4, ?4, ?5)");
  insert.Bind(1, commandCode).Bind(2, directoryNumber).Bind(3, category).Bind(4, now).Bind(5, site);
  if (insert.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return 0;
  }
  return sqlite3_last_insert_rowid(db_);
}

Fetched SqliteDatabase::FetchDue(const std::string& site, RequestRow& request) {
  if (!Exec("BEGIN IMMEDIATE")) return Fetched::kError;
  Fetched result = Fetched::kError;
  {
    Statement select(db_,
                     "SELECT id, command_code, directory_number, category, attempts, created_at FROM requests "
                     "WHERE site = ?1 AND state IN ('queued', 'retry') ORDER BY id LIMIT 1");
    select.Bind(1, site);
    const int rc = select.Step();
    if (rc == SQLITE_DONE) {
      result = Fetched::kNone;
    } else if (rc == SQLITE_ROW) {
      request.id = select.Int(0);
      request.commandCode = select.WholeText(1);
      request.directoryNumber = select.WholeText(2);
      request.category = select.WholeText(3);
      request.attempts = static_cast<std::int32_t>(select.Int(4));
      request.createdAt = select.Text(5);
      request.site = site;
      const std::string now = logging::LocalTimestampNow();
      request.updatedAt = now;
      const bool malformed =
          MalformedField(request.commandCode, request.directoryNumber, request.category) != RequestField::kNone;
      if (malformed) {
        request.state = kFinished;
        request.status = kStatusMalformed;
        Statement finish(db_,
                         "UPDATE requests SET state = 'finished', status = ?3, finished_at = ?2, updated_at = ?2 "
                         "WHERE id = ?1");
        finish.Bind(1, request.id).Bind(2, now).Bind(3, std::string(kStatusMalformed));
        if (finish.Step() == SQLITE_DONE) result = Fetched::kMalformed;
      } else {
        request.state = kActive;
        request.status.clear();
        Statement mark(db_, "UPDATE requests SET state = 'active', handed_out_at = ?2, updated_at = ?2 WHERE id = ?1");
        mark.Bind(1, request.id).Bind(2, now);
        if (mark.Step() == SQLITE_DONE) result = Fetched::kRequest;
      }
    }
    if (result == Fetched::kError) lastError_ = sqlite3_errmsg(db_);
  }
  if (result == Fetched::kError || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return Fetched::kError;
  }
  return result;
}

bool SqliteDatabase::MarkRetry(std::int64_t id, std::int32_t attempts) {
  Statement update(db_, "UPDATE requests SET state = 'retry', attempts = ?2, updated_at = ?3 WHERE id = ?1");
  update.Bind(1, id).Bind(2, static_cast<std::int64_t>(attempts)).Bind(3, logging::LocalTimestampNow());
  if (update.Step() == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) {
  Statement update(db_, "UPDATE requests SET status = ?2, attempts = ?3, updated_at = ?4 WHERE id = ?1");
  update.Bind(1, id).Bind(2, status).Bind(3, static_cast<std::int64_t>(attempts)).Bind(4, logging::LocalTimestampNow());
  if (update.Step() == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::Finish(std::int64_t id, std::int32_t attempts) {
  Statement update(db_,
                   "UPDATE requests SET state = 'finished', status = COALESCE(status, 'ok'), attempts = ?2, "
                   "finished_at = ?3, updated_at = ?3 WHERE id = ?1");
  update.Bind(1, id).Bind(2, static_cast<std::int64_t>(attempts)).Bind(3, logging::LocalTimestampNow());
  if (update.Step() == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

int SqliteDatabase::ReclaimActive(const std::string& site) {
  Statement update(db_, "UPDATE requests SET state = 'queued', updated_at = ?1 WHERE site = ?2 AND state = 'active'");
  update.Bind(1, logging::LocalTimestampNow()).Bind(2, site);
  if (update.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return -1;
  }
  return sqlite3_changes(db_);
}

bool SqliteDatabase::Calls(const std::string& site, std::vector<CallRow>& rows) {
  Statement select(db_,
                   "SELECT start, duration_seconds, extension, dialled_number, pulses, received_at, site FROM calls "
                   "WHERE ?1 = '' OR site = ?1 ORDER BY id");
  select.Bind(1, site);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.push_back({select.Text(0), select.Int(1), select.Text(2), select.Text(3),
                    static_cast<std::int32_t>(select.Int(4)), select.Text(5), select.Text(6)});
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::Requests(const std::string& site, std::vector<RequestRow>& rows) {
  Statement select(db_,
                   "SELECT id, command_code, directory_number, category, state, status, attempts, created_at, "
                   "updated_at, site FROM requests WHERE ?1 = '' OR site = ?1 ORDER BY id");
  select.Bind(1, site);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.push_back({select.Int(0), select.Text(1), select.Text(2), select.Text(3), select.Text(4), select.Text(5),
                    static_cast<std::int32_t>(select.Int(6)), select.Text(7), select.Text(8), select.Text(9)});
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::CallCount(const std::string& site, std::int64_t& count) {
  Statement select(db_, "SELECT COUNT(*) FROM calls WHERE ?1 = '' OR site = ?1");
  select.Bind(1, site);
  if (select.Step() != SQLITE_ROW) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  count = select.Int(0);
  return true;
}

bool SqliteDatabase::LastCall(const std::string& site, std::optional<CallRow>& row) {
  Statement select(db_,
                   "SELECT start, duration_seconds, extension, dialled_number, pulses, received_at, site FROM calls "
                   "WHERE ?1 = '' OR site = ?1 ORDER BY id DESC LIMIT 1");
  select.Bind(1, site);
  const int rc = select.Step();
  if (rc == SQLITE_ROW) {
    row = CallRow{select.Text(0), select.Int(1), select.Text(2), select.Text(3),
                  static_cast<std::int32_t>(select.Int(4)), select.Text(5), select.Text(6)};
    return true;
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) {
  Statement select(db_, "SELECT state, COUNT(*) FROM requests WHERE ?1 = '' OR site = ?1 GROUP BY state");
  select.Bind(1, site);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) counts[select.Text(0)] = select.Int(1);
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

// The filter's conditions on calls c, its values bound as ?1 to ?5. A prefix is compared with
// substr, so "%" and "_" in it are plain characters.
constexpr const char* kCallFilterSql =
    "(?1 = '' OR c.site = ?1) AND (?2 = '' OR c.start >= ?2) AND (?3 = '' OR c.start <= ?3) AND "
    "(?4 = '' OR c.extension = ?4) AND (?5 = '' OR substr(c.dialled_number, 1, length(?5)) = ?5)";

bool SqliteDatabase::FindCalls(const CallFilter& filter, std::vector<ListedCall>& rows) {
  const std::string sql =
      std::string("SELECT c.start, c.duration_seconds, c.extension, c.dialled_number, c.pulses, c.received_at, "
                  "c.site, coalesce(e.name, '') FROM ") +
      kCallsWithNamesSql + " WHERE " + kCallFilterSql + " ORDER BY c.start, c.id LIMIT ?6";
  Statement select(db_, sql.c_str());
  select.Bind(1, filter.site).Bind(2, filter.from).Bind(3, filter.to).Bind(4, filter.extension);
  select.Bind(5, filter.numberPrefix).Bind(6, filter.limit > 0 ? filter.limit : std::int64_t{-1});  // -1: no limit
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.push_back({{select.Text(0), select.Int(1), select.Text(2), select.Text(3),
                     static_cast<std::int32_t>(select.Int(4)), select.Text(5), select.Text(6)},
                    select.Text(7)});
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::CallsStoredAfter(const CallFilter& filter, std::int64_t afterId, std::vector<ListedCall>& rows,
                                      std::int64_t& lastId) {
  const std::string sql =
      std::string("SELECT c.start, c.duration_seconds, c.extension, c.dialled_number, c.pulses, c.received_at, "
                  "c.site, coalesce(e.name, ''), c.id FROM ") +
      kCallsWithNamesSql + " WHERE " + kCallFilterSql + " AND c.id > ?7 ORDER BY c.id LIMIT ?6";
  Statement select(db_, sql.c_str());
  select.Bind(1, filter.site).Bind(2, filter.from).Bind(3, filter.to).Bind(4, filter.extension);
  select.Bind(5, filter.numberPrefix).Bind(6, filter.limit > 0 ? filter.limit : std::int64_t{-1}).Bind(7, afterId);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.push_back({{select.Text(0), select.Int(1), select.Text(2), select.Text(3),
                     static_cast<std::int32_t>(select.Int(4)), select.Text(5), select.Text(6)},
                    select.Text(7)});
    lastId = select.Int(8);
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::CallTotals(const CallFilter& filter, GroupBy by, std::vector<CallGroup>& groups) {
  const GroupSql& group = GroupSqlOf(by);
  const std::string sql = std::string("SELECT ") + group.key + ", " + group.site + ", " + group.name +
                          ", count(*), sum(c.duration_seconds), sum(c.pulses) FROM " + kCallsWithNamesSql +
                          " WHERE " + kCallFilterSql +
                          " GROUP BY " + group.groupBy + " ORDER BY " + group.groupBy;
  Statement select(db_, sql.c_str());
  select.Bind(1, filter.site).Bind(2, filter.from).Bind(3, filter.to).Bind(4, filter.extension);
  select.Bind(5, filter.numberPrefix);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) {
    groups.push_back({select.Text(0), select.Text(1), select.Int(3), select.Int(4), select.Int(5), select.Text(2)});
  }
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDatabase::SetExtensionName(const std::string& site, const std::string& extension,
                                      const std::string& name) {
  Statement upsert(db_,
                   "INSERT INTO extensions (site, extension, name) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (site, extension) DO UPDATE SET name = excluded.name");
  upsert.Bind(1, site).Bind(2, extension).Bind(3, name);
  if (upsert.Step() == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

std::optional<bool> SqliteDatabase::RemoveExtensionName(const std::string& site, const std::string& extension) {
  Statement remove(db_, "DELETE FROM extensions WHERE site = ?1 AND extension = ?2");
  remove.Bind(1, site).Bind(2, extension);
  if (remove.Step() == SQLITE_DONE) return sqlite3_changes(db_) > 0;
  lastError_ = sqlite3_errmsg(db_);
  return std::nullopt;
}

bool SqliteDatabase::ExtensionNames(const std::string& site, std::vector<ExtensionName>& names) {
  Statement select(db_, "SELECT site, extension, name FROM extensions WHERE site = ?1 ORDER BY extension");
  select.Bind(1, site);
  int rc = 0;
  while ((rc = select.Step()) == SQLITE_ROW) names.push_back({select.Text(0), select.Text(1), select.Text(2)});
  if (rc == SQLITE_DONE) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

}  // namespace store
