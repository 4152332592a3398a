#include "store_fault.h"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

namespace killtest {
namespace {

using std::chrono::milliseconds;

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

bool StoreMade(sqlite3* db) {
  return Ask(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'calls'") == "calls" &&
         Ask(db, "PRAGMA journal_mode") == "wal";
}

bool StoreMade(const std::string& dbPath) {
  if (!std::filesystem::exists(dbPath)) return false;
  sqlite3* db = nullptr;
  bool made = false;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 200);
    made = StoreMade(db);
  }
  sqlite3_close(db);
  return made;
}

FaultThread::~FaultThread() { Stop(); }

void FaultThread::Start(std::function<void()> loop) { thread_ = std::thread(std::move(loop)); }

void FaultThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FaultThread::Pause(milliseconds span) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, span, [this] { return stop_; });
}

milliseconds FaultThread::Between(milliseconds low, milliseconds high) {
  return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random_));
}

}  // namespace killtest
