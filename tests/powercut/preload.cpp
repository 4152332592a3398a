// centrala-powercut-preload: an LD_PRELOAD library that records, at every successful fsync,
// fdatasync, syncfs or sync of a file or directory under the tree CENTRALA_POWERCUT_TREE names,
// what a power cut at that moment would keep of it (tree_records.h), in a log of its own in the
// folder CENTRALA_POWERCUT_RECORDS names (<pid>.log). Without both variables it only passes the
// calls on. CENTRALA_POWERCUT_IGNORE may name files (by their last path component) whose syncs
// are passed on and not recorded, as if the host had never made them: that checks that the test
// catches a missing sync.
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
// - The log is never synced itself: a kill leaves it in the page cache, and the rebuild runs on
//   the same machine.
// - A sync made by a signal handler inside another sync of the same thread passes unrecorded, and
//   a child made by fork starts a log of its own (the host forks none).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "snapshot.h"
#include "tree_records.h"

namespace {

using powercut::InodeKey;
using powercut::Snapshot;

using SyncFunction = int (*)(int);
using SyncAllFunction = void (*)();

struct Config {
  std::string tree;     // canonical, without a trailing slash
  std::string records;  // the folder of the logs
  std::string ignored;  // a file name whose syncs count for nothing; empty for none
  std::uint64_t treeDevice = 0;
  bool active = false;
};

// What this process last recorded of a key: a change is recorded against it, and an older state
// that a slower thread comes to record afterwards is dropped.
struct Last {
  std::uint64_t sequence = 0;
  bool directory = false;
  std::string content;         // a file's bytes as recorded
  std::string directoryBytes;  // a directory's record payload, to tell an unchanged listing
};

struct Recorder {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pid_t pid = 0;   // whose log fd is
  int fd = -1;
  bool broken = false;  // a write failed: nothing more is recorded, so no record follows a gap
  std::map<InodeKey, Last> last;
};

pthread_once_t once = PTHREAD_ONCE_INIT;
Config config;
SyncFunction realFsync = nullptr;
SyncFunction realFdatasync = nullptr;
SyncFunction realSyncfs = nullptr;
SyncAllFunction realSync = nullptr;
std::atomic<std::uint64_t> sequence{0};
Recorder* recorder = nullptr;  // never freed: a sync may come from a destructor at exit
thread_local bool inside = false;

void Initialize() {
  realFsync = reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "fsync"));
  realFdatasync = reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "fdatasync"));
  realSyncfs = reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "syncfs"));
  realSync = reinterpret_cast<SyncAllFunction>(::dlsym(RTLD_NEXT, "sync"));
  const char* tree = std::getenv("CENTRALA_POWERCUT_TREE");
  const char* records = std::getenv("CENTRALA_POWERCUT_RECORDS");
  if (tree == nullptr || records == nullptr || *tree == '\0' || *records == '\0') return;
  char* canonical = ::realpath(tree, nullptr);
  if (canonical == nullptr) return;
  config.tree = canonical;
  std::free(canonical);
  struct stat st {};
  if (::stat(config.tree.c_str(), &st) != 0) return;
  config.treeDevice = st.st_dev;
  config.records = records;
  if (const char* ignored = std::getenv("CENTRALA_POWERCUT_IGNORE")) config.ignored = ignored;
  recorder = new Recorder;
  config.active = true;
}

bool InTree(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  const std::string_view p(path, static_cast<std::size_t>(length));
  const std::string& t = config.tree;
  const bool in = p.size() >= t.size() && p.compare(0, t.size(), t) == 0 && (p.size() == t.size() || p[t.size()] == '/');
  const std::string_view name = p.substr(p.rfind('/') + 1);
  return in && (config.ignored.empty() || name != config.ignored);
}

bool WriteAll(int fd, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    at += static_cast<std::size_t>(count);
  }
  return true;
}

// With the recorder's mutex held.
bool OpenLog(Recorder& r) {
  const pid_t pid = ::getpid();
  if (r.pid == pid) return !r.broken;
  if (r.fd >= 0) ::close(r.fd);
  r.last.clear();
  r.broken = false;
  r.pid = pid;
  ::mkdir(config.records.c_str(), 0755);
  const std::string path = config.records + "/" + std::to_string(pid) + ".log";
  r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (r.fd >= 0) return true;
  // Said once, on the program's standard error: a run that records nothing would pass for one
  // that lost everything.
  const std::string message = "centrala-powercut-preload: cannot make " + path + ": " + std::strerror(errno) + "\n";
  WriteAll(STDERR_FILENO, message);
  r.broken = true;
  return false;
}

// With the recorder's mutex held.
void RecordOne(Recorder& r, std::uint64_t taken, Snapshot& s) {
  Last& last = r.last[s.key];
  if (last.sequence > taken) return;
  std::string record;
  if (s.directory) {
    record = powercut::DirectoryRecord(s.key, taken, s.entries);
    const std::string payload = record.substr(sizeof(powercut::RecordHeader));
    if (last.sequence != 0 && last.directory && last.directoryBytes == payload) return;
    last.directoryBytes = payload;
  } else {
    if (last.sequence != 0 && !last.directory && last.content == s.content) return;
    record = last.sequence != 0 && !last.directory ? powercut::FileChangeRecord(s.key, taken, last.content, s.content)
                                                   : powercut::FileRecord(s.key, taken, s.content);
    last.content.swap(s.content);
  }
  last.directory = s.directory;
  last.sequence = taken;
  if (!WriteAll(r.fd, record)) r.broken = true;
}

void Record(std::uint64_t taken, std::vector<Snapshot>& snapshots) {
  Recorder& r = *recorder;
  pthread_mutex_lock(&r.mutex);
  if (OpenLog(r)) {
    for (Snapshot& s : snapshots) RecordOne(r, taken, s);
  }
  pthread_mutex_unlock(&r.mutex);
}

// Runs call(fd) and records what it made durable: the file or directory of fd when fd is under the
// tree, the whole tree when wholeTree.
int Synced(int fd, bool wholeTree, SyncFunction call) {
  const int saved = errno;
  std::vector<Snapshot> snapshots;
  if (wholeTree) {
    snapshots = powercut::TakeTreeSnapshot(config.tree);
  } else if (InTree(fd)) {
    Snapshot s;
    if (powercut::TakeSnapshot(fd, s)) snapshots.push_back(std::move(s));
  }
  const std::uint64_t taken = sequence.fetch_add(1) + 1;
  errno = saved;
  const int rc = call(fd);
  const int error = errno;
  if (rc == 0 && !snapshots.empty()) Record(taken, snapshots);
  errno = error;
  return rc;
}

bool Recording() {
  pthread_once(&once, Initialize);
  return config.active && !inside;
}

// Marks the thread as inside a recorded sync for as long as it lives.
struct Inside {
  Inside() { inside = true; }
  ~Inside() { inside = false; }
};

bool OnTreeDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == config.treeDevice;
}

int CallSync(int) {
  realSync();
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fsync(int fd) {
  if (!Recording()) return realFsync(fd);
  Inside mark;
  return Synced(fd, false, realFsync);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
  if (!Recording()) return realFdatasync(fd);
  Inside mark;
  return Synced(fd, false, realFdatasync);
}

__attribute__((visibility("default"))) int syncfs(int fd) {
  if (!Recording()) return realSyncfs(fd);
  Inside mark;
  if (!OnTreeDevice(fd)) return realSyncfs(fd);
  return Synced(fd, true, realSyncfs);
}

__attribute__((visibility("default"))) void sync(void) {
  if (!Recording()) {
    realSync();
    return;
  }
  Inside mark;
  Synced(-1, true, CallSync);
}

}  // extern "C"
