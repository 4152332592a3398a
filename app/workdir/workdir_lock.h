// One host per work directory: an exclusive lock on WORKDIR/centrala.lock, taken before anything
// else is opened and held for the whole run. The kernel drops it when the process ends, however it
// ends, so a killed host never leaves it behind. The file holds the holder's PID for the message
// that refuses a second host.
#ifndef CENTRALA_APP_WORKDIR_WORKDIR_LOCK_H
#define CENTRALA_APP_WORKDIR_WORKDIR_LOCK_H

#include <string>

#include "base/failure.h"

namespace workdir {

inline constexpr const char* kLockFile = "centrala.lock";

class WorkdirLock {
 public:
  WorkdirLock() = default;
  ~WorkdirLock();
  WorkdirLock(const WorkdirLock&) = delete;
  WorkdirLock& operator=(const WorkdirLock&) = delete;

  // Nothing once the lock is held; else why not: 75 when another process holds it (the message
  // gives its PID when the file holds one), 74 when the lock file cannot be opened or locked. The
  // current directory is the work directory (workdir::Enter); workdir names it in messages.
  app::Outcome Take(const std::string& workdir);

 private:
  int fd_ = -1;
};

}  // namespace workdir

#endif
