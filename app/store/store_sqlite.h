// The store in a SQLite file: WAL with synchronous=FULL, so a commit is on the disk when it
// returns; the schema's version in PRAGMA user_version; several hosts may open one file, and a
// busy database waits busyTimeoutMs before an operation fails. BEGIN IMMEDIATE takes the file's
// one write lock, so a transaction begun so is the only writer until it ends.
#ifndef CENTRALA_APP_STORE_STORE_SQLITE_H
#define CENTRALA_APP_STORE_STORE_SQLITE_H

#include <memory>
#include <string>

#include "store/store.h"

namespace store {

// Opens (kCreate: or creates) the file at path and brings its tables up to date (Database::Open).
app::Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path, Database::OpenMode mode,
                                                  int busyTimeoutMs);

}  // namespace store

#endif
