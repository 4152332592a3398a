// A second connection to the host's database that holds BEGIN EXCLUSIVE for random spans with
// random gaps between them, so that storing a call fails at times and the call goes to the retry
// list. The database is in WAL mode: the lock keeps writers out and lets readers in.
#ifndef CENTRALA_TESTS_KILL_STORE_LOCKER_H
#define CENTRALA_TESTS_KILL_STORE_LOCKER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "store_fault.h"

struct sqlite3;

namespace killtest {

struct LockPattern {
  std::chrono::milliseconds longestHold{1500};  // a lock lasts 0 to this long
  std::chrono::milliseconds shortestGap{200};   // between two locks, at least this
  std::chrono::milliseconds longestGap{2500};   // and at most this
};

class StoreLocker {
 public:
  // Starts locking dbPath once the host has made it, its calls table included; the same seed gives
  // the same spans.
  StoreLocker(std::string dbPath, std::uint64_t seed, LockPattern pattern = {});
  ~StoreLocker();  // stops, as Stop does
  StoreLocker(const StoreLocker&) = delete;
  StoreLocker& operator=(const StoreLocker&) = delete;

  // Ends a lock being held, closes the connection and joins the thread.
  void Stop();
  // Spans in which the database was held.
  int Locks() const { return locks_.load(); }

 private:
  void Loop();
  bool OpenWhenReady();
  void HoldOnce();

  const std::string dbPath_;
  const LockPattern pattern_;
  sqlite3* db_ = nullptr;
  std::atomic<int> locks_{0};
  FaultThread thread_;  // last: it stops before the rest goes
};

}  // namespace killtest

#endif
