#include "full_disk.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace killtest {
namespace {

using std::chrono::milliseconds;

// How often the database is looked for before the host has made it.
constexpr milliseconds kLookAgain{50};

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

bool StoreMade(const std::string& dbPath) {
  if (!std::filesystem::exists(dbPath)) return false;
  sqlite3* db = nullptr;
  bool made = false;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 200);
    made = Ask(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'calls'") == "calls" &&
           Ask(db, "PRAGMA journal_mode") == "wal";
  }
  sqlite3_close(db);
  return made;
}

FullDisk::FullDisk(std::string dbPath, std::string controlPath, std::uint64_t seed, FullPattern pattern)
    : dbPath_(std::move(dbPath)), controlPath_(std::move(controlPath)), pattern_(pattern), random_(seed) {
  std::filesystem::remove(controlPath_);
  thread_ = std::thread([this] { Loop(); });
}

FullDisk::~FullDisk() { Stop(); }

void FullDisk::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FullDisk::Loop() {
  if (!WaitForStore()) return;
  while (Pause(Between(pattern_.shortestGap, pattern_.longestGap)) && FillOnce()) {
  }
}

// A disk full while the host makes its database would keep it from starting at all, which is not
// the failure this is about.
bool FullDisk::WaitForStore() {
  while (!StoreMade(dbPath_)) {
    if (!Pause(kLookAgain)) return false;
  }
  return true;
}

bool FullDisk::FillOnce() {
  const int fd = ::open(controlPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    broken_ = true;
    return false;
  }
  ::close(fd);
  ++spells_;
  Pause(Between(pattern_.shortestFull, pattern_.longestFull));
  // A control file left behind would keep the disk full for the drain.
  std::error_code error;
  std::filesystem::remove(controlPath_, error);
  if (error) broken_ = true;
  return !error;
}

bool FullDisk::Pause(milliseconds span) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, span, [this] { return stop_; });
}

milliseconds FullDisk::Between(milliseconds low, milliseconds high) {
  return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random_));
}

}  // namespace killtest
