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

// The first text of the first row, or empty.
std::string Ask(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string answer;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text != nullptr) answer = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return answer;
}

}  // namespace

StoreLocker::StoreLocker(std::string dbPath, std::uint64_t seed, LockPattern pattern)
    : dbPath_(std::move(dbPath)), pattern_(pattern), random_(seed), thread_([this] { Loop(); }) {}

StoreLocker::~StoreLocker() { Stop(); }

void StoreLocker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StoreLocker::Loop() {
  if (OpenWhenReady()) {
    while (Pause(Between(pattern_.shortestGap, pattern_.longestGap))) HoldOnce();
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
      if (Ask(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'calls'") == "calls" &&
          Ask(db_, "PRAGMA journal_mode") == "wal") {
        return true;
      }
    }
    sqlite3_close(db_);
    db_ = nullptr;
    if (!Pause(kLookAgain)) return false;
  }
}

void StoreLocker::HoldOnce() {
  if (!Exec(db_, "BEGIN EXCLUSIVE")) {
    // The host was writing: no lock this time, and no transaction left open by the refusal.
    if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
    return;
  }
  ++locks_;
  Pause(Between(milliseconds(0), pattern_.longestHold));
  Exec(db_, "COMMIT");
}

bool StoreLocker::Pause(milliseconds span) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, span, [this] { return stop_; });
}

milliseconds StoreLocker::Between(milliseconds low, milliseconds high) {
  return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random_));
}

}  // namespace killtest
