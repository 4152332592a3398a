// Database::Open, the one place that knows both stores: it picks one by the target's form. The
// stores themselves see only the interface (store.h), so the interface needs neither.
#include <filesystem>

#include "base/path_check.h"
#include "store/store.h"
#include "store/store_postgres.h"
#include "store/store_sqlite.h"

namespace store {

bool Database::IsServer(std::string_view target) {
  return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

bool Database::IsMissingFile(const std::string& target) {
  std::error_code error;
  return !IsServer(target) && !std::filesystem::exists(target, error);
}

app::Result<std::unique_ptr<Database>> Database::Open(const std::string& target, OpenMode mode, int busyTimeoutMs,
                                                     const std::string& site) {
  if (IsServer(target)) return OpenPostgres(target, mode, busyTimeoutMs, site);
  return OpenSqlite(target, mode, busyTimeoutMs);
}

app::Result<std::unique_ptr<Database>> Database::OpenExisting(const std::string& target, int busyTimeoutMs,
                                                             const std::string& site) {
  if (!IsServer(target)) {
    if (app::Outcome absent = app::CheckPresent(target, "database")) return *absent;
  }
  return Open(target, OpenMode::kExisting, busyTimeoutMs, site);
}

}  // namespace store
