#include "store/store_postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/small_file.h"
#include "store/store_groups.h"
#include "store/store_migrations.h"
#include "store/store_request_form.h"

namespace store {
namespace {

constexpr const char* kConnectTimeoutSeconds = "5";
constexpr int kStatementSlackMs = 5000;          // statement_timeout is the lock wait and this
constexpr const char* kTcpUserTimeoutMs = "10000";
constexpr int kAnswerSlackMs = 2000;             // past statement_timeout, a server that does not answer is lost
constexpr std::int64_t kFirstBackoffMs = 500;
constexpr std::int64_t kLastBackoffMs = 30000;
constexpr std::size_t kMaxPasswordBytes = 4096;  // the credential dbpassword; no password is longer
// A migration may wait for another host's and may rebuild an index of a big table.
constexpr const char* kMigrationLockTimeoutMs = "60000";
constexpr const char* kMigrationStatementTimeoutMs = "600000";
constexpr int kMigrationWaitMs = 600000 + kAnswerSlackMs;
// The advisory lock that every centrala takes to migrate; any number of ours, the same in all.
constexpr const char* kMigrationLockSql = "SELECT pg_advisory_xact_lock(4322081920175362903)";
constexpr const char* kInsertCallName = "centrala_store_call";
constexpr const char* kInsertCall =
    "INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, received_at, origin, site) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
// The unique index of the origins (migration 2): a row of the same origin is stored already.
constexpr const char* kOriginIndex = "calls_origin";
constexpr const char* kCallColumns = "start, duration_seconds, extension, dialled_number, pulses, received_at, site";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libpq's message on one line: its lines joined with "; ", no trailing newline.
std::string OneLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string joined;
  bool lineStart = false;
  for (char c : text) {
    if (c == '\n') {
      joined += "; ";
      lineStart = true;
    } else if (!lineStart || (c != ' ' && c != '\t')) {
      joined += c;
      lineStart = false;
    }
  }
  return joined.empty() ? "unknown error" : joined;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the URI holds a password: after "user:" in front of "@", or as the parameter password.
// Looked at in the text itself, before libpq parses it, so that no message of libpq's can quote one.
// Read as libpq reads a URI: the user part ends at "@" and never crosses "/"; keys may be
// percent-encoded.
bool HoldsPassword(std::string_view uri) {
  std::string_view rest = uri.substr(uri.find("://") + 3);
  const std::size_t end = rest.find_first_of("@/");
  if (end != std::string_view::npos && rest[end] == '@' && rest.substr(0, end).find(':') != std::string_view::npos) {
    return true;
  }
  const std::size_t query = rest.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    std::string key;
    for (std::size_t i = 0; i < param.size() && param[i] != '='; ++i) {
      if (param[i] == '%' && i + 2 < param.size() && HexDigit(param[i + 1]) >= 0 && HexDigit(param[i + 2]) >= 0) {
        key += static_cast<char>(HexDigit(param[i + 1]) * 16 + HexDigit(param[i + 2]));
        i += 2;
      } else {
        key += param[i];
      }
    }
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == "password") return true;
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return false;
}

// The systemd credential dbpassword, when $CREDENTIALS_DIRECTORY holds one, less one trailing
// newline; empty when there is none. Read as a small file of settings (small_file.h): a FIFO there
// would hold the start for ever.
app::Result<std::string> CredentialPassword() {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  if (dir == nullptr || *dir == '\0') return std::string();
  const std::string name = std::string(dir) + "/dbpassword";
  smallfile::Contents contents = smallfile::Read(name, kMaxPasswordBytes);
  switch (contents.found) {
    case smallfile::Found::kMissing:
      return std::string();
    case smallfile::Found::kNotRegular:
    case smallfile::Found::kTooLarge:
      return app::Failure::Config("database: credential " + name + ": " + contents.why);
    case smallfile::Found::kUnreadable:
      return app::Failure::Io("database: credential " + name + ": " + contents.why);
    case smallfile::Found::kRead:
      break;
  }
  std::string password = std::move(contents.text);
  if (!password.empty() && password.back() == '\n') password.pop_back();
  return password;
}

void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

void IgnoreNotice(void*, const char*) {}  // "already exists, skipping" and the like: not for the log

std::int64_t Int(const PGresult* result, int row, int column) {
  return std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
}

std::string Text(const PGresult* result, int row, int column) { return PQgetvalue(result, row, column); }

// The value at its length as the server sent it, not up to a first NUL.
std::string WholeText(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

CallRow CallAt(const PGresult* result, int row) {
  return {Text(result, row, 0), Int(result, row, 1), Text(result, row, 2), Text(result, row, 3),
          static_cast<std::int32_t>(Int(result, row, 4)), Text(result, row, 5), Text(result, row, 6)};
}

}  // namespace

void PostgresDatabase::ResultClear::operator()(PGresult* result) const { PQclear(result); }

app::Result<std::unique_ptr<Database>> PostgresDatabase::Open(const std::string& uri, OpenMode, int busyTimeoutMs,
                                                             const std::string& site) {
  if (HoldsPassword(uri)) {
    return app::Failure::Usage(
        "database: the URI holds a password, which would show in the process list and the log; leave it out and "
        "put the password in the password file (~/.pgpass or PGPASSFILE) or the systemd credential dbpassword");
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parseError);
  if (options == nullptr) {
    std::string why = parseError != nullptr ? OneLine(parseError) : "out of memory";
    PQfreemem(parseError);
    return app::Failure::Usage("database " + uri + ": not a valid connection URI: " + why);
  }
  PQconninfoFree(options);
  auto password = CredentialPassword();
  if (!password) return password.failure();
  std::unique_ptr<PostgresDatabase> db(new PostgresDatabase(uri, std::move(*password), busyTimeoutMs, site));
  if (app::Outcome failed = db->Connect()) return *failed;
  if (!db->Migrate()) {
    std::string why = "database " + uri + ": " + db->lastError_;
    return db->newerSchema_ ? app::Failure::Data(std::move(why)) : app::Failure::Io(std::move(why));
  }
  return std::unique_ptr<Database>(std::move(db));
}

PostgresDatabase::~PostgresDatabase() {
  PQfinish(conn_);
  Wipe(password_);
}

app::Outcome PostgresDatabase::Connect() {
  // Later keywords override earlier ones: the URI may set its own timeouts and keepalives, never the
  // password.
  std::vector<const char*> keywords = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                       "keepalives_count", "tcp_user_timeout", "application_name", "dbname"};
  std::vector<const char*> values = {kConnectTimeoutSeconds, "1", "5", "2", "3", kTcpUserTimeoutMs, "centrala",
                                     uri_.c_str()};
  if (!password_.empty()) {
    keywords.push_back("password");
    values.push_back(password_.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
  if (conn == nullptr) {
    lostBecause_ = "out of memory";
    return app::Failure::Io("database " + uri_ + ": out of memory");
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    lostBecause_ = OneLine(PQerrorMessage(conn));
    std::string why = "database " + uri_ + ": " + lostBecause_;
    // libpq says whether the server asked for a password; other refusals of who we are name
    // pg_hba.conf, the authentication or the role. A server that refused for another reason says
    // FATAL; anything else never reached a PostgreSQL server: refused, timed out, unknown host, no
    // socket, or something else listening. The server's words are matched in English: in another
    // language a refusal of who we are counts as another failure (74).
    const bool needed = PQconnectionNeedsPassword(conn) != 0;
    const bool used = PQconnectionUsedPassword(conn) != 0;
    PQfinish(conn);
    if (needed) {
      return app::Failure::NoPerm(why + " (the server wants a password: put it in the password file, ~/.pgpass or "
                                        "PGPASSFILE, or in the systemd credential dbpassword)");
    }
    if (used || lostBecause_.find("pg_hba.conf") != std::string::npos ||
        lostBecause_.find("authentication failed") != std::string::npos ||
        lostBecause_.find("role \"") != std::string::npos) {
      return app::Failure::NoPerm(std::move(why));
    }
    if (lostBecause_.find("FATAL") != std::string::npos) return app::Failure::Io(std::move(why));
    return app::Failure::Unavailable(std::move(why));
  }
  PQsetNoticeProcessor(conn, &IgnoreNotice, nullptr);
  if (PQserverVersion(conn) < 100000) {
    PQfinish(conn);
    lostBecause_ = "the server is older than PostgreSQL 10";
    return app::Failure::Unavailable("database " + uri_ + ": " + lostBecause_);
  }
  conn_ = conn;
  insertPrepared_ = false;
  // Every commit on the server's disk before it is answered, and no lock or statement waits long;
  // centrala.site is what the row-level policies of a shared server compare a row's site with.
  const std::string lockTimeout = std::to_string(std::max(busyTimeoutMs_, 1));
  const std::string statementTimeout = std::to_string(std::max(busyTimeoutMs_, 1) + kStatementSlackMs);
  answerWaitMs_ = std::max(busyTimeoutMs_, 1) + kStatementSlackMs + kAnswerSlackMs;
  if (!Query("SELECT set_config('synchronous_commit', 'on', false), set_config('lock_timeout', $1, false), "
             "set_config('statement_timeout', $2, false), set_config('centrala.site', $3, false)",
             {lockTimeout.c_str(), statementTimeout.c_str(), site_.c_str()}, PGRES_TUPLES_OK)) {
    lostBecause_ = lastError_;
    PQfinish(conn_);
    conn_ = nullptr;
    return app::Failure::Io("database " + uri_ + ": " + lostBecause_);
  }
  return std::nullopt;
}

bool PostgresDatabase::Ready() {
  if (conn_ != nullptr) return true;
  const std::int64_t now = NowMs();
  if (now < nextAttemptMs_) {
    lastError_ = "no connection to the server (next attempt in " + std::to_string(nextAttemptMs_ - now) +
                 " ms): " + lostBecause_;
    return false;
  }
  if (Connect()) {
    lastError_ = "no connection to the server: " + lostBecause_;
    const std::int64_t wait = std::clamp(backoffMs_, kFirstBackoffMs, kLastBackoffMs);
    nextAttemptMs_ = NowMs() + wait;
    backoffMs_ = std::min(wait * 2, kLastBackoffMs);
    return false;
  }
  backoffMs_ = kFirstBackoffMs;
  return true;
}

void PostgresDatabase::NoteFailure(const PGresult* result) {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  lastError_ = OneLine(*message != '\0' ? message : PQerrorMessage(conn_));
  const char* constraint = result != nullptr ? PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  failedOnOrigin_ = state != nullptr && std::string_view(state) == "23505" && constraint != nullptr &&
                    std::string_view(constraint) == kOriginIndex;
  // The server is gone, or the way to it: give the connection up; the next operation tries anew.
  if (PQstatus(conn_) != CONNECTION_OK) GiveUp(lastError_);
}

void PostgresDatabase::GiveUp(std::string why) {
  lostBecause_ = std::move(why);
  lastError_ = "lost the connection to the server: " + lostBecause_;
  PQfinish(conn_);
  conn_ = nullptr;
  insertPrepared_ = false;
  nextAttemptMs_ = 0;
  backoffMs_ = kFirstBackoffMs;
}

PostgresDatabase::Result PostgresDatabase::Await(bool sent, int want, int waitMs) {
  if (!sent) {
    NoteFailure(nullptr);
    return nullptr;
  }
  // The server's own statement_timeout ends a slow statement; this ends the wait for a server that
  // no longer answers at all, while its socket stays open.
  if (waitMs == 0) waitMs = answerWaitMs_;
  const std::int64_t deadline = NowMs() + waitMs;
  Result kept;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      const std::int64_t left = deadline - NowMs();
      pollfd socket{PQsocket(conn_), POLLIN, 0};
      const int ready = left > 0 ? ::poll(&socket, 1, static_cast<int>(left)) : 0;
      if (ready == 0) {
        GiveUp("no answer within " + std::to_string(waitMs) + " ms");
        return nullptr;
      }
      if (ready < 0 && errno != EINTR) {
        GiveUp(std::string("poll: ") + std::strerror(errno));
        return nullptr;
      }
      if (ready > 0 && PQconsumeInput(conn_) == 0) {
        GiveUp(OneLine(PQerrorMessage(conn_)));
        return nullptr;
      }
    }
    Result next(PQgetResult(conn_));
    if (next == nullptr) break;
    // The first failure is the one to report; otherwise the last result is the answer.
    if (kept == nullptr || PQresultStatus(kept.get()) == want) kept = std::move(next);
  }
  if (kept != nullptr && PQresultStatus(kept.get()) == want) return kept;
  NoteFailure(kept.get());
  return nullptr;
}

PostgresDatabase::Result PostgresDatabase::Query(const char* sql, std::initializer_list<const char*> params,
                                                 int want) {
  const std::vector<const char*> values(params);
  return Await(PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0) != 0,
               want);
}

bool PostgresDatabase::Command(const char* sql, std::initializer_list<const char*> params) {
  return Query(sql, params, PGRES_COMMAND_OK) != nullptr;
}

void PostgresDatabase::Abandon() {
  if (conn_ == nullptr || PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  const std::string why = lastError_;
  Await(PQsendQuery(conn_, "ROLLBACK") != 0, PGRES_COMMAND_OK);
  lastError_ = why;
}

std::optional<std::int64_t> PostgresDatabase::SchemaVersion() {
  Result exists = Query("SELECT to_regclass('schema_version') IS NOT NULL", {}, PGRES_TUPLES_OK);
  if (!exists) return std::nullopt;
  if (Text(exists.get(), 0, 0) != "t") return 0;
  Result version = Query("SELECT coalesce(max(version), 0) FROM schema_version", {}, PGRES_TUPLES_OK);
  if (!version) return std::nullopt;
  return Int(version.get(), 0, 0);
}

bool PostgresDatabase::Migrate() {
  // Reading the version takes no lock and writes nothing, so an up-to-date or a newer database is
  // left as it is.
  std::optional<std::int64_t> version = SchemaVersion();
  if (!version) return false;
  const auto refuseNewer = [&] {
    newerSchema_ = true;
    lastError_ = "the database's schema is version " + std::to_string(*version) + ", newer than this centrala's " +
                 std::to_string(kSchemaVersion) + "; use the centrala that made it";
    return false;
  };
  if (*version > kSchemaVersion) return refuseNewer();
  if (*version == kSchemaVersion) return true;
  if (!Command("BEGIN")) return false;
  // Another host may be migrating: wait for it under the lock, then read the version again.
  if (!Query("SELECT set_config('lock_timeout', $1, true), set_config('statement_timeout', $2, true)",
             {kMigrationLockTimeoutMs, kMigrationStatementTimeoutMs}, PGRES_TUPLES_OK) ||
      !Await(PQsendQuery(conn_, kMigrationLockSql) != 0, PGRES_TUPLES_OK, kMigrationWaitMs) ||
      !Command("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)") ||
      !(version = SchemaVersion())) {
    Abandon();
    return false;
  }
  if (*version > kSchemaVersion) {
    Abandon();
    return refuseNewer();
  }
  bool ok = true;
  for (auto step = *version; ok && step < kSchemaVersion; ++step) {
    // Several statements in one string: the simple protocol runs them all, in this transaction.
    ok = Await(PQsendQuery(conn_, kPostgresMigrations[step]) != 0, PGRES_COMMAND_OK, kMigrationWaitMs) != nullptr;
  }
  const std::string target = std::to_string(kSchemaVersion);
  if (!ok || !Command("DELETE FROM schema_version") ||
      !Command("INSERT INTO schema_version (version) VALUES ($1)", {target.c_str()}) || !Command("COMMIT")) {
    Abandon();
    return false;
  }
  return true;
}

Stored PostgresDatabase::StoreCall(const CallRow& call, const std::string& origin) {
  // One statement in autocommit: its result comes once the row is committed and on the server's
  // disk. A row of the same origin is left as it is, and no row is added.
  if (!Ready()) return Stored::kFailed;
  if (!insertPrepared_) {
    if (!Await(PQsendPrepare(conn_, kInsertCallName, kInsertCall, 8, nullptr) != 0, PGRES_COMMAND_OK)) {
      return Stored::kFailed;
    }
    insertPrepared_ = true;
  }
  const std::string duration = std::to_string(call.durationSeconds);
  const std::string pulses = std::to_string(call.pulses);
  const char* values[] = {call.start.c_str(),       duration.c_str(),        call.extension.c_str(),
                          call.dialledNumber.c_str(), pulses.c_str(),        call.receivedAt.c_str(),
                          origin.empty() ? nullptr : origin.c_str(), call.site.c_str()};
  // A plain insert, not ON CONFLICT DO NOTHING: the speculative insertion of the latter costs every
  // call about a twentieth of the server's time, for the few that a replay offers again. The
  // statement runs alone, so a unique violation ends nothing else.
  failedOnOrigin_ = false;
  Result result = Await(PQsendQueryPrepared(conn_, kInsertCallName, 8, values, nullptr, nullptr, 0) != 0,
                        PGRES_COMMAND_OK);
  if (!result && failedOnOrigin_) {
    lastError_.clear();
    return Stored::kAlreadyStored;
  }
  if (!result) return Stored::kFailed;
  return std::string_view(PQcmdTuples(result.get())) == "1" ? Stored::kStored : Stored::kAlreadyStored;
}

std::optional<bool> PostgresDatabase::HasOrigin(const std::string& origin) {
  if (!Ready()) return std::nullopt;
  Result result = Query("SELECT 1 FROM calls WHERE origin = $1", {origin.c_str()}, PGRES_TUPLES_OK);
  if (!result) return std::nullopt;
  return PQntuples(result.get()) > 0;
}

bool PostgresDatabase::Probe() {
  return Ready() && Command("UPDATE schema_version SET version = version");
}

std::int64_t PostgresDatabase::AddRequest(const std::string& site, const std::string& commandCode,
                                          const std::string& directoryNumber, const std::string& category) {
  if (const RequestField field = MalformedField(commandCode, directoryNumber, category);
      field != RequestField::kNone) {
    lastError_ = "request refused: " + DescribeMalformed(field);
    return 0;
  }
  if (!Ready()) return 0;
  const std::string now = logging::LocalTimestampNow();
  Result result = Query(
      "INSERT INTO requests (command_code, directory_number, category, state, attempts, created_at, updated_at, site) "
      "VALUES ($1, $2, $3, 'queued', 0, $4, $4, $5) RETURNING id",
      {commandCode.c_str(), directoryNumber.c_str(), category.c_str(), now.c_str(), site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return 0;
  return Int(result.get(), 0, 0);
}

Fetched PostgresDatabase::FetchDue(const std::string& site, RequestRow& request) {
  if (!Ready() || !Command("BEGIN")) return Fetched::kError;
  // The row stays locked until COMMIT; another host's SELECT skips it and takes the next one.
  Result select = Query(
      "SELECT id, command_code, directory_number, category, attempts, created_at FROM requests "
      "WHERE site = $1 AND state IN ('queued', 'retry') ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED",
      {site.c_str()}, PGRES_TUPLES_OK);
  if (!select) {
    Abandon();
    return Fetched::kError;
  }
  if (PQntuples(select.get()) == 0) {
    if (Command("COMMIT")) return Fetched::kNone;
    Abandon();
    return Fetched::kError;
  }
  RequestRow row;
  row.id = Int(select.get(), 0, 0);
  row.commandCode = WholeText(select.get(), 0, 1);
  row.directoryNumber = WholeText(select.get(), 0, 2);
  row.category = WholeText(select.get(), 0, 3);
  row.attempts = static_cast<std::int32_t>(Int(select.get(), 0, 4));
  row.createdAt = Text(select.get(), 0, 5);
  row.site = site;
  row.updatedAt = logging::LocalTimestampNow();
  const std::string id = std::to_string(row.id);
  const bool malformed = MalformedField(row.commandCode, row.directoryNumber, row.category) != RequestField::kNone;
  if (malformed) {
    row.state = kFinished;
    row.status = kStatusMalformed;
  } else {
    row.state = kActive;
  }
  const bool marked =
      malformed ? Command("UPDATE requests SET state = 'finished', status = $3, finished_at = $2, updated_at = $2 "
                          "WHERE id = $1",
                          {id.c_str(), row.updatedAt.c_str(), kStatusMalformed})
                : Command("UPDATE requests SET state = 'active', handed_out_at = $2, updated_at = $2 WHERE id = $1",
                          {id.c_str(), row.updatedAt.c_str()});
  if (!marked || !Command("COMMIT")) {
    Abandon();
    return Fetched::kError;
  }
  request = std::move(row);
  return malformed ? Fetched::kMalformed : Fetched::kRequest;
}

bool PostgresDatabase::MarkRetry(std::int64_t id, std::int32_t attempts) {
  if (!Ready()) return false;
  const std::string key = std::to_string(id);
  const std::string count = std::to_string(attempts);
  const std::string now = logging::LocalTimestampNow();
  return Command("UPDATE requests SET state = 'retry', attempts = $2, updated_at = $3 WHERE id = $1",
                 {key.c_str(), count.c_str(), now.c_str()});
}

bool PostgresDatabase::ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) {
  if (!Ready()) return false;
  const std::string key = std::to_string(id);
  const std::string count = std::to_string(attempts);
  const std::string now = logging::LocalTimestampNow();
  return Command("UPDATE requests SET status = $2, attempts = $3, updated_at = $4 WHERE id = $1",
                 {key.c_str(), status.c_str(), count.c_str(), now.c_str()});
}

bool PostgresDatabase::Finish(std::int64_t id, std::int32_t attempts) {
  if (!Ready()) return false;
  const std::string key = std::to_string(id);
  const std::string count = std::to_string(attempts);
  const std::string now = logging::LocalTimestampNow();
  return Command(
      "UPDATE requests SET state = 'finished', status = COALESCE(status, 'ok'), attempts = $2, finished_at = $3, "
      "updated_at = $3 WHERE id = $1",
      {key.c_str(), count.c_str(), now.c_str()});
}

int PostgresDatabase::ReclaimActive(const std::string& site) {
  if (!Ready()) return -1;
  const std::string now = logging::LocalTimestampNow();
  Result result = Query("UPDATE requests SET state = 'queued', updated_at = $1 WHERE site = $2 AND state = 'active'",
                        {now.c_str(), site.c_str()}, PGRES_COMMAND_OK);
  if (!result) return -1;
  return std::atoi(PQcmdTuples(result.get()));
}

bool PostgresDatabase::Calls(const std::string& site, std::vector<CallRow>& rows) {
  if (!Ready()) return false;
  const std::string sql = std::string("SELECT ") + kCallColumns + " FROM calls WHERE $1 = '' OR site = $1 ORDER BY id";
  Result result = Query(sql.c_str(), {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  for (int row = 0; row < PQntuples(result.get()); ++row) rows.push_back(CallAt(result.get(), row));
  return true;
}

bool PostgresDatabase::Requests(const std::string& site, std::vector<RequestRow>& rows) {
  if (!Ready()) return false;
  Result result = Query(
      "SELECT id, command_code, directory_number, category, state, status, attempts, created_at, updated_at, site "
      "FROM requests WHERE $1 = '' OR site = $1 ORDER BY id",
      {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  const PGresult* r = result.get();
  for (int row = 0; row < PQntuples(r); ++row) {
    rows.push_back({Int(r, row, 0), Text(r, row, 1), Text(r, row, 2), Text(r, row, 3), Text(r, row, 4),
                    Text(r, row, 5), static_cast<std::int32_t>(Int(r, row, 6)), Text(r, row, 7), Text(r, row, 8),
                    Text(r, row, 9)});
  }
  return true;
}

bool PostgresDatabase::CallCount(const std::string& site, std::int64_t& count) {
  if (!Ready()) return false;
  Result result = Query("SELECT count(*) FROM calls WHERE $1 = '' OR site = $1", {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  count = Int(result.get(), 0, 0);
  return true;
}

bool PostgresDatabase::LastCall(const std::string& site, std::optional<CallRow>& row) {
  if (!Ready()) return false;
  const std::string sql =
      std::string("SELECT ") + kCallColumns + " FROM calls WHERE $1 = '' OR site = $1 ORDER BY id DESC LIMIT 1";
  Result result = Query(sql.c_str(), {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  if (PQntuples(result.get()) > 0) row = CallAt(result.get(), 0);
  return true;
}

bool PostgresDatabase::RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) {
  if (!Ready()) return false;
  Result result = Query("SELECT state, count(*) FROM requests WHERE $1 = '' OR site = $1 GROUP BY state",
                        {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  for (int row = 0; row < PQntuples(result.get()); ++row) counts[Text(result.get(), row, 0)] = Int(result.get(), row, 1);
  return true;
}

// The filter's conditions on calls c, its values bound as $1 to $5. A prefix is compared with
// substr, so "%" and "_" in it are plain characters.
constexpr const char* kCallFilterSql =
    "($1 = '' OR c.site = $1) AND ($2 = '' OR c.start >= $2) AND ($3 = '' OR c.start <= $3) AND "
    "($4 = '' OR c.extension = $4) AND ($5::text = '' OR substr(c.dialled_number, 1, length($5::text)) = $5::text)";

bool PostgresDatabase::FindCalls(const CallFilter& filter, std::vector<ListedCall>& rows) {
  if (!Ready()) return false;
  const std::string sql =
      std::string("SELECT c.start, c.duration_seconds, c.extension, c.dialled_number, c.pulses, c.received_at, "
                  "c.site, coalesce(e.name, '') FROM ") +
      kCallsWithNamesSql + " WHERE " + kCallFilterSql + " ORDER BY c.start, c.id LIMIT $6::bigint";
  const std::string limit = std::to_string(filter.limit);
  Result result = Query(sql.c_str(),
                        {filter.site.c_str(), filter.from.c_str(), filter.to.c_str(), filter.extension.c_str(),
                         filter.numberPrefix.c_str(), filter.limit > 0 ? limit.c_str() : nullptr},  // NULL: no limit
                        PGRES_TUPLES_OK);
  if (!result) return false;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    rows.push_back({CallAt(result.get(), row), Text(result.get(), row, 7)});
  }
  return true;
}

bool PostgresDatabase::CallsStoredAfter(const CallFilter& filter, std::int64_t afterId,
                                        std::vector<ListedCall>& rows, std::int64_t& lastId) {
  if (!Ready()) return false;
  const std::string sql =
      std::string("SELECT c.start, c.duration_seconds, c.extension, c.dialled_number, c.pulses, c.received_at, "
                  "c.site, coalesce(e.name, ''), c.id FROM ") +
      kCallsWithNamesSql + " WHERE " + kCallFilterSql + " AND c.id > $7::bigint ORDER BY c.id LIMIT $6::bigint";
  const std::string limit = std::to_string(filter.limit);
  const std::string after = std::to_string(afterId);
  Result result = Query(sql.c_str(),
                        {filter.site.c_str(), filter.from.c_str(), filter.to.c_str(), filter.extension.c_str(),
                         filter.numberPrefix.c_str(), filter.limit > 0 ? limit.c_str() : nullptr, after.c_str()},
                        PGRES_TUPLES_OK);
  if (!result) return false;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    rows.push_back({CallAt(result.get(), row), Text(result.get(), row, 7)});
    lastId = Int(result.get(), row, 8);
  }
  return true;
}

bool PostgresDatabase::CallTotals(const CallFilter& filter, GroupBy by, std::vector<CallGroup>& groups) {
  if (!Ready()) return false;
  const GroupSql& group = GroupSqlOf(by);
  const std::string sql = std::string("SELECT ") + group.key + ", " + group.site + "::text, " + group.name +
                          "::text, count(*), sum(c.duration_seconds), sum(c.pulses) FROM " + kCallsWithNamesSql +
                          " WHERE " + kCallFilterSql + " GROUP BY " + group.groupBy + " ORDER BY " + group.postgresOrderBy;
  Result result = Query(sql.c_str(),
                        {filter.site.c_str(), filter.from.c_str(), filter.to.c_str(), filter.extension.c_str(),
                         filter.numberPrefix.c_str()},
                        PGRES_TUPLES_OK);
  if (!result) return false;
  const PGresult* r = result.get();
  for (int row = 0; row < PQntuples(r); ++row) {
    groups.push_back({Text(r, row, 0), Text(r, row, 1), Int(r, row, 3), Int(r, row, 4), Int(r, row, 5),
                      Text(r, row, 2)});
  }
  return true;
}

bool PostgresDatabase::SetExtensionName(const std::string& site, const std::string& extension,
                                        const std::string& name) {
  if (!Ready()) return false;
  return Command(
      "INSERT INTO extensions (site, extension, name) VALUES ($1, $2, $3) "
      "ON CONFLICT (site, extension) DO UPDATE SET name = excluded.name",
      {site.c_str(), extension.c_str(), name.c_str()});
}

std::optional<bool> PostgresDatabase::RemoveExtensionName(const std::string& site, const std::string& extension) {
  if (!Ready()) return std::nullopt;
  Result result = Query("DELETE FROM extensions WHERE site = $1 AND extension = $2", {site.c_str(), extension.c_str()},
                        PGRES_COMMAND_OK);
  if (!result) return std::nullopt;
  return std::atoi(PQcmdTuples(result.get())) > 0;
}

bool PostgresDatabase::ExtensionNames(const std::string& site, std::vector<ExtensionName>& names) {
  if (!Ready()) return false;
  Result result = Query("SELECT site, extension, name FROM extensions WHERE site = $1 ORDER BY extension COLLATE \"C\"",
                        {site.c_str()}, PGRES_TUPLES_OK);
  if (!result) return false;
  const PGresult* r = result.get();
  for (int row = 0; row < PQntuples(r); ++row) names.push_back({Text(r, row, 0), Text(r, row, 1), Text(r, row, 2)});
  return true;
}

}  // namespace store
