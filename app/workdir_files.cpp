#include "workdir_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "callrecords/record_files.h"
#include "journal.h"

namespace workdir {
namespace {

// The names the host and the module keep in a work directory.
constexpr const char* kFiles[] = {"centrala.lock",       "centrala.counts",     "centrala.counts.tmp",
                                  "centrala.counts.bad", "centrala.requeue",    "centrala.requeue.tmp",
                                  callrecords::kRetryList, callrecords::kTemporaryList,
                                  callrecords::kErrorFile, callrecords::kBadDateFile};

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

// Empty when the directory open as fd may hold the host's files.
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

}  // namespace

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

app::Outcome Enter(const std::string& directory, bool create) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (create && !fs::exists(directory, error)) {
    const mode_t before = ::umask(027);
    fs::create_directories(directory, error);
    ::umask(before);
    if (error) return app::Failure::Io("work directory " + directory + ": " + error.message());
  }
  // The operator's path may end in a link; what it names is checked and entered as one directory.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    if (why == ENOENT) return app::Failure::NoInput("work directory " + directory + ": " + std::strerror(why));
    return app::Failure::Io("work directory " + directory + ": " + std::strerror(why));
  }
  std::string problem = Ownership(fd, "work directory " + directory);
  const bool entered = problem.empty() && ::fchdir(fd) == 0;
  const int why = errno;
  ::close(fd);
  if (!problem.empty()) return app::Failure::Config(std::move(problem));
  if (!entered) return app::Failure::Io("work directory " + directory + ": " + std::strerror(why));
  return CheckFiles();
}

app::Outcome CheckFiles() {
  struct stat info {};
  if (::lstat(journal::kDirectory, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return app::Failure::Config(std::string(journal::kDirectory) + " in the work directory is " + KindOf(info.st_mode) +
                                  ", not a directory: move it aside and start again");
    }
    const int fd = ::open(journal::kDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::string problem = Ownership(fd, std::string("the journal's directory ") + journal::kDirectory);
      ::close(fd);
      if (!problem.empty()) return app::Failure::Config(std::move(problem));
    }
  }
  for (const char* name : kFiles) {
    if (::lstat(name, &info) != 0 || S_ISREG(info.st_mode)) continue;
    return app::Failure::Config(std::string(name) + " in the work directory is " + KindOf(info.st_mode) +
                                ", not a regular file: nothing there may be followed or waited on; remove it or move "
                                "it aside and start again");
  }
  if (DIR* dir = ::opendir(journal::kDirectory)) {
    std::string stranger;
    mode_t kind = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = std::string(journal::kDirectory) + "/" + name;
      if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        stranger = path;
        kind = info.st_mode;
        break;
      }
    }
    ::closedir(dir);
    if (!stranger.empty()) {
      return app::Failure::Config(stranger + " is " + KindOf(kind) +
                                  ", not a regular file: remove it or move it aside and start again");
    }
  }
  return std::nullopt;
}

}  // namespace workdir
