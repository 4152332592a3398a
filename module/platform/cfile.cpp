// POSIX file I/O behind CFile. Short reads and writes are continued, EINTR is retried.
#include "platform/cfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using platform::FileOperation;

long gFaultCountdown = 0;  // 0: no fault armed
bool gFaultFired = false;
platform::FileOperationObserver gObserver = nullptr;
void* gObserverContext = nullptr;

// The one place every disk operation passes: true when this one is to fail.
bool InjectFault(FileOperation operation, const CFile* file, const char* name) {
  const bool fail = gFaultCountdown > 0 && --gFaultCountdown == 0;
  if (fail) gFaultFired = true;
  if (gObserver != nullptr) gObserver(operation, file, name, fail, gObserverContext);
  return fail;
}

[[noreturn]] void ThrowErrno() {
  const int error = errno;
  CFileException::Cause cause = CFileException::generic;
  if (error == ENOENT) cause = CFileException::fileNotFound;
  if (error == EACCES || error == EPERM) cause = CFileException::accessDenied;
  if (error == ENOSPC || error == EDQUOT) cause = CFileException::diskFull;
  throw CFileException(cause, error);
}

[[noreturn]] void ThrowInjected() { throw CFileException(CFileException::injected, 0); }

std::string DirectoryOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return ".";
  if (slash == name) return "/";
  return std::string(name, slash);
}

}  // namespace

const char* CFileException::what() const noexcept {
  switch (m_cause) {
    case fileNotFound: return "file not found";
    case accessDenied: return "access denied";
    case diskFull: return "disk full";
    case endOfFile: return "end of file";
    case injected: return "injected file fault";
    case generic: break;
  }
  return "file error";
}

CFile::~CFile() { Close(); }

int CFile::Open(const char* name, unsigned flags) {
  Close();
  if (InjectFault(FileOperation::open, this, name)) return 0;
  int mode = O_RDONLY;
  if ((flags & 0x3) == modeWrite) mode = O_WRONLY;
  if ((flags & 0x3) == modeReadWrite) mode = O_RDWR;
  if ((flags & modeCreate) != 0) {
    mode |= O_CREAT;
    if ((flags & modeNoTruncate) == 0) mode |= O_TRUNC;
  }
  // A symbolic link is not followed and only a regular file is kept, opened without blocking: a
  // FIFO under a record file's name would hold the caller for ever.
  int fd;
  do {
    fd = ::open(name, mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    fd = -1;
    errno = error;
  }
  m_fd = fd;
  return fd >= 0 ? 1 : 0;
}

unsigned CFile::Read(void* buffer, unsigned count) {
  if (InjectFault(FileOperation::read, this, nullptr)) ThrowInjected();
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return done;
}

void CFile::Write(const void* buffer, unsigned count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned limit = count;
  const bool fail = InjectFault(FileOperation::write, this, nullptr);
  if (fail) limit = count / 2;
  unsigned done = 0;
  while (done < limit) {
    const ssize_t n = ::write(m_fd, bytes + done, limit - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    done += static_cast<unsigned>(n);
  }
  if (fail) ThrowInjected();
}

std::int64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
  if (InjectFault(FileOperation::seek, this, nullptr)) ThrowInjected();
  const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (position < 0) ThrowErrno();
  return position;
}

std::int64_t CFile::GetLength() {
  struct stat status {};
  if (::fstat(m_fd, &status) != 0) ThrowErrno();
  return status.st_size;
}

void CFile::SetLength(std::int64_t length) {
  if (InjectFault(FileOperation::setLength, this, nullptr)) ThrowInjected();
  int result;
  do {
    result = ::ftruncate(m_fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) ThrowErrno();
}

void CFile::Flush() {
  if (InjectFault(FileOperation::flush, this, nullptr)) ThrowInjected();
  if (::fsync(m_fd) != 0) ThrowErrno();
}

void CFile::Close() {
  if (m_fd < 0) return;
  ::close(m_fd);  // Not retried on EINTR: on Linux the descriptor is gone either way.
  m_fd = -1;
}

void CFile::Rename(const char* oldName, const char* newName) {
  if (InjectFault(FileOperation::rename, nullptr, oldName)) ThrowInjected();
  if (std::rename(oldName, newName) != 0) ThrowErrno();
}

void CFile::Remove(const char* name) {
  if (InjectFault(FileOperation::remove, nullptr, name)) ThrowInjected();
  if (::unlink(name) != 0) ThrowErrno();
}

bool CFile::Exists(const char* name) {
  struct stat status {};
  return ::stat(name, &status) == 0;
}

std::int64_t CFile::RegularFileLength(const char* name) {
  struct stat status {};
  if (::lstat(name, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

void CFile::FlushDirectoryOf(const char* name) {
  if (InjectFault(FileOperation::flushDirectory, nullptr, name)) ThrowInjected();
  const std::string directory = DirectoryOf(name);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno();
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (result != 0) ThrowErrno();
}

namespace platform {

void FailNthFileOperation(long n) {
  gFaultCountdown = n > 0 ? n : 0;
  gFaultFired = false;
}

bool FileFaultFired() { return gFaultFired; }

void ObserveFileOperations(FileOperationObserver observer, void* context) {
  gObserver = observer;
  gObserverContext = context;
}

}  // namespace platform
