// The ledgers beside PACKET.LST and PACKET.ERR: one 64-byte record per slot, told by its index and CRC.
#include "ingest/origin_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/disk.h"
#include "base/little_endian.h"
#include "ingest/journal.h"

namespace origins {
namespace {

using littleendian::Get32;
using littleendian::Get64;
using littleendian::Put32;
using littleendian::Put64;

constexpr std::size_t kCrcAt = 12;
// A record further from the base than this is none: no list holds 2^40 slots, and the offset
// stays far inside off_t.
constexpr std::uint64_t kMaxDistance = 1ull << 40;
constexpr std::size_t kOriginAt = 16;

std::uint32_t RecordCrc(const unsigned char* record) { return journal::RecordCrc(record, kRecordSize, kCrcAt); }

}  // namespace

std::uint32_t LineCrc(const callrecords::CallRecordBuffer& slot) { return journal::Crc32(slot.line, sizeof slot.line); }

Ledger::~Ledger() {
  if (fd_ >= 0) ::close(fd_);
}

bool Ledger::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = disk::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  used_ = fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) > 0;
  if (fd_ >= 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}

void Ledger::OpenToRead(const std::string& path) {
  path_ = path;
  fd_ = disk::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

bool Ledger::Put(std::uint64_t index, std::uint64_t base, const callrecords::CallRecordBuffer& slot,
                 const std::string& origin, std::string* error) {
  if (index < base || index - base >= kMaxDistance || origin.size() > kMaxOrigin) {
    return true;  // no record: the take's origin serves
  }
  unsigned char record[kRecordSize] = {};
  Put64(record, index);
  Put32(record + 8, LineCrc(slot));
  std::memcpy(record + kOriginAt, origin.data(), origin.size());
  Put32(record + kCrcAt, RecordCrc(record));
  const auto at = static_cast<off_t>((index - base) * kRecordSize);
  used_ = true;
  if (fd_ >= 0 && disk::PWrite(fd_, record, sizeof record, at) == static_cast<ssize_t>(sizeof record)) return true;
  *error = path_ + ": " + std::strerror(fd_ >= 0 ? errno : EBADF);
  return false;
}

bool Ledger::Sync(std::string* error) {
  if (fd_ >= 0 && disk::DataSync(fd_) == 0) return true;
  *error = path_ + ": " + std::strerror(fd_ >= 0 ? errno : EBADF);
  return false;
}

std::optional<std::string> Ledger::Find(std::uint64_t index, std::uint64_t base,
                                        const callrecords::CallRecordBuffer& slot) const {
  if (fd_ < 0 || index < base || index - base >= kMaxDistance) return std::nullopt;
  unsigned char record[kRecordSize];
  const auto at = static_cast<off_t>((index - base) * kRecordSize);
  if (::pread(fd_, record, sizeof record, at) != static_cast<ssize_t>(sizeof record)) return std::nullopt;
  if (Get64(record) != index || Get32(record + 8) != LineCrc(slot) || Get32(record + kCrcAt) != RecordCrc(record)) {
    return std::nullopt;
  }
  const char* text = reinterpret_cast<const char*>(record + kOriginAt);
  const std::size_t length = ::strnlen(text, kMaxOrigin);
  if (length == 0) return std::nullopt;
  return std::string(text, length);
}

void Ledger::Clear() {
  if (!used_) return;
  used_ = false;
  if (fd_ >= 0 && disk::Truncate(fd_, 0) != 0) {
    // Records left behind name an index and characters no slot has; they are never taken.
  }
}

}  // namespace origins
