#include "store_locker.h"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

namespace killtest {
namespace {

using std::chrono::milliseconds;

// How often the locker looks for the host's database before the host has made it.
constexpr milliseconds kLookAgain{50};
// A lock waits this long for a write of the host to finish; then that span is skipped.
constexpr int kLockWaitMs = 200;

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

StoreLocker::StoreLocker(std::string dbPath, std::uint64_t seed, LockPattern pattern)
    : dbPath_(std::move(dbPath)), pattern_(pattern), thread_(seed) {
  thread_.Start([this] { Loop(); });
}

StoreLocker::~StoreLocker() { Stop(); }

void StoreLocker::Stop() { thread_.Stop(); }

void StoreLocker::Loop() {
  if (OpenWhenReady()) {
    while (thread_.Pause(thread_.Between(pattern_.shortestGap, pattern_.longestGap))) HoldOnce();
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

// A database still being made is left alone: a lock taken before the host has switched it to WAL
// would keep the host from opening it at all, which is not the failure this is about.
bool StoreLocker::OpenWhenReady() {
  for (;;) {
    if (std::filesystem::exists(dbPath_) &&
        sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db_, kLockWaitMs);
      if (StoreMade(db_)) return true;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    if (!thread_.Pause(kLookAgain)) return false;
  }
}

void StoreLocker::HoldOnce() {
  if (!Exec(db_, "BEGIN EXCLUSIVE")) {
    // The host was writing: no lock this time, and no transaction left open by the refusal.
    if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
    return;
  }
  ++locks_;
  thread_.Pause(thread_.Between(milliseconds(0), pattern_.longestHold));
  Exec(db_, "COMMIT");
}

}  // namespace killtest
