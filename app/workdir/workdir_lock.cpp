// The work directory's flock, taken once for the run and released by the kernel at its end.
#include "workdir/workdir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/workdir_files.h"

namespace workdir {

WorkdirLock::~WorkdirLock() {
  if (fd_ >= 0) ::close(fd_);
}

app::Outcome WorkdirLock::Take(const std::string& workdir) {
  const std::string path = (std::filesystem::path(workdir) / kLockFile).string();
  const int fd = workdirfiles::OpenFile(kLockFile, O_RDWR | O_CREAT, 0640);
  if (fd < 0) return app::Failure::Io(path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char holder[32] = {};
    const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
    ::close(fd);
    if (error != EWOULDBLOCK) return app::Failure::Io(path + ": " + std::strerror(error));
    std::string pid(holder, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return app::Failure::Busy("work directory " + workdir + " is in use by another centrala" +
                              (pid.empty() ? std::string() : " (PID " + pid + ")") + "; one host per work directory");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock is what counts; the PID only makes the refusal clearer.
  }
  fd_ = fd;
  return std::nullopt;
}

}  // namespace workdir
