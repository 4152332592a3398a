#include "rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "snapshot.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseLog = "base.log";
constexpr int kDeepest = 64;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(int fd, const std::string& bytes, const fs::path& file) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t count = ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) Fail("cannot write " + file.string());
    at += static_cast<std::size_t>(count);
  }
}

// What the records say was durable, by inode.
struct Durable {
  std::map<InodeKey, std::string> files;
  std::map<InodeKey, std::vector<DirectoryEntry>> directories;
};

// base.log first, then the logs of the processes that recorded (one each: the host, the store's
// locker).
std::vector<fs::path> Logs(const fs::path& runRecords) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(runRecords)) {
    if (entry.path().extension() == ".log" && entry.path().filename() != kBaseLog) logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  if (fs::exists(runRecords / kBaseLog)) logs.insert(logs.begin(), runRecords / kBaseLog);
  return logs;
}

struct LogOf {
  fs::path path;
  LogRead read;
};

// One record of one log, where the merge puts it.
struct Placed {
  std::uint64_t sequence = 0;
  std::size_t log = 0;
  std::size_t record = 0;
};

// The records of every log in the order their snapshots were taken: the sequence numbers count
// across the processes (preload.cpp), base.log's are 0 and it comes first. A change applies to
// what the records before it leave of its key, whichever process made them; its own log must hold
// a record of the key before it, as the preload library writes none without one.
void Apply(const std::vector<LogOf>& logs, Durable& d) {
  std::vector<Placed> order;
  for (std::size_t l = 0; l < logs.size(); ++l) {
    for (std::size_t i = 0; i < logs[l].read.records.size(); ++i) order.push_back({logs[l].read.records[i].sequence, l, i});
  }
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) { return a.sequence < b.sequence; });
  std::vector<std::set<InodeKey>> seen(logs.size());
  for (const Placed& at : order) {
    const Record& r = logs[at.log].read.records[at.record];
    bool ok = false;
    if (r.kind == RecordKind::kDirectory) {
      ok = ParseDirectoryPayload(r.payload, r.key.device, d.directories[r.key]);
    } else if (r.kind == RecordKind::kFile || (r.kind == RecordKind::kFileChange && seen[at.log].count(r.key) != 0)) {
      ok = ApplyFilePayload(r.kind, r.payload, d.files[r.key]);
    }
    if (!ok) {
      errno = 0;
      Fail(logs[at.log].path.string() + ": record " + std::to_string(r.sequence) +
           " is malformed or changes a file it never had");
    }
    seen[at.log].insert(r.key);
  }
}

Durable ReadRecords(const fs::path& runRecords, RecordsRead* report) {
  Durable d;
  RecordsRead read;
  std::vector<LogOf> logs;
  for (const fs::path& log : Logs(runRecords)) {
    const std::string bytes = ReadBytes(log);
    logs.push_back({log, ReadLog(bytes)});
    ++read.logs;
    read.records += static_cast<std::int64_t>(logs.back().read.records.size());
    read.bytes += bytes.size();
    read.tornBytes += logs.back().read.leftBytes;
  }
  Apply(logs, d);
  if (report != nullptr) *report = read;
  return d;
}

Node Build(const Durable& d, const InodeKey& key, bool directory, std::uint32_t mode, int depth) {
  Node node;
  node.directory = directory;
  node.mode = mode;
  node.key = key;
  if (!directory) {
    const auto file = d.files.find(key);
    if (file != d.files.end()) node.content = file->second;
    return node;
  }
  const auto listing = d.directories.find(key);
  if (listing == d.directories.end() || depth >= kDeepest) return node;
  for (const DirectoryEntry& e : listing->second) {
    if (e.type == EntryType::kOther) continue;
    node.below.emplace(e.name, Build(d, e.key, e.type == EntryType::kDirectory, e.mode, depth + 1));
  }
  return node;
}

InodeKey KeyOfRoot(const fs::path& tree) {
  InodeKey key;
  EntryType type = EntryType::kOther;
  std::uint32_t mode = 0;
  if (!Identify(AT_FDCWD, tree.c_str(), key, type, mode) || type != EntryType::kDirectory) {
    Fail(tree.string() + " is not a directory");
  }
  return key;
}

// The tree as it is now, by path below the root ("journal/state").
struct Present {
  bool directory = false;
  InodeKey key;
  std::string content;
};
std::map<std::string, Present> Survey(const fs::path& tree) {
  std::map<std::string, Present> now;
  const std::string root = tree.string();
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    Snapshot s;
    if (!TakeSnapshotAt(relative.empty() ? root : root + "/" + relative, s)) continue;
    if (!relative.empty()) now[relative] = {s.directory, s.key, s.directory ? std::string() : s.content};
    if (!s.directory || std::count(relative.begin(), relative.end(), '/') >= kDeepest) continue;
    for (const DirectoryEntry& e : s.entries) {
      if (e.type != EntryType::kOther) pending.push_back(relative.empty() ? e.name : relative + "/" + e.name);
    }
  }
  return now;
}

void Flatten(const Node& dir, const std::string& prefix, std::map<std::string, const Node*>& into) {
  for (const auto& [name, node] : dir.below) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    into[path] = &node;
    if (node.directory) Flatten(node, path, into);
  }
}

struct Placing {
  Inodes inodes;
  std::map<InodeKey, fs::path> staged;  // files of the tree moved aside, to be written over in place
  std::map<InodeKey, fs::path> placed;  // where each inode got its first name
  RebuildReport* report;
};

void WriteFile(const Node& node, const fs::path& target, Placing& p) {
  ++p.report->files;
  if (const auto first = p.placed.find(node.key); first != p.placed.end()) {
    if (::link(first->second.c_str(), target.c_str()) != 0) Fail("cannot link " + target.string());
    return;
  }
  const auto staged = p.staged.find(node.key);
  int fd = -1;
  if (staged != p.staged.end()) {
    fd = ::open(staged->second.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + staged->second.string());
    ++p.report->filesInPlace;
  } else {
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot make " + target.string());
  }
  WriteAll(fd, node.content, target);
  if (::ftruncate(fd, static_cast<off_t>(node.content.size())) != 0 || ::fchmod(fd, node.mode) != 0) {
    Fail("cannot size " + target.string());
  }
  ::close(fd);
  if (staged != p.staged.end() && ::rename(staged->second.c_str(), target.c_str()) != 0) {
    Fail("cannot move " + target.string());
  }
  p.placed[node.key] = target;
}

void WriteBelow(const Node& dir, const fs::path& target, Placing& p) {
  for (const auto& [name, node] : dir.below) {
    const fs::path path = target / name;
    if (!node.directory) {
      WriteFile(node, path, p);
      continue;
    }
    ++p.report->directories;
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), node.mode) != 0) Fail("cannot make " + path.string());
    WriteBelow(node, path, p);
  }
}

void EmptyDirectory(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

void Compare(const std::map<std::string, Present>& before, const Node& after, RebuildReport& report) {
  std::map<std::string, const Node*> kept;
  Flatten(after, "", kept);
  for (const auto& [path, present] : before) {
    const auto now = kept.find(path);
    if (now == kept.end()) {
      ++report.namesGone;
      report.changes.push_back("gone " + path);
    } else if (!present.directory && !now->second->directory && present.content != now->second->content) {
      ++report.filesRolledBack;
      report.changes.push_back("rolled back " + path + " from " + std::to_string(present.content.size()) + " to " +
                               std::to_string(now->second->content.size()) + " bytes");
    }
  }
  for (const auto& [path, node] : kept) {
    if (before.count(path) == 0) {
      ++report.namesBack;
      report.changes.push_back("back " + path);
    }
  }
}

}  // namespace

void RecordBase(const fs::path& tree, const fs::path& runRecords) {
  fs::create_directories(runRecords);
  const fs::path log = runRecords / kBaseLog;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot make " + log.string());
  std::string bytes;
  for (const Snapshot& s : TakeTreeSnapshot(tree.string())) {
    bytes += s.directory ? DirectoryRecord(s.key, 0, s.entries) : FileRecord(s.key, 0, s.content);
  }
  WriteAll(fd, bytes, log);
  ::close(fd);
}

Node DurableTree(const fs::path& tree, const fs::path& runRecords, RecordsRead* read) {
  const Durable d = ReadRecords(runRecords, read);
  return Build(d, KeyOfRoot(tree), true, 0, 0);
}

RebuildReport Rebuild(const fs::path& tree, const fs::path& runRecords, Inodes inodes) {
  RebuildReport report;
  const Node durable = DurableTree(tree, runRecords, &report.read);
  const auto before = Survey(tree);
  const fs::path staging = tree.string() + ".rebuild";
  fs::remove_all(staging);
  fs::create_directory(staging);
  Placing p{inodes, {}, {}, &report};
  if (inodes == Inodes::kSame) {
    std::map<std::string, const Node*> wanted;
    Flatten(durable, "", wanted);
    std::set<InodeKey> files;
    for (const auto& [path, node] : wanted) {
      if (!node->directory) files.insert(node->key);
    }
    int n = 0;
    for (const auto& [path, present] : before) {
      if (present.directory || files.count(present.key) == 0 || p.staged.count(present.key) != 0) continue;
      const fs::path aside = staging / ("inode-" + std::to_string(++n));
      if (::rename((tree / path).c_str(), aside.c_str()) != 0) Fail("cannot move " + path + " aside");
      p.staged[present.key] = aside;
    }
    EmptyDirectory(tree);
    WriteBelow(durable, tree, p);
  } else {
    // Written while the old files still hold their inodes, so that no copy gets one of theirs.
    const fs::path copy = staging / "tree";
    fs::create_directory(copy);
    WriteBelow(durable, copy, p);
    EmptyDirectory(tree);
    for (const auto& entry : fs::directory_iterator(copy)) fs::rename(entry.path(), tree / entry.path().filename());
  }
  fs::remove_all(staging);
  Compare(before, durable, report);
  return report;
}

}  // namespace powercut
