// The store's disk made full at random: the control file of centrala-full-disk-preload (loaded
// into the host) is made for random spans with random gaps between them, so that storing a call
// fails at once with "database or disk is full" and the call goes to the retry list. The journal
// and the record files are on the same disk and go on working: only the database's files fail.
#ifndef CENTRALA_TESTS_KILL_FULL_DISK_H
#define CENTRALA_TESTS_KILL_FULL_DISK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "store_fault.h"

namespace killtest {

// The variables that tell the preload library its database and its control file.
inline constexpr const char* kFullDiskDatabaseVariable = "CENTRALA_FULL_DISK_DB";
inline constexpr const char* kFullDiskControlVariable = "CENTRALA_FULL_DISK_CONTROL";

struct FullPattern {
  std::chrono::milliseconds shortestFull{200};  // a full disk lasts at least this
  std::chrono::milliseconds longestFull{2000};  // and at most this
  std::chrono::milliseconds shortestGap{200};   // between two, at least this
  std::chrono::milliseconds longestGap{2500};   // and at most this
};

class FullDisk {
 public:
  // Starts making controlPath once the host has made dbPath, its calls table included; the same
  // seed gives the same spans. The control file must not exist yet.
  FullDisk(std::string dbPath, std::string controlPath, std::uint64_t seed, FullPattern pattern = {});
  ~FullDisk();  // stops, as Stop does
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Ends a full spell (the control file is gone when it returns) and joins the thread.
  void Stop();
  // Spans in which the disk was full.
  int Spells() const { return spells_.load(); }
  // Whether the control file could not be made once; the spells ended then.
  bool Broken() const { return broken_.load(); }

 private:
  void Loop();
  bool WaitForStore();
  bool FillOnce();

  const std::string dbPath_;
  const std::string controlPath_;
  const FullPattern pattern_;
  std::atomic<int> spells_{0};
  std::atomic<bool> broken_{false};
  FaultThread thread_;  // last: it stops before the rest goes
};

}  // namespace killtest

#endif
