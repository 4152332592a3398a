// What the store's two faults (store_locker.h, full_disk.h) share: the host's database is left
// alone until the host has made it, its calls table there and WAL mode on, and then a thread of
// the fault's own fails it for random spans with random gaps between them, drawn from a seed so
// that a run can be repeated.
#ifndef CENTRALA_TESTS_KILL_STORE_FAULT_H
#define CENTRALA_TESTS_KILL_STORE_FAULT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

struct sqlite3;

namespace killtest {

// Whether the host has made the database db is open on: its calls table is there and it is in
// WAL mode.
bool StoreMade(sqlite3* db);
// The same for the database at dbPath, through a read-only connection closed again at once.
bool StoreMade(const std::string& dbPath);

// The thread a fault runs on, with the clock it waits on and the dice of its spans.
class FaultThread {
 public:
  explicit FaultThread(std::uint64_t seed) : random_(seed) {}
  ~FaultThread();  // stops, as Stop does
  FaultThread(const FaultThread&) = delete;
  FaultThread& operator=(const FaultThread&) = delete;

  // Runs loop on the thread, once; loop should return as soon as a Pause returns false.
  void Start(std::function<void()> loop);
  // Ends a Pause under way and those after it, and joins the thread.
  void Stop();
  // Sleeps, unless stopped before the time is up; false once stopped.
  bool Pause(std::chrono::milliseconds span);
  // A span from low to high, drawn from the seed.
  std::chrono::milliseconds Between(std::chrono::milliseconds low, std::chrono::milliseconds high);

 private:
  std::mt19937_64 random_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace killtest

#endif
