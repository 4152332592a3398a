// The work directory's files opened without following links, as regular files only.
#include "base/workdir_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace workdirfiles {
namespace {

// Opens the last component of name in dirfd, refusing what is not a regular file.
int OpenLast(int dirfd, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(dirfd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string Ownership(int fd, const std::string& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return shown + ": " + std::strerror(errno);
  if (info.st_uid != ::geteuid()) {
    return shown + " belongs to user " + std::to_string(info.st_uid) + ", not to " + std::to_string(::geteuid()) +
           ", who runs centrala: anyone who owns it could plant files in it; chown " +
           std::to_string(::geteuid()) + " it";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return shown + " may be written by its group or by others (mode " + Mode(info.st_mode) +
           "), who could plant files in it; chmod go-w it";
  }
  return {};
}

std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

int OpenFile(const char* name, int flags, mode_t mode) {
  if (name[0] == '/') return OpenFileAt(name, flags, mode);  // an operator's path, as the read-only commands give
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return OpenLast(AT_FDCWD, name, flags, mode);
  // Each directory on the way is opened without following a link, then the file in the last one.
  int dirfd = AT_FDCWD;
  const char* at = name;
  while (at < slash) {
    const char* end = std::strchr(at, '/');
    const std::string part(at, static_cast<std::size_t>(end - at));
    const int next = ::openat(dirfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (dirfd != AT_FDCWD) ::close(dirfd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    dirfd = next;
    at = end + 1;
  }
  const int fd = OpenLast(dirfd, slash + 1, flags, mode);
  const int error = errno;
  ::close(dirfd);
  errno = error;
  return fd;
}

int OpenFileAt(const std::string& path, int flags, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return OpenLast(AT_FDCWD, path.c_str(), flags, mode);
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  const int dirfd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return -1;
  const int fd = OpenLast(dirfd, path.c_str() + slash + 1, flags, mode);
  const int error = errno;
  ::close(dirfd);
  errno = error;
  return fd;
}

std::uint64_t RegularSize(const char* path, std::uint64_t* inode) {
  struct stat info {};
  const bool regular = ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
  if (inode != nullptr) *inode = regular ? static_cast<std::uint64_t>(info.st_ino) : 0;
  return regular ? static_cast<std::uint64_t>(info.st_size) : 0;
}

int CreateTemporary(const char* name, mode_t mode) {
  if (::unlink(name) != 0 && errno != ENOENT) return -1;
  return OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FinishReplacing(int fd, const std::string& temporary, const std::string& path, std::string_view text, bool sync,
                     std::string* error) {
  const bool ok = fd >= 0 && WriteAll(fd, text) && (!sync || ::fsync(fd) == 0);
  const int failure = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    *error = temporary + ": " + std::strerror(failure);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace workdirfiles
