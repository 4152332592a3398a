// The host's file operations on its journal and recovery files, and the countdown that fails the Nth.
#include "base/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/workdir_files.h"

namespace disk {
namespace {

std::atomic<long> gCountdown{0};  // 0: no fault armed
std::atomic<bool> gFired{false};

// True (errno EIO) when this operation is the one to fail.
bool Injected() {
  long left = gCountdown.load();
  while (left > 0 && !gCountdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  gFired = true;
  errno = EIO;
  return true;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  return Injected() ? -1 : workdirfiles::OpenFile(path, flags, mode);
}

ssize_t PWrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return Injected() ? -1 : ::pwrite(fd, bytes, count, offset);
}

ssize_t PWriteV(int fd, const iovec* parts, int count, off_t offset) {
  return Injected() ? -1 : ::pwritev(fd, parts, count, offset);
}

int Truncate(int fd, off_t length) { return Injected() ? -1 : ::ftruncate(fd, length); }
int Sync(int fd) { return Injected() ? -1 : ::fsync(fd); }
int DataSync(int fd) { return Injected() ? -1 : ::fdatasync(fd); }
int Unlink(const char* path) { return Injected() ? -1 : ::unlink(path); }
int MakeDirectory(const char* path, mode_t mode) { return Injected() ? -1 : ::mkdir(path, mode); }

void FailNthOperation(long n) {
  gFired = false;
  gCountdown = n > 0 ? n : 0;
}

bool FaultFired() { return gFired.load(); }

}  // namespace disk
