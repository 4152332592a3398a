// The tree as a power cut would leave it, rebuilt from a run's records (tree_records.h).
//
// The model: the tree's root stays; every directory holds the names of its last sync, a directory
// never synced in the run the names it had when the run began, one made in the run and never
// synced none; every file holds the content of its inode's last sync, one never synced in the run
// the content it had when the run began, one made in the run and never synced nothing. So a write,
// a create, a rename or a removal is gone until the file or directory it changed is synced. The
// state when a run begins counts as durable: it is the rebuild of the cut before (RecordBase
// records it, as base.log in the run's folder). The logs of every process that recorded are read
// as one, in the order their snapshots were taken, so that a file two processes write and sync
// ends as the last sync of either left it.
//
// Limits: only directories and regular files are kept (a symbolic link or a device is dropped);
// directories other than the root are made afresh, so their inodes change in either mode; times
// are not kept, permission bits are.
#ifndef CENTRALA_TESTS_POWERCUT_REBUILD_H
#define CENTRALA_TESTS_POWERCUT_REBUILD_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tree_records.h"

namespace powercut {

enum class Inodes {
  kSame,  // a file whose inode is still there is written over in place and moved to its name
  kNew,   // every file is written as a new copy, as a restore from a backup would
};

// Writes everything under tree as the state the run recorded in runRecords begins from; the folder
// is made when missing. Throws std::runtime_error when it cannot.
void RecordBase(const std::filesystem::path& tree, const std::filesystem::path& runRecords);

// One file or directory of the tree a power cut leaves.
struct Node {
  bool directory = false;
  std::uint32_t mode = 0;
  InodeKey key;                        // the inode the host last knew it by
  std::string content;                 // a file's
  std::map<std::string, Node> below;   // a directory's, by name
};

struct RecordsRead {
  int logs = 0;                   // base.log included
  std::int64_t records = 0;
  std::uint64_t bytes = 0;
  std::uint64_t tornBytes = 0;    // after the last whole record of a log: a record cut short
};

// The tree the records of runRecords leave, its root being root's directory now.
Node DurableTree(const std::filesystem::path& tree, const std::filesystem::path& runRecords, RecordsRead* read);

struct RebuildReport {
  RecordsRead read;
  int files = 0;
  int directories = 0;
  int filesInPlace = 0;        // written over in their own inode (Inodes::kSame)
  int namesGone = 0;           // names the tree had before the rebuild and has no more
  int namesBack = 0;           // names it has after and had not before (removed, renamed since the sync)
  int filesRolledBack = 0;     // files kept by name whose content the rebuild changed
  std::vector<std::string> changes;  // those three, one line each: "gone journal/x", ...
};

// Rewrites tree as DurableTree says. A staging folder beside it (tree + ".rebuild") holds the files
// in the meantime; it must be on the same filesystem. Throws std::runtime_error when it cannot.
RebuildReport Rebuild(const std::filesystem::path& tree, const std::filesystem::path& runRecords, Inodes inodes);

}  // namespace powercut

#endif
