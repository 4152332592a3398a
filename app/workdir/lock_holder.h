// Whether a collector runs in a work directory, as its lock says: a run holds an exclusive flock
// on WORKDIR/centrala.lock (workdir_lock.h) until it ends, however it ends. The reading commands
// look without taking the lock, even for a moment, since a collector starting in that moment
// would be refused: the kernel lists every flock in /proc/locks with its holder's PID and the
// file's device and inode, and a lock file whose inode is not listed there is a dead run's.
#ifndef CENTRALA_APP_WORKDIR_LOCK_HOLDER_H
#define CENTRALA_APP_WORKDIR_LOCK_HOLDER_H

#include <cstdint>
#include <string>

namespace workdir {

struct LockHolder {
  enum class State { kRuns, kNone, kCannotTell } state = State::kCannotTell;
  std::int64_t pid = 0;  // kRuns: the holder's PID (0 when the kernel shows none)
  std::string why;       // kCannotTell: why
};

// The holder of WORKDIR/centrala.lock. locks: the kernel's table (a test gives another).
LockHolder FindLockHolder(const std::string& workdir, const std::string& locks = "/proc/locks");

}  // namespace workdir

#endif
