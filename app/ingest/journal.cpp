// The journal's segments: frames appended, synced, read back, and dropped once worked.
#include "ingest/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/disk.h"
#include "base/little_endian.h"
#include "base/log.h"
#include "ingest/origin_ledger.h"

namespace journal {
namespace {

constexpr char kMagic[8] = {'C', 'E', 'N', 'T', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

using littleendian::Get32;
using littleendian::Get64;
using littleendian::Put32;
using littleendian::Put64;

std::uint64_t NewId() {
  std::uint64_t id = 0;
  while (id == 0) {
    if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
      id = static_cast<std::uint64_t>(::time(nullptr)) ^ static_cast<std::uint64_t>(::getpid()) << 32;
    }
  }
  return id;
}

bool ReadAt(int fd, void* out, std::size_t count, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = disk::Sync(fd) == 0;
  ::close(fd);
  return ok;
}

struct Header {
  std::uint64_t id = 0;
  std::uint64_t begin = 0;
};

// Empty when the header is ours, else why not.
std::string CheckHeader(const unsigned char* raw, Header& header) {
  if (std::memcmp(raw, kMagic, sizeof kMagic) != 0) return "is not a journal segment";
  if (Get32(raw + 8) != kVersion) return "is a journal segment of an unknown version";
  if (RecordCrc(raw, kHeaderSize, 12) != Get32(raw + 12)) return "has a damaged header";
  header.id = Get64(raw + 16);
  header.begin = Get64(raw + 24);
  return {};
}

// Walks the whole frames of an open segment from its header on. Returns the file offset after the
// last whole frame and the number of payload bytes before it; *torn is set when bytes follow it.
std::uint64_t ScanFrames(int fd, std::uint64_t fileSize, std::uint64_t& payload, bool* torn) {
  std::uint64_t offset = kHeaderSize;
  payload = 0;
  std::vector<unsigned char> buffer;
  while (offset + kFrameHeaderSize <= fileSize) {
    unsigned char head[kFrameHeaderSize];
    if (!ReadAt(fd, head, sizeof head, offset)) break;
    const std::uint32_t length = Get32(head);
    if (length == 0 || length > kMaxFrame || offset + kFrameHeaderSize + length > fileSize) break;
    buffer.resize(length);
    if (!ReadAt(fd, buffer.data(), length, offset + kFrameHeaderSize)) break;
    if (Crc32(buffer.data(), length) != Get32(head + 4)) break;
    offset += kFrameHeaderSize + length;
    payload += length;
  }
  if (torn != nullptr) *torn = offset < fileSize;
  return offset;
}

}  // namespace

std::uint32_t Crc32(const void* bytes, std::size_t count) {
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t RecordCrc(const unsigned char* record, std::size_t size, std::size_t crcAt) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = i >= crcAt && i < crcAt + 4 ? 0 : record[i];
    c = kCrcTable[(c ^ byte) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

std::string IdText(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

std::string SegmentName(std::uint64_t begin) { return IdText(begin) + ".seg"; }

bool ParseSegmentName(const std::string& name, std::uint64_t& begin) {
  if (name.size() != 20 || name.compare(16, 4, ".seg") != 0) return false;
  begin = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = name[static_cast<std::size_t>(i)];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    begin = (begin << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}

app::Result<std::unique_ptr<Journal>> Journal::Open(const std::string& directory, std::uint64_t id,
                                                    std::uint64_t beginIfEmpty, logging::Log& log) {
  if (disk::MakeDirectory(directory.c_str(), 0750) != 0 && errno != EEXIST) {
    return app::Failure::Io(directory + ": " + std::strerror(errno));
  }
  std::unique_ptr<Journal> journal(new Journal(directory, id));
  std::string error;
  if (!journal->Load(beginIfEmpty, log, &error)) return app::Failure::Data(std::move(error));
  return journal;
}

Journal::~Journal() {
  for (auto& segment : segments_) {
    if (segment->fd >= 0) ::close(segment->fd);
  }
}

bool Journal::Load(std::uint64_t beginIfEmpty, logging::Log& log, std::string* error) {
  const std::uint64_t givenId = id_;
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) {
    *error = directory_ + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint64_t> begins;
  std::string stranger;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "state" || name == "position" || name == origins::kListLedger ||
        name == origins::kErrorLedger) {
      continue;
    }
    std::uint64_t begin = 0;
    if (ParseSegmentName(name, begin)) {
      begins.push_back(begin);
    } else if (stranger.empty()) {
      stranger = name;
    }
  }
  ::closedir(dir);
  if (!stranger.empty()) {
    *error = directory_ + "/" + stranger +
             " is not a file of the line's journal; move it out of the journal directory and start again";
    return false;
  }
  std::sort(begins.begin(), begins.end());
  for (std::size_t i = 0; i < begins.size(); ++i) {
    auto segment = std::make_unique<Segment>();
    segment->begin = begins[i];
    segment->path = directory_ + "/" + SegmentName(begins[i]);
    // Only the newest segment can have been cut off while it was being made, and only before any
    // of its bytes were handed out.
    const bool mayBeUnmade = i + 1 == begins.size() && begins[i] >= beginIfEmpty;
    if (!LoadSegment(*segment, i + 1 == begins.size(), mayBeUnmade, log, error)) return false;
    if (segment->fd >= 0) segments_.push_back(std::move(segment));
  }
  if (id_ == 0) id_ = NewId();
  if (segments_.empty()) {
    if (!StartSegment(beginIfEmpty, error)) return false;
    if (const app::Outcome failed = Sync()) {
      *error = failed->message;
      return false;
    }
  }
  end_ = segments_.back()->end;
  durableEnd_.store(end_, std::memory_order_release);
  if (id_ == givenId && givenId != 0 && end_ < beginIfEmpty) {
    *error = directory_ + " ends at position " + std::to_string(end_) + ", but its state says the bytes up to " +
             std::to_string(beginIfEmpty) + " were read from the line and worked: segments are missing or cut "
             "short. Restore the work directory from a backup, or move " + directory_ +
             " aside to start a new journal (its bytes are then not read again)";
    return false;
  }
  return true;
}

// Opens one segment, checks that it is ours and cuts a torn tail back. A segment too short to
// hold its header is what a stop while creating it leaves, when it is the newest and none of its
// bytes was worked (mayBeUnmade): it is removed, and fd stays -1. Anywhere else it is damage.
bool Journal::LoadSegment(Segment& segment, bool last, bool mayBeUnmade, logging::Log& log, std::string* error) {
  const int fd = disk::Open(segment.path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    *error = segment.path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kHeaderSize && !mayBeUnmade) {
    ::close(fd);
    *error = segment.path + " is cut off before the end of its header, but bytes in it or after it were "
             "journaled: it is damaged. Restore the work directory from a backup, or move " + directory_ +
             " aside to start a new journal (its bytes are then not read again)";
    return false;
  }
  if (size < kHeaderSize) {
    ::close(fd);
    disk::Unlink(segment.path.c_str());
    log.Host(logging::Severity::kWarning,
             "journal: removed " + segment.path + ", a segment cut off before its header was written");
    return true;
  }
  unsigned char raw[kHeaderSize];
  Header header;
  std::string problem = ReadAt(fd, raw, sizeof raw, 0) ? CheckHeader(raw, header) : std::string("cannot be read");
  if (problem.empty() && header.begin != segment.begin) problem = "does not begin where its name says";
  if (problem.empty() && id_ != 0 && header.id != id_) {
    problem = "belongs to another journal (" + IdText(header.id) + ", not " + IdText(id_) + ")";
  }
  if (!problem.empty()) {
    ::close(fd);
    *error = segment.path + " " + problem + "; move it out of the journal directory and start again";
    return false;
  }
  id_ = header.id;
  bool torn = false;
  std::uint64_t payload = 0;
  const std::uint64_t whole = ScanFrames(fd, size, payload, &torn);
  if (payload > UINT64_MAX - segment.begin) {
    ::close(fd);
    *error = segment.path + " holds positions past the last one a journal can count: it is damaged, or not "
             "ours; move it out of the journal directory and start again";
    return false;
  }
  if (torn) {
    if (disk::Truncate(fd, static_cast<off_t>(whole)) != 0 || disk::DataSync(fd) != 0) {
      *error = segment.path + ": cannot cut back its torn tail: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    log.Host(logging::Severity::kWarning, "journal: cut back a torn tail of " + std::to_string(size - whole) +
                                              " bytes at offset " + std::to_string(whole) + " of " + segment.path +
                                              (last ? "" : "; the bytes after it are missing from the journal"));
  }
  segment.fd = fd;
  segment.fileSize = segment.syncedSize = whole;
  segment.end = segment.begin + payload;
  return true;
}

bool Journal::StartSegment(std::uint64_t begin, std::string* error) {
  auto segment = std::make_unique<Segment>();
  segment->begin = segment->end = begin;
  segment->path = directory_ + "/" + SegmentName(begin);
  segment->fd = disk::Open(segment->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (segment->fd < 0) {
    *error = segment->path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char raw[kHeaderSize] = {};
  std::memcpy(raw, kMagic, sizeof kMagic);
  Put32(raw + 8, kVersion);
  Put64(raw + 16, id_);
  Put64(raw + 24, begin);
  Put32(raw + 12, Crc32(raw, sizeof raw));
  if (disk::PWrite(segment->fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    *error = segment->path + ": " + std::strerror(errno);
    ::close(segment->fd);
    disk::Unlink(segment->path.c_str());
    return false;
  }
  segment->fileSize = kHeaderSize;
  const std::lock_guard<std::mutex> lock(mutex_);
  directoryUnsynced_ = true;
  segments_.push_back(std::move(segment));
  return true;
}

app::Outcome Journal::Append(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const auto length = static_cast<std::uint32_t>(std::min(count, kMaxFrame));
    Segment* last = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);  // the reader may drop segments meanwhile
      last = segments_.back().get();
    }
    if (last->fileSize >= kSegmentBytes + kHeaderSize) {
      if (std::string error; !StartSegment(last->end, &error)) return app::Failure::Io(std::move(error));
      const std::lock_guard<std::mutex> lock(mutex_);
      last = segments_.back().get();
    }
    unsigned char head[kFrameHeaderSize];
    Put32(head, length);
    Put32(head + 4, Crc32(bytes, length));
    iovec parts[2] = {{head, sizeof head}, {const_cast<unsigned char*>(bytes), length}};
    const ssize_t written = disk::PWriteV(last->fd, parts, 2, static_cast<off_t>(last->fileSize));
    if (written != static_cast<ssize_t>(sizeof head + length)) {
      std::string error = last->path + ": " + (written < 0 ? std::strerror(errno) : "short write");
      // A part of a frame would read as a torn tail; cut it off now.
      if (disk::Truncate(last->fd, static_cast<off_t>(last->fileSize)) != 0) {
        error += " (and cutting the partial frame back failed)";
      }
      return app::Failure::Io(std::move(error));
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      last->fileSize += sizeof head + length;
      last->end += length;
      end_ += length;
    }
    bytes += length;
    count -= length;
  }
  return std::nullopt;
}

// May run on another thread than Append: it syncs what was appended when it began, and only that
// counts as durable when it returns; what is appended meanwhile waits for the next one.
app::Outcome Journal::Sync() {
  struct Pending {
    Segment* segment;
    std::uint64_t size;  // of the file when the sync began
  };
  std::vector<Pending> pending;
  std::uint64_t target = 0;
  bool directory = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    target = end_;
    for (auto& segment : segments_) {
      if (segment->fileSize > segment->syncedSize) pending.push_back({segment.get(), segment->fileSize});
    }
    directory = directoryUnsynced_;
    directoryUnsynced_ = false;
  }
  // A segment with bytes not yet durable lies after every finished byte, so none of these is
  // dropped while it is synced.
  const auto fail = [&](const std::string& path) -> app::Outcome {
    std::string error = path + ": " + std::strerror(errno);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (directory) directoryUnsynced_ = true;  // the next sync does it
    return app::Failure::Io(std::move(error));
  };
  for (const Pending& p : pending) {
    if (disk::DataSync(p.segment->fd) != 0) return fail(p.segment->path);
  }
  if (directory && !SyncDirectory(directory_)) return fail(directory_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Pending& p : pending) p.segment->syncedSize = std::max(p.segment->syncedSize, p.size);
  }
  if (target > durableEnd_.load(std::memory_order_relaxed)) durableEnd_.store(target, std::memory_order_release);
  return std::nullopt;
}

std::uint64_t Journal::End() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

std::uint64_t Journal::Begin() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return segments_.front()->begin;
}

std::uint64_t Journal::BytesOnDisk() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& segment : segments_) total += segment->fileSize;
  return total;
}

// Finds the frame that holds position; a position before the journal or in a gap moves on to the
// next byte that exists. Called with mutex_ held.
bool Journal::Locate(std::uint64_t& position) {
  cursor_ = Cursor{};
  for (const auto& segment : segments_) {
    if (position >= segment->end) continue;
    position = std::max(position, segment->begin);
    std::uint64_t offset = kHeaderSize;
    std::uint64_t at = segment->begin;
    while (offset < segment->fileSize) {
      unsigned char head[kFrameHeaderSize];
      if (!ReadAt(segment->fd, head, sizeof head, offset)) return false;
      const std::uint32_t length = Get32(head);
      if (position < at + length) {
        cursor_ = Cursor{segment.get(), offset, at, length};
        return true;
      }
      at += length;
      offset += kFrameHeaderSize + length;
    }
    return false;
  }
  return false;
}

// Moves the cursor to the frame after its own. Called with mutex_ held.
bool Journal::NextFrame() {
  const Segment* segment = cursor_.segment;
  const std::uint64_t next = cursor_.frameOffset + kFrameHeaderSize + cursor_.frameLength;
  const std::uint64_t at = cursor_.framePosition + cursor_.frameLength;
  if (next < segment->fileSize) {
    unsigned char head[kFrameHeaderSize];
    if (!ReadAt(segment->fd, head, sizeof head, next)) return false;
    cursor_ = Cursor{segment, next, at, Get32(head)};
    return true;
  }
  std::uint64_t position = at;
  return Locate(position);
}

std::size_t Journal::Read(std::uint64_t& position, unsigned char* out, std::size_t max, std::uint64_t limit) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (position >= limit) return 0;
  const bool inFrame = cursor_.segment != nullptr && position >= cursor_.framePosition &&
                       position <= cursor_.framePosition + cursor_.frameLength;
  if (!inFrame && !Locate(position)) return 0;
  if (position == cursor_.framePosition + cursor_.frameLength) {
    if (!NextFrame()) return 0;
    position = std::max(position, cursor_.framePosition);
  }
  if (position >= limit) return 0;
  const std::uint64_t frameEnd = cursor_.framePosition + cursor_.frameLength;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>({max, frameEnd - position, limit - position}));
  const std::uint64_t offset = cursor_.frameOffset + kFrameHeaderSize + (position - cursor_.framePosition);
  if (!ReadAt(cursor_.segment->fd, out, count, offset)) return 0;
  position += count;
  return count;
}

void Journal::DropBefore(std::uint64_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (segments_.size() > 1 && segments_.front()->end <= position) {
    Segment& first = *segments_.front();
    if (cursor_.segment == &first) cursor_ = Cursor{};
    ::close(first.fd);
    disk::Unlink(first.path.c_str());
    segments_.erase(segments_.begin());
  }
}

Inspection Inspect(const std::string& directory) {
  Inspection inspection;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return inspection;
  inspection.present = true;
  std::uint64_t lastBegin = 0;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    std::uint64_t begin = 0;
    if (!ParseSegmentName(entry->d_name, begin)) continue;
    ++inspection.segments;
    struct stat info {};
    if (::lstat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      inspection.bytesOnDisk += static_cast<std::uint64_t>(info.st_size);
    }
    if (!any || begin > lastBegin) lastBegin = begin;
    any = true;
  }
  ::closedir(dir);
  if (!any) return inspection;
  const std::string path = directory + "/" + SegmentName(lastBegin);
  const int fd = disk::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) {
    std::uint64_t payload = 0;
    ScanFrames(fd, static_cast<std::uint64_t>(info.st_size), payload, nullptr);
    inspection.end = lastBegin + payload;
  }
  if (fd >= 0) ::close(fd);
  return inspection;
}

}  // namespace journal
