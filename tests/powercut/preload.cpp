// centrala-powercut-preload: an LD_PRELOAD library that records, at every successful fsync,
// fdatasync, syncfs or sync of a file or directory under the tree CENTRALA_POWERCUT_TREE names,
// what a power cut at that moment would keep of it (tree_records.h), in a log of its own in the
// folder CENTRALA_POWERCUT_RECORDS names (<pid>.log). Without both variables it only passes the
// calls on. Every process recording into one folder (the host, and a second connection to its
// database in a process of its own) counts its syncs from the one counter of the folder's file
// "sequence", mapped shared, and takes a number and reads what the sync makes durable holding an
// flock on that file: the numbers order the snapshots of all those processes as they were taken,
// and the rebuild applies every log's records in that order. CENTRALA_POWERCUT_IGNORE may name files (by their last path component) whose syncs
// are passed on and not recorded, as if the host had never made them: that checks that the test
// catches a missing sync. CENTRALA_POWERCUT_VERIFY=1 reads every synced file whole as well and
// compares it with what the record says; when they differ the process says so on its standard
// error and ends with kVerifyFailedStatus.
//
// A sync reads only what changed (file_changes.h): the library wraps the calls that change a
// file's bytes (write, pwrite, writev, pwritev and their 64 and v2 forms, ftruncate, truncate,
// fallocate, posix_fallocate, open and creat with O_TRUNC) and keeps, per inode on the tree's
// device, the ranges written since its last sync. The first sync of an inode in the process reads
// it whole. A file written in ways the wrappers cannot follow is read whole at every sync: one with
// a shared writable mapping (SQLite's -shm; it is never synced) and one opened through stdio
// (fopen, fdopen, freopen: glibc's stdio writes inside itself), or written by copy_file_range,
// sendfile or splice. Not followed at all: another process's writes (a process under the library
// records them at its own syncs; what this one's sync makes durable of them before that counts
// only from there), io_uring, raw syscall(2) and
// a write a signal handler makes while its thread is inside the library; write() and writev() are
// taken to have written at the descriptor's offset before the call (at the end under O_APPEND).
// CENTRALA_POWERCUT_VERIFY catches any of those that happens.
//
// What it takes as durable, and what it leaves out:
// - The state is read just before the real call: a successful sync has put at least that on the
//   disk. Bytes written by another thread during the call count only from the next sync.
// - fdatasync counts as fsync: both put the data and the size a read needs on the disk.
// - sync_file_range is no barrier (it waits for no metadata and no cache flush) and is left alone,
//   as are msync, O_SYNC and O_DSYNC: writes made durable only by those count as lost. None of them
//   is used by the host or SQLite as built here.
// - A file is found by the path /proc/self/fd gives for the descriptor; a file reached through a
//   hard link outside the tree is not recorded, and one reached inside it is recorded once, by
//   inode.
// - A failed sync records nothing; what it read is recorded by the next sync of the inode that
//   works. Syncs of one inode in two threads may return in either order: the first to return
//   records every earlier snapshot with its own, the other's record is then dropped.
// - The log is never synced itself: a kill leaves it in the page cache, and the rebuild runs on
//   the same machine.
// - A sync made by a signal handler inside another sync of the same thread passes unrecorded, and
//   a child made by fork starts a log of its own and opens the counter again (the host forks none).
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "file_changes.h"
#include "snapshot.h"
#include "tree_records.h"

namespace {

using powercut::DirtyRanges;
using powercut::FileChange;
using powercut::InodeKey;
using powercut::kToTheEnd;
using powercut::Snapshot;

struct Config {
  std::string tree;     // canonical, without a trailing slash
  std::string records;  // the folder of the logs
  std::string ignored;  // a file name whose syncs count for nothing; empty for none
  std::uint64_t treeDevice = 0;
  bool verify = false;  // CENTRALA_POWERCUT_VERIFY: check every file record against a whole read
  bool active = false;
};

// A snapshot whose sync has not been recorded yet.
struct Pending {
  FileChange change;
  bool checkable = false;  // verify: no write was under way, so whole is what change leads to
  std::string whole;       // verify: the file as a whole read found it
};

// A regular file on the tree's device, by inode.
struct Tracked {
  DirtyRanges dirty;             // written since its last snapshot
  bool snapshotted = false;      // a snapshot of it was taken: the next reads only what changed
  bool unseen = false;           // written where the wrappers cannot see: read whole at every sync
  std::uint64_t snapshotSize = 0;  // its size at the last snapshot
  int writing = 0;               // writes under way
  std::deque<Pending> pending;   // oldest first
  bool recorded = false;         // a record of it is in the log: the next one may be a change
  std::uint64_t recordedSize = 0;
  std::string shadow;            // verify: its content as the records have it
};

// What this process last recorded of a directory: a listing recorded after a newer one is dropped.
struct DirectoryLast {
  std::uint64_t sequence = 0;
  std::string payload;  // to tell an unchanged listing
};

struct Recorder {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pid_t pid = 0;   // whose log fd is
  int fd = -1;
  int counterFd = -1;                  // the folder's "sequence", locked while a snapshot is taken
  std::uint64_t* counter = nullptr;    // its bytes, mapped shared: the last number taken
  bool broken = false;  // a write failed: nothing more is recorded, so no record follows a gap
  std::map<InodeKey, Tracked> files;
  std::map<InodeKey, DirectoryLast> directories;
};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

pthread_once_t once = PTHREAD_ONCE_INIT;
// Made at the first call, not by this library's static constructors: another library's constructor
// (one that reads its settings with fopen while the program loads) may call a wrapper before they
// run, and a constructor running after Initialize would set the settings back to nothing.
Config& TheConfig() {
  static Config* const settings = new Config;
  return *settings;
}
Recorder* recorder = nullptr;  // never freed: a sync may come from a destructor at exit
thread_local bool inside = false;

#define POWERCUT_REAL(name) decltype(&::name) real_##name = nullptr
POWERCUT_REAL(fsync);
POWERCUT_REAL(fdatasync);
POWERCUT_REAL(syncfs);
POWERCUT_REAL(sync);
POWERCUT_REAL(write);
POWERCUT_REAL(pwrite);
POWERCUT_REAL(pwrite64);
POWERCUT_REAL(writev);
POWERCUT_REAL(pwritev);
POWERCUT_REAL(pwritev64);
POWERCUT_REAL(pwritev2);
POWERCUT_REAL(pwritev64v2);
POWERCUT_REAL(ftruncate);
POWERCUT_REAL(ftruncate64);
POWERCUT_REAL(truncate);
POWERCUT_REAL(truncate64);
POWERCUT_REAL(fallocate);
POWERCUT_REAL(fallocate64);
POWERCUT_REAL(posix_fallocate);
POWERCUT_REAL(posix_fallocate64);
POWERCUT_REAL(open);
POWERCUT_REAL(open64);
POWERCUT_REAL(openat);
POWERCUT_REAL(openat64);
POWERCUT_REAL(creat);
POWERCUT_REAL(creat64);
POWERCUT_REAL(fopen);
POWERCUT_REAL(fopen64);
POWERCUT_REAL(freopen);
POWERCUT_REAL(freopen64);
POWERCUT_REAL(fdopen);
POWERCUT_REAL(mmap);
POWERCUT_REAL(mmap64);
POWERCUT_REAL(copy_file_range);
POWERCUT_REAL(sendfile);
POWERCUT_REAL(sendfile64);
POWERCUT_REAL(splice);
#undef POWERCUT_REAL
int (*real_open_2)(const char*, int) = nullptr;
int (*real_open64_2)(const char*, int) = nullptr;
int (*real_openat_2)(int, const char*, int) = nullptr;
int (*real_openat64_2)(int, const char*, int) = nullptr;

void Initialize() {
#define POWERCUT_NEXT(name) real_##name = Next<decltype(real_##name)>(#name)
  POWERCUT_NEXT(fsync);
  POWERCUT_NEXT(fdatasync);
  POWERCUT_NEXT(syncfs);
  POWERCUT_NEXT(sync);
  POWERCUT_NEXT(write);
  POWERCUT_NEXT(pwrite);
  POWERCUT_NEXT(pwrite64);
  POWERCUT_NEXT(writev);
  POWERCUT_NEXT(pwritev);
  POWERCUT_NEXT(pwritev64);
  POWERCUT_NEXT(pwritev2);
  POWERCUT_NEXT(pwritev64v2);
  POWERCUT_NEXT(ftruncate);
  POWERCUT_NEXT(ftruncate64);
  POWERCUT_NEXT(truncate);
  POWERCUT_NEXT(truncate64);
  POWERCUT_NEXT(fallocate);
  POWERCUT_NEXT(fallocate64);
  POWERCUT_NEXT(posix_fallocate);
  POWERCUT_NEXT(posix_fallocate64);
  POWERCUT_NEXT(open);
  POWERCUT_NEXT(open64);
  POWERCUT_NEXT(openat);
  POWERCUT_NEXT(openat64);
  POWERCUT_NEXT(creat);
  POWERCUT_NEXT(creat64);
  POWERCUT_NEXT(fopen);
  POWERCUT_NEXT(fopen64);
  POWERCUT_NEXT(freopen);
  POWERCUT_NEXT(freopen64);
  POWERCUT_NEXT(fdopen);
  POWERCUT_NEXT(mmap);
  POWERCUT_NEXT(mmap64);
  POWERCUT_NEXT(copy_file_range);
  POWERCUT_NEXT(sendfile);
  POWERCUT_NEXT(sendfile64);
  POWERCUT_NEXT(splice);
#undef POWERCUT_NEXT
  real_open_2 = Next<decltype(real_open_2)>("__open_2");
  real_open64_2 = Next<decltype(real_open64_2)>("__open64_2");
  real_openat_2 = Next<decltype(real_openat_2)>("__openat_2");
  real_openat64_2 = Next<decltype(real_openat64_2)>("__openat64_2");
  const char* tree = std::getenv("CENTRALA_POWERCUT_TREE");
  const char* records = std::getenv("CENTRALA_POWERCUT_RECORDS");
  if (tree == nullptr || records == nullptr || *tree == '\0' || *records == '\0') return;
  char* canonical = ::realpath(tree, nullptr);
  if (canonical == nullptr) return;
  TheConfig().tree = canonical;
  std::free(canonical);
  struct stat st {};
  if (::stat(TheConfig().tree.c_str(), &st) != 0) return;
  TheConfig().treeDevice = st.st_dev;
  TheConfig().records = records;
  if (const char* ignored = std::getenv("CENTRALA_POWERCUT_IGNORE")) TheConfig().ignored = ignored;
  const char* verify = std::getenv("CENTRALA_POWERCUT_VERIFY");
  TheConfig().verify = verify != nullptr && std::strcmp(verify, "1") == 0;
  recorder = new Recorder;
  TheConfig().active = true;
}

void Ready() { pthread_once(&once, Initialize); }

bool Recording() {
  Ready();
  return TheConfig().active && !inside;
}

// Marks the thread as inside the library for as long as it lives: what the library calls itself,
// and a signal handler that runs meanwhile, passes straight through.
struct Inside {
  Inside() { inside = true; }
  ~Inside() { inside = false; }
};

struct Locked {
  Locked() { pthread_mutex_lock(&recorder->mutex); }
  ~Locked() { pthread_mutex_unlock(&recorder->mutex); }
};

bool InTree(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  const std::string_view p(path, static_cast<std::size_t>(length));
  const std::string& t = TheConfig().tree;
  const bool in = p.size() >= t.size() && p.compare(0, t.size(), t) == 0 && (p.size() == t.size() || p[t.size()] == '/');
  const std::string_view name = p.substr(p.rfind('/') + 1);
  return in && (TheConfig().ignored.empty() || name != TheConfig().ignored);
}

bool WriteAll(int fd, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t count = real_write(fd, bytes.data() + at, bytes.size() - at);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    at += static_cast<std::size_t>(count);
  }
  return true;
}

// A regular file's key and size; false for anything else, or off the tree's device.
bool RegularOnTreeDevice(int dirfd, const char* name, int flags, InodeKey& key, std::uint64_t* size) {
  struct statx x {};
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &x) != 0 || !S_ISREG(x.stx_mode) ||
      makedev(x.stx_dev_major, x.stx_dev_minor) != TheConfig().treeDevice) {
    return false;
  }
  key.device = makedev(x.stx_dev_major, x.stx_dev_minor);
  key.inode = x.stx_ino;
  key.bornSeconds = (x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime.tv_sec : 0;
  key.bornNanoseconds = (x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime.tv_nsec : 0;
  if (size != nullptr) *size = x.stx_size;
  return true;
}

// With the recorder's mutex held: a child made by fork starts afresh, its first sync of a file
// reading it whole into a log of its own.
void ForThisProcess(Recorder& r) {
  const pid_t pid = ::getpid();
  if (r.pid == pid) return;
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  // An flock belongs to the open file the parent shares: the child's must be its own.
  if (r.counter != nullptr) ::munmap(r.counter, sizeof *r.counter);
  if (r.counterFd >= 0) ::close(r.counterFd);
  r.counter = nullptr;
  r.counterFd = -1;
  r.files.clear();
  r.directories.clear();
  r.broken = false;
  r.pid = pid;
}

// With the recorder's mutex held.
bool OpenLog(Recorder& r) {
  ForThisProcess(r);
  if (r.fd >= 0 || r.broken) return !r.broken;
  ::mkdir(TheConfig().records.c_str(), 0755);
  const std::string path = TheConfig().records + "/" + std::to_string(r.pid) + ".log";
  r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (r.fd >= 0) return true;
  // Said once, on the program's standard error: a run that records nothing would pass for one
  // that lost everything.
  const std::string message = "centrala-powercut-preload: cannot make " + path + ": " + std::strerror(errno) + "\n";
  WriteAll(STDERR_FILENO, message);
  r.broken = true;
  return false;
}

// With the recorder's mutex held: the folder's counter, opened and mapped the first time; false
// (said once, and nothing more recorded) when it cannot be.
bool OpenCounter(Recorder& r) {
  ForThisProcess(r);
  if (r.counter != nullptr || r.broken) return !r.broken;
  ::mkdir(TheConfig().records.c_str(), 0755);
  const std::string path = TheConfig().records + "/sequence";
  r.counterFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct stat st {};
  void* mapped = MAP_FAILED;
  if (r.counterFd >= 0 && ::fstat(r.counterFd, &st) == 0 &&
      (st.st_size >= static_cast<off_t>(sizeof *r.counter) || real_ftruncate(r.counterFd, sizeof *r.counter) == 0)) {
    mapped = real_mmap(nullptr, sizeof *r.counter, PROT_READ | PROT_WRITE, MAP_SHARED, r.counterFd, 0);
  }
  if (mapped != MAP_FAILED) {
    r.counter = static_cast<std::uint64_t*>(mapped);
    return true;
  }
  const std::string message = "centrala-powercut-preload: cannot map " + path + ": " + std::strerror(errno) + "\n";
  WriteAll(STDERR_FILENO, message);
  if (r.counterFd >= 0) ::close(r.counterFd);
  r.counterFd = -1;
  r.broken = true;
  return false;
}

// Holds the counter's flock: the processes recording into the folder take their numbers and their
// snapshots one at a time.
struct CounterLocked {
  explicit CounterLocked(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~CounterLocked() { ::flock(fd_, LOCK_UN); }
  int fd_;
};

// ---- Following the writes ----

// A write's file, found before the call: tracked is false when it is none of ours.
struct Target {
  bool tracked = false;
  InodeKey key;
  std::uint64_t size = 0;  // before the write
  bool append = false;     // O_APPEND: the write goes to the end, whatever the offset
};

Target BeginWrite(int fd) {
  Target t;
  if (!Recording()) return t;
  Inside mark;
  t.tracked = RegularOnTreeDevice(fd, "", AT_EMPTY_PATH, t.key, &t.size);
  if (!t.tracked) return t;
  const int flags = ::fcntl(fd, F_GETFL);
  t.append = flags >= 0 && (flags & O_APPEND) != 0;
  Locked lock;
  ++recorder->files[t.key].writing;
  return t;
}

// [begin, end) of the target changed; nothing when begin >= end.
void EndWrite(const Target& t, std::uint64_t begin, std::uint64_t end) {
  if (!t.tracked) return;
  Inside mark;
  Locked lock;
  Tracked& f = recorder->files[t.key];
  --f.writing;
  f.dirty.Add(begin, end);
}

// A write to the target at offset (its end under O_APPEND or RWF_APPEND) came back with result.
ssize_t Wrote(const Target& t, off_t offset, ssize_t result, int flags) {
  if (!t.tracked) return result;
  const int error = errno;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  if (result > 0) {
    if (t.append || (flags & RWF_APPEND) != 0) {
      begin = t.size;  // and whatever another writer appended meanwhile
      end = kToTheEnd;
    } else {
      begin = static_cast<std::uint64_t>(offset);
      end = begin + static_cast<std::uint64_t>(result);
    }
  }
  EndWrite(t, begin, end);
  errno = error;
  return result;
}

off_t OffsetOf(const Target& t, int fd) {
  if (!t.tracked || t.append) return 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : at;
}

// The file of fd changed from offset on (a truncate, an open with O_TRUNC, an fallocate).
void ChangedFrom(int dirfd, const char* name, int flags, std::uint64_t offset, std::uint64_t end) {
  if (!Recording()) return;
  const int error = errno;
  Inside mark;
  InodeKey key;
  if (RegularOnTreeDevice(dirfd, name, flags, key, nullptr)) {
    Locked lock;
    recorder->files[key].dirty.Add(offset, end);
  }
  errno = error;
}

void ChangedFrom(int fd, std::uint64_t offset) { ChangedFrom(fd, "", AT_EMPTY_PATH, offset, kToTheEnd); }

// The file of fd may be written where the wrappers do not see it.
void Unseen(int fd) {
  if (fd < 0 || !Recording()) return;
  const int error = errno;
  Inside mark;
  InodeKey key;
  if (RegularOnTreeDevice(fd, "", AT_EMPTY_PATH, key, nullptr)) {
    Locked lock;
    recorder->files[key].unseen = true;
  }
  errno = error;
}

int Opened(int fd, int flags) {
  if (fd >= 0 && (flags & O_TRUNC) != 0) ChangedFrom(fd, 0);
  return fd;
}

FILE* OpenedStream(FILE* stream) {
  if (stream != nullptr) Unseen(::fileno(stream));
  return stream;
}

// A mapping whose stores reach the file.
bool Shared(int protection, int flags) {
  return (protection & PROT_WRITE) != 0 && (flags & MAP_ANONYMOUS) == 0 && (flags & MAP_TYPE) != MAP_PRIVATE;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// ---- Recording the syncs ----

// A file's snapshot, with the recorder's mutex held: the whole file the first time and when its
// writes are unseen, otherwise what changed since the snapshot before. False when it cannot be read.
bool TakeFile(Tracked& f, int fd, std::uint64_t taken, std::uint64_t size) {
  Pending p;
  p.change.sequence = taken;
  if (!f.snapshotted || f.unseen) {
    p.change.whole = true;
    if (!powercut::ReadWhole(fd, p.change.content)) return false;
    p.change.size = p.change.content.size();
  } else {
    DirtyRanges ranges = f.dirty;
    if (size > f.snapshotSize) ranges.Add(f.snapshotSize, kToTheEnd);
    p.change.size = size;
    if (!powercut::ReadPieces(fd, ranges, size, p.change)) return false;
  }
  if (TheConfig().verify && f.writing == 0) {
    if (p.change.whole) p.whole = p.change.content;
    p.checkable = p.change.whole || powercut::ReadWhole(fd, p.whole);
  }
  f.dirty.Clear();
  f.snapshotted = true;
  f.snapshotSize = p.change.size;
  f.pending.push_back(std::move(p));
  return true;
}

// What one sync is to record, once it has returned.
struct Taken {
  InodeKey key;
  bool directory = false;
  std::vector<powercut::DirectoryEntry> entries;  // a directory's
};

// With the recorder's mutex held: the snapshots of what fd names (the whole tree when wholeTree).
void TakeAll(int fd, bool wholeTree, std::uint64_t taken, std::vector<Taken>& into) {
  Recorder& r = *recorder;
  if (wholeTree) {
    for (Snapshot& s : powercut::TakeTreeSnapshot(TheConfig().tree)) {
      if (s.directory) {
        into.push_back({s.key, true, std::move(s.entries)});
        continue;
      }
      // Read whole already; what was written since the snapshot before counts from this one.
      Tracked& f = r.files[s.key];
      Pending p;
      p.change.sequence = taken;
      p.change.whole = true;
      p.change.size = s.content.size();
      if (TheConfig().verify && f.writing == 0) {
        p.checkable = true;
        p.whole = s.content;
      }
      p.change.content = std::move(s.content);
      f.dirty.Clear();
      f.snapshotted = true;
      f.snapshotSize = p.change.size;
      f.pending.push_back(std::move(p));
      into.push_back({s.key, false, {}});
    }
    return;
  }
  if (!InTree(fd)) return;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);  // fd may be write-only
  if (own < 0) return;
  InodeKey key;
  std::uint64_t size = 0;
  if (RegularOnTreeDevice(own, "", AT_EMPTY_PATH, key, &size)) {
    if (TakeFile(r.files[key], own, taken, size)) into.push_back({key, false, {}});
    ::close(own);
    return;
  }
  Snapshot s;
  if (powercut::TakeSnapshot(own, s) && s.directory) into.push_back({s.key, true, std::move(s.entries)});
  ::close(own);
}

[[noreturn]] void RecordsDisagree(const InodeKey& key, std::uint64_t taken) {
  const std::string message = "centrala-powercut-preload: the record of inode " + std::to_string(key.inode) +
                              " at sync " + std::to_string(taken) +
                              " is not what a whole read found: a write went past the wrappers\n";
  WriteAll(STDERR_FILENO, message);
  ::_exit(powercut::kVerifyFailedStatus);
}

// With the recorder's mutex held: the records of a sync taken at taken that worked.
void RecordFile(Recorder& r, const InodeKey& key, std::uint64_t taken) {
  Tracked& f = r.files[key];
  auto mine = f.pending.begin();
  while (mine != f.pending.end() && mine->change.sequence != taken) ++mine;
  if (mine == f.pending.end()) return;  // a later sync recorded it with its own
  Pending folded = std::move(f.pending.front());
  for (auto at = f.pending.begin() + 1; at <= mine; ++at) {
    powercut::Fold(folded.change, std::move(at->change));
    folded.checkable = at->checkable;
    folded.whole = std::move(at->whole);
  }
  f.pending.erase(f.pending.begin(), mine + 1);
  const FileChange& change = folded.change;
  const bool unchanged = f.recorded && !change.whole && change.pieces.empty() && change.size == f.recordedSize;
  const std::string record = unchanged ? std::string() : powercut::ChangeRecord(key, change);
  if (TheConfig().verify && !unchanged) {
    const std::string_view payload = std::string_view(record).substr(sizeof(powercut::RecordHeader));
    powercut::ApplyFilePayload(change.whole ? powercut::RecordKind::kFile : powercut::RecordKind::kFileChange, payload,
                               f.shadow);
  }
  if (TheConfig().verify && folded.checkable && f.shadow != folded.whole) RecordsDisagree(key, taken);
  if (unchanged) return;
  f.recorded = true;
  f.recordedSize = change.size;
  if (!WriteAll(r.fd, record)) r.broken = true;
}

// With the recorder's mutex held.
void RecordDirectory(Recorder& r, const Taken& t, std::uint64_t taken) {
  DirectoryLast& last = r.directories[t.key];
  if (last.sequence > taken) return;
  const std::string record = powercut::DirectoryRecord(t.key, taken, t.entries);
  std::string payload = record.substr(sizeof(powercut::RecordHeader));
  const bool unchanged = last.sequence != 0 && last.payload == payload;
  last.sequence = taken;
  if (unchanged) return;
  last.payload = std::move(payload);
  if (!WriteAll(r.fd, record)) r.broken = true;
}

// Runs call(fd) and records what it made durable: the file or directory of fd when fd is under the
// tree, the whole tree when wholeTree.
int Synced(int fd, bool wholeTree, int (*call)(int)) {
  const int saved = errno;
  std::vector<Taken> taken;
  std::uint64_t at = 0;
  {
    Locked lock;
    Recorder& r = *recorder;
    if (OpenCounter(r)) {
      CounterLocked order(r.counterFd);
      at = __atomic_add_fetch(r.counter, 1, __ATOMIC_SEQ_CST);
      TakeAll(fd, wholeTree, at, taken);
    }
  }
  errno = saved;
  const int rc = call(fd);
  const int error = errno;
  if (rc == 0 && !taken.empty()) {
    Locked lock;
    Recorder& r = *recorder;
    if (OpenLog(r)) {
      for (const Taken& t : taken) {
        if (t.directory) {
          RecordDirectory(r, t, at);
        } else {
          RecordFile(r, t.key, at);
        }
      }
    }
  }
  errno = error;
  return rc;
}

int CallSync(int) {
  real_sync();
  return 0;
}

}  // namespace

#define POWERCUT_EXPORT extern "C" __attribute__((visibility("default")))

POWERCUT_EXPORT int fsync(int fd) {
  if (!Recording()) return real_fsync(fd);
  Inside mark;
  return Synced(fd, false, real_fsync);
}

POWERCUT_EXPORT int fdatasync(int fd) {
  if (!Recording()) return real_fdatasync(fd);
  Inside mark;
  return Synced(fd, false, real_fdatasync);
}

POWERCUT_EXPORT int syncfs(int fd) noexcept {
  if (!Recording()) return real_syncfs(fd);
  Inside mark;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != TheConfig().treeDevice) return real_syncfs(fd);
  return Synced(fd, true, real_syncfs);
}

POWERCUT_EXPORT void sync(void) noexcept {
  if (!Recording()) {
    real_sync();
    return;
  }
  Inside mark;
  Synced(-1, true, CallSync);
}

POWERCUT_EXPORT ssize_t write(int fd, const void* bytes, size_t count) {
  const Target t = BeginWrite(fd);
  const off_t offset = OffsetOf(t, fd);
  return Wrote(t, offset, real_write(fd, bytes, count), 0);
}

POWERCUT_EXPORT ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  const Target t = BeginWrite(fd);
  return Wrote(t, offset, real_pwrite(fd, bytes, count, offset), 0);
}

POWERCUT_EXPORT ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  const Target t = BeginWrite(fd);
  return Wrote(t, offset, real_pwrite64(fd, bytes, count, offset), 0);
}

POWERCUT_EXPORT ssize_t writev(int fd, const struct iovec* parts, int count) {
  const Target t = BeginWrite(fd);
  const off_t offset = OffsetOf(t, fd);
  return Wrote(t, offset, real_writev(fd, parts, count), 0);
}

POWERCUT_EXPORT ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  const Target t = BeginWrite(fd);
  return Wrote(t, offset, real_pwritev(fd, parts, count, offset), 0);
}

POWERCUT_EXPORT ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t offset) {
  const Target t = BeginWrite(fd);
  return Wrote(t, offset, real_pwritev64(fd, parts, count, offset), 0);
}

POWERCUT_EXPORT ssize_t pwritev2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  const Target t = BeginWrite(fd);
  const off_t at = offset == -1 ? OffsetOf(t, fd) : offset;
  return Wrote(t, at, real_pwritev2(fd, parts, count, offset, flags), flags);
}

POWERCUT_EXPORT ssize_t pwritev64v2(int fd, const struct iovec* parts, int count, off64_t offset, int flags) {
  const Target t = BeginWrite(fd);
  const off_t at = offset == -1 ? OffsetOf(t, fd) : offset;
  return Wrote(t, at, real_pwritev64v2(fd, parts, count, offset, flags), flags);
}

POWERCUT_EXPORT int ftruncate(int fd, off_t length) noexcept {
  Ready();
  const int rc = real_ftruncate(fd, length);
  if (rc == 0) ChangedFrom(fd, static_cast<std::uint64_t>(length));
  return rc;
}

POWERCUT_EXPORT int ftruncate64(int fd, off64_t length) noexcept {
  Ready();
  const int rc = real_ftruncate64(fd, length);
  if (rc == 0) ChangedFrom(fd, static_cast<std::uint64_t>(length));
  return rc;
}

POWERCUT_EXPORT int truncate(const char* path, off_t length) noexcept {
  Ready();
  const int rc = real_truncate(path, length);
  if (rc == 0) ChangedFrom(AT_FDCWD, path, 0, static_cast<std::uint64_t>(length), kToTheEnd);
  return rc;
}

POWERCUT_EXPORT int truncate64(const char* path, off64_t length) noexcept {
  Ready();
  const int rc = real_truncate64(path, length);
  if (rc == 0) ChangedFrom(AT_FDCWD, path, 0, static_cast<std::uint64_t>(length), kToTheEnd);
  return rc;
}

// Any mode of fallocate may move or zero what lies from offset on.
POWERCUT_EXPORT int fallocate(int fd, int mode, off_t offset, off_t length) {
  Ready();
  const int rc = real_fallocate(fd, mode, offset, length);
  if (rc == 0) ChangedFrom(fd, static_cast<std::uint64_t>(offset));
  return rc;
}

POWERCUT_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  Ready();
  const int rc = real_fallocate64(fd, mode, offset, length);
  if (rc == 0) ChangedFrom(fd, static_cast<std::uint64_t>(offset));
  return rc;
}

// Where the filesystem cannot allocate, glibc writes the range itself, out of the wrappers' sight.
POWERCUT_EXPORT int posix_fallocate(int fd, off_t offset, off_t length) {
  Ready();
  const int rc = real_posix_fallocate(fd, offset, length);
  if (rc == 0) ChangedFrom(fd, "", AT_EMPTY_PATH, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(offset + length));
  return rc;
}

POWERCUT_EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  Ready();
  const int rc = real_posix_fallocate64(fd, offset, length);
  if (rc == 0) ChangedFrom(fd, "", AT_EMPTY_PATH, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(offset + length));
  return rc;
}

POWERCUT_EXPORT int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Ready();
  return Opened(real_open(path, flags, mode), flags);
}

POWERCUT_EXPORT int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Ready();
  return Opened(real_open64(path, flags, mode), flags);
}

POWERCUT_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Ready();
  return Opened(real_openat(dirfd, path, flags, mode), flags);
}

POWERCUT_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Ready();
  return Opened(real_openat64(dirfd, path, flags, mode), flags);
}

POWERCUT_EXPORT int __open_2(const char* path, int flags) {
  Ready();
  return Opened(real_open_2(path, flags), flags);
}

POWERCUT_EXPORT int __open64_2(const char* path, int flags) {
  Ready();
  return Opened(real_open64_2(path, flags), flags);
}

POWERCUT_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  Ready();
  return Opened(real_openat_2(dirfd, path, flags), flags);
}

POWERCUT_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  Ready();
  return Opened(real_openat64_2(dirfd, path, flags), flags);
}

POWERCUT_EXPORT int creat(const char* path, mode_t mode) {
  Ready();
  return Opened(real_creat(path, mode), O_TRUNC);
}

POWERCUT_EXPORT int creat64(const char* path, mode_t mode) {
  Ready();
  return Opened(real_creat64(path, mode), O_TRUNC);
}

POWERCUT_EXPORT FILE* fopen(const char* path, const char* mode) {
  Ready();
  return OpenedStream(real_fopen(path, mode));
}

POWERCUT_EXPORT FILE* fopen64(const char* path, const char* mode) {
  Ready();
  return OpenedStream(real_fopen64(path, mode));
}

POWERCUT_EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
  Ready();
  return OpenedStream(real_freopen(path, mode, stream));
}

POWERCUT_EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  Ready();
  return OpenedStream(real_freopen64(path, mode, stream));
}

POWERCUT_EXPORT FILE* fdopen(int fd, const char* mode) noexcept {
  Ready();
  return OpenedStream(real_fdopen(fd, mode));
}

POWERCUT_EXPORT void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  Ready();
  void* mapped = real_mmap(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && Shared(protection, flags)) Unseen(fd);
  return mapped;
}

POWERCUT_EXPORT void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept {
  Ready();
  void* mapped = real_mmap64(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && Shared(protection, flags)) Unseen(fd);
  return mapped;
}

POWERCUT_EXPORT ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                        unsigned int flags) {
  Ready();
  Unseen(out);
  return real_copy_file_range(in, inOffset, out, outOffset, length, flags);
}

POWERCUT_EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t count) noexcept {
  Ready();
  Unseen(out);
  return real_sendfile(out, in, offset, count);
}

POWERCUT_EXPORT ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) noexcept {
  Ready();
  Unseen(out);
  return real_sendfile64(out, in, offset, count);
}

POWERCUT_EXPORT ssize_t splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                               unsigned int flags) {
  Ready();
  Unseen(out);
  return real_splice(in, inOffset, out, outOffset, length, flags);
}
