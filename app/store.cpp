#include "store.h"

#include "store_postgres.h"
#include "store_sqlite.h"

namespace store {

bool Database::IsServer(std::string_view target) {
  return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::unique_ptr<Database> Database::Open(const std::string& target, OpenMode mode, int busyTimeoutMs,
                                         std::string* error) {
  if (IsServer(target)) return PostgresDatabase::Open(target, mode, busyTimeoutMs, error);
  return SqliteDatabase::Open(target, mode, busyTimeoutMs, error);
}

}  // namespace store
