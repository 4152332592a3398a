// Who holds WORKDIR/centrala.lock, found in /proc/locks by its inode without taking it.
#include "workdir/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/workdir_files.h"
#include "workdir/workdir_lock.h"

namespace workdir {

LockHolder FindLockHolder(const std::string& workdir, const std::string& locks) {
  LockHolder holder;
  const std::string path = (std::filesystem::path(workdir) / kLockFile).string();
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) {
    if (errno == ENOENT) {
      holder.state = LockHolder::State::kNone;  // no run ever began here
    } else {
      holder.why = path + ": " + std::strerror(errno);
    }
    return holder;
  }
  std::ifstream table(locks);
  if (!table) {
    holder.why = locks + " cannot be read, so whether a collector holds " + path + " is not known";
    return holder;
  }
  // The PID the holder wrote into the file, to tell its lock from one of another file system's
  // file of the same inode number.
  std::string written;
  if (const int fd = workdirfiles::OpenFileAt(path, O_RDONLY); fd >= 0) {
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got > 0) std::istringstream(std::string(text, static_cast<std::size_t>(got))) >> written;
  }
  // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:5441316 0 EOF"; a waiter's line has "->" after the number.
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> access >> pid >> where) || access != "WRITE") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != static_cast<unsigned long long>(file.st_ino)) continue;
    // The kernel names the file system's own device, which a stacked file system (overlayfs)
    // does not show to stat: there the PID must agree as well.
    if ((major != ::major(file.st_dev) || minor != ::minor(file.st_dev)) && pid != written) continue;
    holder.state = LockHolder::State::kRuns;
    holder.pid = std::atoll(pid.c_str());
    return holder;
  }
  holder.state = LockHolder::State::kNone;
  return holder;
}

}  // namespace workdir
