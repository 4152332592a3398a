// The store on a PostgreSQL server, shared by the hosts of many sites, through libpq. The facts it
// relies on:
// - A statement sent outside a transaction is committed when its result arrives, and with
//   synchronous_commit = on (set for every session) that commit is on the server's disk.
// - SELECT ... FOR UPDATE SKIP LOCKED passes over rows that another transaction has locked, so the
//   hosts of one site that ask for a request at once each get a different one, or none.
// - pg_advisory_xact_lock makes hosts that start at once migrate one after another; it is let go at
//   COMMIT or ROLLBACK.
// Every operation is bounded in time: connect_timeout 5 s (unless the URI sets one), lock_timeout
// busyTimeoutMs, statement_timeout busyTimeoutMs + 5 s, TCP keepalives and tcp_user_timeout 10 s,
// and no wait for an answer longer than statement_timeout + 2 s (a server whose socket is open but
// which no longer answers counts as lost).
// A connection found broken is given up at once and the operation fails (the module keeps the call);
// the next operation connects again. After a failed attempt the next one waits 0.5 s, doubling up to
// 30 s, and an operation within that wait fails at once without trying.
// A password never comes in the URI (such a URI is refused): libpq reads its password file itself
// (PGPASSFILE, ~/.pgpass), or the systemd credential dbpassword gives it. It is never logged and
// never part of an error.
#ifndef CENTRALA_APP_STORE_STORE_POSTGRES_H
#define CENTRALA_APP_STORE_STORE_POSTGRES_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "store/store.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace store {

class PostgresDatabase final : public Database {
 public:
  // uri: a libpq connection URI, without a password. Connects and brings the tables up to date.
  // site: set as centrala.site in every session (Database::Open).
  static app::Result<std::unique_ptr<Database>> Open(const std::string& uri, OpenMode mode, int busyTimeoutMs,
                                                     const std::string& site);
  ~PostgresDatabase() override;

  Stored StoreCall(const CallRow& call, const std::string& origin) override;
  std::optional<bool> HasOrigin(const std::string& origin) override;
  bool Probe() override;
  std::int64_t AddRequest(const std::string& site, const std::string& commandCode, const std::string& directoryNumber,
                          const std::string& category) override;
  Fetched FetchDue(const std::string& site, RequestRow& request) override;
  bool MarkRetry(std::int64_t id, std::int32_t attempts) override;
  bool ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override;
  bool Finish(std::int64_t id, std::int32_t attempts) override;
  int ReclaimActive(const std::string& site) override;
  bool Calls(const std::string& site, std::vector<CallRow>& rows) override;
  bool Requests(const std::string& site, std::vector<RequestRow>& rows) override;
  bool CallCount(const std::string& site, std::int64_t& count) override;
  bool LastCall(const std::string& site, std::optional<CallRow>& row) override;
  bool RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) override;
  bool FindCalls(const CallFilter& filter, std::vector<ListedCall>& rows) override;
  bool CallsStoredAfter(const CallFilter& filter, std::int64_t afterId, std::vector<ListedCall>& rows,
                        std::int64_t& lastId) override;
  bool CallTotals(const CallFilter& filter, GroupBy by, std::vector<CallGroup>& groups) override;
  bool SetExtensionName(const std::string& site, const std::string& extension, const std::string& name) override;
  std::optional<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override;
  bool ExtensionNames(const std::string& site, std::vector<ExtensionName>& names) override;

 private:
  struct ResultClear {
    void operator()(PGresult* result) const;
  };
  using Result = std::unique_ptr<PGresult, ResultClear>;

  PostgresDatabase(std::string uri, std::string password, int busyTimeoutMs, std::string site)
      : uri_(std::move(uri)), password_(std::move(password)), busyTimeoutMs_(busyTimeoutMs), site_(std::move(site)) {}
  // A new connection with the session's settings; on failure, the Failure that says what kind.
  app::Outcome Connect();
  // Whether there is a connection to work on, connecting again when the backoff allows.
  bool Ready();
  // Runs one statement with its parameters as text (null for NULL); the result when its status is
  // want, else null with lastError_ set, and the connection given up if it broke.
  Result Query(const char* sql, std::initializer_list<const char*> params, int want);
  // The answer to what was just sent (sent false: it could not be), as Query, waiting at most
  // waitMs (0: the session's statement_timeout and a little more).
  Result Await(bool sent, int want, int waitMs = 0);
  // Drops a connection that broke or stopped answering; the next operation connects again.
  void GiveUp(std::string why);
  bool Command(const char* sql, std::initializer_list<const char*> params = {});
  void NoteFailure(const PGresult* result);  // also sets failedOnOrigin_
  // Ends a transaction that failed half-way, keeping lastError_.
  void Abandon();
  std::optional<std::int64_t> SchemaVersion();
  // False and lastError_ on failure; newerSchema_ when the server's schema is newer than ours.
  bool Migrate();

  std::string uri_;
  std::string password_;            // from the credential dbpassword; empty when libpq finds its own
  int busyTimeoutMs_;
  std::string site_;                // centrala.site of every session
  int answerWaitMs_ = 0;            // the longest wait for an answer before the server counts as lost
  PGconn* conn_ = nullptr;          // null while there is no connection
  bool insertPrepared_ = false;     // StoreCall's statement, prepared once per connection
  bool failedOnOrigin_ = false;     // the last failure: a row of that origin is there already
  bool newerSchema_ = false;
  std::int64_t nextAttemptMs_ = 0;  // steady clock: no connection attempt before this
  std::int64_t backoffMs_ = 0;      // the wait after the next failed attempt
  std::string lostBecause_;         // why the last attempt or the connection failed
};

}  // namespace store

#endif
