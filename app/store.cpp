#include "store.h"

#include "store_postgres.h"
#include "store_sqlite.h"

namespace store {

bool Database::IsServer(std::string_view target) {
  return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

app::Result<std::unique_ptr<Database>> Database::Open(const std::string& target, OpenMode mode, int busyTimeoutMs,
                                                     const std::string& site) {
  if (IsServer(target)) return PostgresDatabase::Open(target, mode, busyTimeoutMs, site);
  return SqliteDatabase::Open(target, mode, busyTimeoutMs);
}

}  // namespace store
