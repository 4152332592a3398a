#include "store/store_postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/escaped_text.h"
#include "base/small_file.h"
#include "store/store_dialect.h"
#include "store/store_migrations.h"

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
// The unique index of the origins (migration 2): a row of the same origin is stored already.
constexpr const char* kOriginIndex = "calls_origin";
// What every transaction sets for itself, and for no longer: its commit on the server's disk before
// it is answered, no long wait for a lock or a statement, and centrala.site, which the row-level
// policies of a shared server compare a row's site with. Never the session's settings: behind a pooler
// in transaction pooling the next transaction may run on another server connection, and a setting
// of the session would stay on this one for another host's transactions.
constexpr const char* kSettingsName = "centrala_settings";  // kTransactionSettingsSql, prepared
constexpr const char* kTransactionSettingsSql =
    "SELECT set_config('synchronous_commit', 'on', true), set_config('lock_timeout', $1, true), "
    "set_config('statement_timeout', $2, true), set_config('centrala.site', $3, true)";

constexpr Phrases kPostgres = {
    // A plain insert, not ON CONFLICT DO NOTHING: the speculative insertion of the latter costs every
    // call about a twentieth of the server's time, for the few that a replay offers again. The
    // statement runs alone, so its unique violation (kOriginTaken) ends nothing else.
    .onExistingOrigin = "",
    .beginToTake = "BEGIN",
    // The row stays locked until COMMIT; another host's SELECT skips it and takes the next one.
    .holdDueRow = " FOR UPDATE SKIP LOCKED",
    .bytewise = " COLLATE \"C\"",
    .migrations = kPostgresMigrations,
    .times = &kPostgresTimes,
    .laterIndexes = kPostgresLaterIndexes,
    .indexReady = "SELECT CAST(i.indisvalid AS INTEGER) FROM pg_index i WHERE i.indexrelid = to_regclass($1)",
    // A build holds this lock from its start to its end, and so does every other build on calls.
    .holdIndexBuilds = "LOCK TABLE calls IN SHARE UPDATE EXCLUSIVE MODE NOWAIT",
};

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

struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

bool Answered(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class PostgresDialect;

// A statement's values are sent as text with it, and its whole answer comes at its first step. A
// kept one (name) is prepared by its name on a server of our own; behind a pooler in transaction
// pooling it is sent whole, since the next transaction may run on another server connection, which
// would not know the name.
class PostgresStatement final : public Statement {
 public:
  PostgresStatement(PostgresDialect& db, std::string sql, const char* name)
      : db_(db), sql_(std::move(sql)), name_(name) {}

  void Bind(int index, std::string_view text) override { Value(index) = std::string(text); }
  void Bind(int index, std::int64_t value) override { Value(index) = std::to_string(value); }
  void BindNull(int index) override { Value(index).reset(); }
  Step Next() override;
  std::string Text(int column) const override { return PQgetvalue(result_.get(), row_, column); }
  // The value at its length as the server sent it, not up to a first NUL.
  std::string WholeText(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
  }
  std::int64_t Int(int column) const override {
    return std::strtoll(PQgetvalue(result_.get(), row_, column), nullptr, 10);
  }
  std::int64_t Changes() const override { return std::strtoll(PQcmdTuples(result_.get()), nullptr, 10); }
  std::string Why() const override { return why_; }

  // Ready for another use, its values cleared.
  void Clear() {
    values_.clear();
    result_.reset();
    sent_ = false;
    row_ = -1;
  }

 private:
  std::optional<std::string>& Value(int index) {
    if (values_.size() < static_cast<std::size_t>(index)) values_.resize(static_cast<std::size_t>(index));
    return values_[static_cast<std::size_t>(index) - 1];
  }

  PostgresDialect& db_;
  const std::string sql_;
  const char* name_;                                // a kept statement's name; null for one use
  std::vector<std::optional<std::string>> values_;  // $1, $2, ...; none for NULL
  bool sent_ = false;
  std::optional<Step> failed_;  // how the statement failed
  PgResult result_;
  int row_ = -1;
  std::string why_;
};


class PostgresDialect final : public Dialect {
 public:
  // pooled: the server is reached through a pooler in transaction pooling (the URI's pool_mode).
  PostgresDialect(std::string uri, std::string password, int busyTimeoutMs, std::string site, bool pooled)
      : uri_(std::move(uri)),
        password_(std::move(password)),
        busyTimeoutMs_(busyTimeoutMs),
        site_(std::move(site)),
        pooled_(pooled) {}
  ~PostgresDialect() override {
    PQfinish(conn_);
    Wipe(password_);
  }

  // A new connection with the session's settings; on failure, the Failure that says what kind.
  app::Outcome Connect();

  const Phrases& Sql() const override { return kPostgres; }
  app::Outcome Ready() override;
  std::unique_ptr<Statement> Prepare(const char* sql) override {
    return std::make_unique<PostgresStatement>(*this, sql, nullptr);
  }
  Statement& Kept(const char* name, const std::string& sql) override {
    auto found = kept_.find(std::string_view(name));  // a lookup that makes no string
    if (found == kept_.end()) found = kept_.emplace(name, nullptr).first;
    auto& kept = found->second;
    if (kept == nullptr) kept = std::make_unique<PostgresStatement>(*this, sql, name);
    kept->Clear();
    return *kept;
  }
  app::Outcome Execute(const char* sql) override {
    if (!Query(sql, {})) return app::Failure::Io(lastError_);
    return std::nullopt;
  }
  // The simple protocol, so nothing goes with it; the session's own timeouts (none, unless the
  // URI sets them) and the wait of a migration.
  app::Outcome ExecuteAlone(const char* sql) override {
    if (app::Outcome failed = Ready()) return failed;
    if (!Await(PQsendQuery(conn_, sql) != 0, kMigrationWaitMs)) return app::Failure::Io(lastError_);
    return std::nullopt;
  }
  // Keeps lastError_.
  void Rollback() override {
    if (conn_ == nullptr || PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    const std::string why = lastError_;
    Await(PQsendQuery(conn_, "ROLLBACK") != 0);
    lastError_ = why;
  }

  app::Result<std::int64_t> SchemaVersion() override {
    PgResult exists = Query("SELECT to_regclass('schema_version') IS NOT NULL", {});
    if (!exists) return app::Failure::Io(lastError_);
    if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t") return std::int64_t{0};
    PgResult version = Query("SELECT coalesce(max(version), 0) FROM schema_version", {});
    if (!version) return app::Failure::Io(lastError_);
    return std::strtoll(PQgetvalue(version.get(), 0, 0), nullptr, 10);
  }
  // Under local timeouts long enough to wait for another host's migration, which holds the lock.
  app::Outcome BeginMigration() override {
    if (!Query("BEGIN", {}) ||
        !Query("SELECT set_config('lock_timeout', $1, true), set_config('statement_timeout', $2, true)",
               {kMigrationLockTimeoutMs, kMigrationStatementTimeoutMs}) ||
        !Await(PQsendQuery(conn_, kMigrationLockSql) != 0, kMigrationWaitMs) ||
        !Query("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)", {})) {
      return app::Failure::Io(lastError_);
    }
    return std::nullopt;
  }
  // Several statements in one string: the simple protocol runs them all, in this transaction.
  app::Outcome RunScript(const char* sql) override {
    if (!Await(PQsendQuery(conn_, sql) != 0, kMigrationWaitMs)) return app::Failure::Io(lastError_);
    return std::nullopt;
  }
  app::Outcome WriteSchemaVersion(std::int64_t version) override {
    const std::string target = std::to_string(version);
    if (!Query("DELETE FROM schema_version", {}) ||
        !Query("INSERT INTO schema_version (version) VALUES ($1)", {target.c_str()})) {
      return app::Failure::Io(lastError_);
    }
    return std::nullopt;
  }
  // Allowed to a site's role by the policy keep_version (migration 6): the version as it is.
  app::Outcome RewriteSchemaVersion() override { return Execute("UPDATE schema_version SET version = version"); }

  // Sends a statement with its values and awaits its answer; null with lastError_ set when it failed.
  PgResult Send(const std::string& sql, const char* name, const std::vector<std::optional<std::string>>& values);
  bool FailedOnOrigin() const { return failedOnOrigin_; }
  const std::string& LastError() const { return lastError_; }

 private:
  // Runs one statement with its values as text (null for NULL); its answer, or null with lastError_
  // set, and the connection given up if it broke. Outside a transaction the statement goes in one
  // pipeline behind the transaction's settings, so both run in the one implicit transaction that
  // ends at the pipeline's sync: one round trip, and the settings end with it. A BEGIN so sent
  // keeps them for the transaction it opens; inside one, a statement goes alone.
  // name: a statement prepared on this connection by that name (sql is then its text), whose
  // settings go by a prepared statement too.
  PgResult Query(const char* sql, int count, const char* const* values, const char* name = nullptr);
  // The statement prepared by name on this connection, once; false with lastError_ set when not.
  bool EnsurePrepared(const char* name, const char* sql, int count);
  PgResult Query(const char* sql, std::initializer_list<const char*> params) {
    const std::vector<const char*> values(params);
    return Query(sql, static_cast<int>(values.size()), values.data());
  }
  // The answer to what was just sent (sent false: it could not be), waiting at most waitMs (0: the
  // transaction's statement_timeout and a little more); pipelined: to a pipeline that ends in a sync.
  PgResult Await(bool sent, int waitMs = 0, bool pipelined = false);
  // Drops a connection that broke or stopped answering; the next operation connects again.
  void GiveUp(std::string why);
  void NoteFailure(const PGresult* result);  // also sets failedOnOrigin_
  // A statement after the connection was given up in the same operation.
  PgResult NotConnected() {
    lastError_ = "lost the connection to the server: " + lostBecause_;
    return nullptr;
  }

  std::string uri_;
  std::string password_;            // from the credential dbpassword; empty when libpq finds its own
  int busyTimeoutMs_;
  std::string site_;                // centrala.site of every transaction
  bool pooled_;                     // behind a pooler in transaction pooling: nothing prepared by name
  std::string lockTimeout_;         // lock_timeout of every transaction, ms
  std::string statementTimeout_;    // and its statement_timeout
  int answerWaitMs_ = 0;            // the longest wait for an answer before the server counts as lost
  PGconn* conn_ = nullptr;          // null while there is no connection
  std::map<std::string, std::unique_ptr<PostgresStatement>, std::less<>> kept_;  // by name
  std::set<std::string, std::less<>> prepared_;  // the statements prepared on this connection
  std::string lastError_;           // why the last statement failed
  bool failedOnOrigin_ = false;     // the last failure: a row of that origin is there already
  std::int64_t nextAttemptMs_ = 0;  // steady clock: no connection attempt before this
  std::int64_t backoffMs_ = 0;      // the wait after the next failed attempt
  std::string lostBecause_;         // why the last attempt or the connection failed
};

Step PostgresStatement::Next() {
  if (!sent_) {
    sent_ = true;
    result_ = db_.Send(sql_, name_, values_);
    if (!result_) {
      failed_ = db_.FailedOnOrigin() ? Step::kOriginTaken : Step::kFailed;
      why_ = db_.LastError();
    } else {
      failed_.reset();
    }
  }
  if (failed_) return *failed_;
  return ++row_ < PQntuples(result_.get()) ? Step::kRow : Step::kDone;
}

app::Outcome PostgresDialect::Connect() {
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
  prepared_.clear();
  lockTimeout_ = std::to_string(std::max(busyTimeoutMs_, 1));
  statementTimeout_ = std::to_string(std::max(busyTimeoutMs_, 1) + kStatementSlackMs);
  answerWaitMs_ = std::max(busyTimeoutMs_, 1) + kStatementSlackMs + kAnswerSlackMs;
  // The transaction's settings once, with a statement that does nothing: a server that cannot run a
  // statement, or refuses a setting, fails the connection here.
  if (!Query("SELECT 1", {})) {
    lostBecause_ = lastError_;
    PQfinish(conn_);
    conn_ = nullptr;
    return app::Failure::Io("database " + uri_ + ": " + lostBecause_);
  }
  return std::nullopt;
}

app::Outcome PostgresDialect::Ready() {
  if (conn_ != nullptr) return std::nullopt;
  const std::int64_t now = NowMs();
  if (now < nextAttemptMs_) {
    return app::Failure::Io("no connection to the server (next attempt in " + std::to_string(nextAttemptMs_ - now) +
                            " ms): " + lostBecause_);
  }
  if (app::Outcome failed = Connect()) {
    const std::int64_t wait = std::clamp(backoffMs_, kFirstBackoffMs, kLastBackoffMs);
    nextAttemptMs_ = NowMs() + wait;
    backoffMs_ = std::min(wait * 2, kLastBackoffMs);
    return app::Failure::Io("no connection to the server: " + lostBecause_);
  }
  backoffMs_ = kFirstBackoffMs;
  return std::nullopt;
}

void PostgresDialect::NoteFailure(const PGresult* result) {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  lastError_ = OneLine(*message != '\0' ? message : PQerrorMessage(conn_));
  const char* constraint = result != nullptr ? PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  failedOnOrigin_ = state != nullptr && std::string_view(state) == "23505" && constraint != nullptr &&
                    std::string_view(constraint) == kOriginIndex;
  // The server is gone, or the way to it: give the connection up; the next operation tries anew.
  if (PQstatus(conn_) != CONNECTION_OK) GiveUp(lastError_);
}

void PostgresDialect::GiveUp(std::string why) {
  lostBecause_ = std::move(why);
  lastError_ = "lost the connection to the server: " + lostBecause_;
  PQfinish(conn_);
  conn_ = nullptr;
  prepared_.clear();
  nextAttemptMs_ = 0;
  backoffMs_ = kFirstBackoffMs;
}

PgResult PostgresDialect::Await(bool sent, int waitMs, bool pipelined) {
  if (!sent) {
    NoteFailure(nullptr);
    return nullptr;
  }
  // The server's own statement_timeout ends a slow statement; this ends the wait for a server that
  // no longer answers at all, while its socket stays open.
  if (waitMs == 0) waitMs = answerWaitMs_;
  const std::int64_t deadline = NowMs() + waitMs;
  PgResult kept;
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
    PgResult next(PQgetResult(conn_));
    // A pipeline's statements each end in a null; the pipeline ends at its sync's result.
    if (next == nullptr) {
      if (pipelined) continue;
      break;
    }
    if (PQresultStatus(next.get()) == PGRES_PIPELINE_SYNC) break;
    // The first failure is the one to report (a pipeline's statements after it are only aborted);
    // otherwise the last result is the answer.
    if (kept == nullptr || Answered(kept.get())) kept = std::move(next);
  }
  if (pipelined && PQexitPipelineMode(conn_) == 0) {
    GiveUp("the pipeline did not end: " + OneLine(PQerrorMessage(conn_)));
    return nullptr;
  }
  if (kept != nullptr && Answered(kept.get())) return kept;
  NoteFailure(kept.get());
  return nullptr;
}

PgResult PostgresDialect::Query(const char* sql, int count, const char* const* values, const char* name) {
  if (conn_ == nullptr) return NotConnected();
  const auto send = [&] {
    return name != nullptr ? PQsendQueryPrepared(conn_, name, count, values, nullptr, nullptr, 0)
                           : PQsendQueryParams(conn_, sql, count, nullptr, values, nullptr, nullptr, 0);
  };
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return Await(send() != 0);
  const char* settings[] = {lockTimeout_.c_str(), statementTimeout_.c_str(), site_.c_str()};
  const auto sendSettings = [&] {
    return name != nullptr
               ? PQsendQueryPrepared(conn_, kSettingsName, 3, settings, nullptr, nullptr, 0)
               : PQsendQueryParams(conn_, kTransactionSettingsSql, 3, nullptr, settings, nullptr, nullptr, 0);
  };
  const bool sent = PQenterPipelineMode(conn_) != 0 && sendSettings() != 0 && send() != 0 && PQpipelineSync(conn_) != 0;
  if (!sent) {
    // Whatever of the pipeline went out cannot be told from what did not: the connection is given up.
    NoteFailure(nullptr);
    if (conn_ != nullptr) GiveUp(lastError_);
    return nullptr;
  }
  return Await(true, 0, /*pipelined=*/true);
}

// Preparing a statement locks the tables it names, so it goes behind the transaction's settings
// too: a table another connection holds makes it wait no longer than a statement would.
bool PostgresDialect::EnsurePrepared(const char* name, const char* sql, int count) {
  if (prepared_.find(std::string_view(name)) != prepared_.end()) return true;
  if (conn_ == nullptr) return NotConnected() != nullptr;
  bool done = false;
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    done = Await(PQsendPrepare(conn_, name, sql, count, nullptr) != 0) != nullptr;
  } else {
    const char* settings[] = {lockTimeout_.c_str(), statementTimeout_.c_str(), site_.c_str()};
    const bool sent =
        PQenterPipelineMode(conn_) != 0 &&
        PQsendQueryParams(conn_, kTransactionSettingsSql, 3, nullptr, settings, nullptr, nullptr, 0) != 0 &&
        PQsendPrepare(conn_, name, sql, count, nullptr) != 0 && PQpipelineSync(conn_) != 0;
    if (!sent) {
      NoteFailure(nullptr);
      if (conn_ != nullptr) GiveUp(lastError_);
      return false;
    }
    done = Await(true, 0, /*pipelined=*/true) != nullptr;
  }
  if (done) prepared_.insert(name);
  return done;
}

PgResult PostgresDialect::Send(const std::string& sql, const char* name,
                               const std::vector<std::optional<std::string>>& values) {
  std::vector<const char*> texts;
  texts.reserve(values.size());
  for (const auto& value : values) texts.push_back(value ? value->c_str() : nullptr);
  const int count = static_cast<int>(texts.size());
  failedOnOrigin_ = false;
  // A kept statement on a server of our own: it and the transaction's settings prepared once per
  // connection, so each use is parsed and planned by nobody.
  if (name != nullptr && !pooled_) {
    if (!EnsurePrepared(kSettingsName, kTransactionSettingsSql, 3) || !EnsurePrepared(name, sql.c_str(), count)) {
      return nullptr;
    }
    return Query(sql.c_str(), count, texts.data(), name);
  }
  return Query(sql.c_str(), count, texts.data());
}

}  // namespace

app::Result<std::unique_ptr<Database>> OpenPostgres(const std::string& uri, Database::OpenMode, int busyTimeoutMs,
                                                    const std::string& site) {
  if (HoldsPassword(uri)) {
    return app::Failure::Usage(
        "database: the URI holds a password, which would show in the process list and the log; leave it out and "
        "put the password in the password file (~/.pgpass or PGPASSFILE) or the systemd credential dbpassword");
  }
  // pool_mode=transaction (PgBouncer's name for it) is ours, not libpq's: the server is reached
  // through a pooler in transaction pooling, so nothing may be prepared by name.
  bool pooled = false;
  std::string target = uri;
  if (const std::size_t query = target.find('?'); query != std::string::npos) {
    std::string kept;
    std::size_t at = query + 1;
    while (at <= target.size()) {
      const std::size_t end = std::min(target.find('&', at), target.size());
      const std::string pair = target.substr(at, end - at);
      if (pair.rfind("pool_mode=", 0) == 0) {
        const std::string mode = pair.substr(10);
        if (mode != "transaction" && mode != "session") {
          return app::Failure::Usage("database " + uri + ": pool_mode must be transaction or session, not " +
                                     app::EscapedText(mode));
        }
        pooled = mode == "transaction";
      } else if (!pair.empty()) {
        kept += (kept.empty() ? "" : "&") + pair;
      }
      at = end + 1;
    }
    target = target.substr(0, query) + (kept.empty() ? "" : "?" + kept);
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(target.c_str(), &parseError);
  if (options == nullptr) {
    std::string why = parseError != nullptr ? OneLine(parseError) : "out of memory";
    PQfreemem(parseError);
    return app::Failure::Usage("database " + uri + ": not a valid connection URI: " + why);
  }
  PQconninfoFree(options);
  auto password = CredentialPassword();
  if (!password) return password.failure();
  auto dialect = std::make_unique<PostgresDialect>(target, std::move(*password), busyTimeoutMs, site, pooled);
  if (app::Outcome failed = dialect->Connect()) return *failed;
  return StoreOver(std::move(dialect), "database " + uri);
}

}  // namespace store
