#include "snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace powercut {
namespace {

bool ReadEntries(int fd, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    DirectoryEntry e;
    e.name = d->d_name;
    if (Identify(::dirfd(dir), d->d_name, e.key, e.type, e.mode)) entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

// Takes over fd.
bool SnapshotOf(int fd, Snapshot& out) {
  EntryType type = EntryType::kOther;
  std::uint32_t mode = 0;
  if (!Identify(fd, "", out.key, type, mode) || type == EntryType::kOther) {
    ::close(fd);
    return false;
  }
  out.directory = type == EntryType::kDirectory;
  if (out.directory) return ReadEntries(fd, out.entries);
  const bool ok = ReadWhole(fd, out.content);
  ::close(fd);
  return ok;
}

void Walk(const std::string& path, std::vector<Snapshot>& into, int depth) {
  Snapshot s;
  if (depth > 64 || !TakeSnapshotAt(path, s)) return;
  const bool directory = s.directory;
  std::vector<std::string> below;
  if (directory) {
    for (const DirectoryEntry& e : s.entries) {
      if (e.type != EntryType::kOther) below.push_back(path + "/" + e.name);
    }
  }
  into.push_back(std::move(s));
  for (const std::string& next : below) Walk(next, into, depth + 1);
}

}  // namespace

bool Identify(int dirfd, const char* name, InodeKey& key, EntryType& type, std::uint32_t& mode) {
  struct statx x {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &x) != 0) return false;
  key.device = makedev(x.stx_dev_major, x.stx_dev_minor);
  key.inode = x.stx_ino;
  key.bornSeconds = (x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime.tv_sec : 0;
  key.bornNanoseconds = (x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime.tv_nsec : 0;
  type = S_ISREG(x.stx_mode) ? EntryType::kFile : S_ISDIR(x.stx_mode) ? EntryType::kDirectory : EntryType::kOther;
  mode = x.stx_mode & 07777;
  return true;
}

bool ReadWhole(int fd, std::string& content) {
  content.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, at);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    content.append(buffer, static_cast<std::size_t>(count));
    at += count;
  }
}

bool TakeSnapshot(int fd, Snapshot& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return own >= 0 && SnapshotOf(own, out);
}

bool TakeSnapshotAt(const std::string& path, Snapshot& out) {
  const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  return own >= 0 && SnapshotOf(own, out);
}

std::vector<Snapshot> TakeTreeSnapshot(const std::string& root) {
  std::vector<Snapshot> all;
  Walk(root, all, 0);
  return all;
}

}  // namespace powercut
