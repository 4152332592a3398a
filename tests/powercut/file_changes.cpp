#include "file_changes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace powercut {

void DirtyRanges::Add(std::uint64_t begin, std::uint64_t end) {
  if (begin >= end) return;
  // The first span that could touch [begin, end): the one before begin, when it reaches it.
  auto at = spans_.upper_bound(begin);
  if (at != spans_.begin() && std::prev(at)->second >= begin) --at;
  while (at != spans_.end() && at->first <= end) {
    begin = std::min(begin, at->first);
    end = std::max(end, at->second);
    at = spans_.erase(at);
  }
  spans_.emplace(begin, end);
}

bool ReadPieces(int fd, const DirtyRanges& ranges, std::uint64_t size, FileChange& change) {
  for (const auto& [begin, rangeEnd] : ranges.Spans()) {
    if (begin >= size) break;
    const std::uint64_t end = std::min(rangeEnd, size);
    std::string bytes(end - begin, '\0');
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t count = ::pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(begin + at));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return false;
      if (count == 0) {
        bytes.resize(at);  // cut by another thread since its size was taken: the rest is gone
        break;
      }
      at += static_cast<std::size_t>(count);
    }
    if (!bytes.empty()) change.pieces[begin] = std::move(bytes);
  }
  return true;
}

void Fold(FileChange& into, FileChange&& later) {
  into.sequence = later.sequence;
  if (later.whole) {
    into = std::move(later);
    return;
  }
  if (into.whole) {
    into.content.resize(later.size);
    for (const auto& [offset, bytes] : later.pieces) into.content.replace(offset, bytes.size(), bytes);
    into.size = later.size;
    return;
  }
  // Cut into's pieces to the new size, then lay the later ones over them.
  for (auto at = into.pieces.lower_bound(later.size); at != into.pieces.end();) at = into.pieces.erase(at);
  if (!into.pieces.empty()) {
    auto& [offset, bytes] = *into.pieces.rbegin();
    if (offset + bytes.size() > later.size) bytes.resize(later.size - offset);
  }
  for (auto& [offset, bytes] : later.pieces) {
    const std::uint64_t end = offset + bytes.size();
    auto at = into.pieces.lower_bound(offset);
    if (at != into.pieces.begin()) {
      auto before = std::prev(at);
      const std::uint64_t beforeEnd = before->first + before->second.size();
      if (beforeEnd > offset) {
        if (beforeEnd > end) into.pieces.emplace(end, before->second.substr(end - before->first));
        before->second.resize(offset - before->first);
      }
    }
    while (at != into.pieces.end() && at->first < end) {
      const std::uint64_t atEnd = at->first + at->second.size();
      if (atEnd > end) into.pieces.emplace(end, at->second.substr(end - at->first));
      at = into.pieces.erase(at);
    }
    into.pieces[offset] = std::move(bytes);
  }
  into.size = later.size;
}

std::string ChangeRecord(const InodeKey& key, const FileChange& change) {
  return change.whole ? FileRecord(key, change.sequence, change.content)
                      : FilePiecesRecord(key, change.sequence, change.size, change.pieces);
}

}  // namespace powercut
