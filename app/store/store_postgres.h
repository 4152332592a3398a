// The store on a PostgreSQL server, shared by the hosts of many sites, through libpq. The facts it
// relies on:
// - A statement sent outside a transaction is committed when its result arrives, and with
//   synchronous_commit = on (set for every session) that commit is on the server's disk.
// - SELECT ... FOR UPDATE SKIP LOCKED passes over rows that another transaction has locked, so the
//   hosts of one site that ask for a request at once each get a different one, or none.
// - pg_advisory_xact_lock makes hosts that start at once migrate one after another; it is let go at
//   COMMIT or ROLLBACK.
// - The schema's version is the one row of the table schema_version; every transaction sets
//   centrala.site, which the row-level policies of a shared server (migration 6) read.
// - It works the same through a pooler in transaction pooling (PgBouncer), where each transaction
//   may run on another server connection: no statement is prepared by name, every setting is the
//   transaction's own (set_config(..., true), sent in one pipeline with the statement that runs
//   alone, or right after BEGIN), and the migration's lock is the transaction's.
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

#include <memory>
#include <string>

#include "store/store.h"

namespace store {

// uri: a libpq connection URI, without a password. Connects and brings the tables up to date
// (Database::Open). site: set as centrala.site in every session.
app::Result<std::unique_ptr<Database>> OpenPostgres(const std::string& uri, Database::OpenMode mode,
                                                    int busyTimeoutMs, const std::string& site);

}  // namespace store

#endif
