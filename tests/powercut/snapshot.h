// What a file or a directory holds at one moment: a regular file's bytes, a directory's names with
// their inodes. The preload library takes one just before a sync, so that what it records is no
// more than what the sync was asked to put on the disk; the rebuild takes them of a whole tree to
// record the state a run begins from.
#ifndef CENTRALA_TESTS_POWERCUT_SNAPSHOT_H
#define CENTRALA_TESTS_POWERCUT_SNAPSHOT_H

#include <string>
#include <vector>

#include "tree_records.h"

namespace powercut {

struct Snapshot {
  bool directory = false;
  InodeKey key;
  std::string content;                  // a regular file's bytes
  std::vector<DirectoryEntry> entries;  // a directory's names, "." and ".." left out
};

// The file behind fd, opened afresh for reading through /proc/self/fd (fd may be write-only).
// False for anything but a regular file or a directory, or when it cannot be read.
bool TakeSnapshot(int fd, Snapshot& out);
// The same by path; a symbolic link is not followed.
bool TakeSnapshotAt(const std::string& path, Snapshot& out);
// Every directory and regular file under root, root first; what vanishes while it is read is
// left out.
std::vector<Snapshot> TakeTreeSnapshot(const std::string& root);

// Every byte of the file behind fd, read from its start with pread: its offset is left where it
// was, so a read in the preload library does not move the host's. False when a read fails.
bool ReadWhole(int fd, std::string& content);

// The key, type and permission bits of name in the directory dirfd (or of dirfd itself for an
// empty name); false when it is gone.
bool Identify(int dirfd, const char* name, InodeKey& key, EntryType& type, std::uint32_t& mode);

}  // namespace powercut

#endif
