#include "tree_records.h"

#include <algorithm>
#include <cstring>

namespace powercut {
namespace {

constexpr char kMagic[8] = {'P', 'C', 'U', 'T', 'R', 'E', 'C', '1'};

struct CrcTable {
  std::uint32_t entries[256];
  CrcTable() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool Take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

std::string Whole(RecordKind kind, const InodeKey& key, std::uint64_t sequence, const std::string& payload) {
  RecordHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.kind = static_cast<std::uint32_t>(kind);
  header.payloadCrc = Crc32(payload.data(), payload.size());
  header.sequence = sequence;
  header.device = key.device;
  header.inode = key.inode;
  header.bornSeconds = key.bornSeconds;
  header.bornNanoseconds = key.bornNanoseconds;
  header.payloadLength = payload.size();
  header.headerCrc = Crc32(&header, sizeof header);
  std::string record(reinterpret_cast<const char*>(&header), sizeof header);
  return record + payload;
}

}  // namespace

std::uint32_t Crc32(const void* bytes, std::size_t count) {
  static const CrcTable table;
  std::uint32_t c = 0xffffffffu;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) c = table.entries[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::string FileRecord(const InodeKey& key, std::uint64_t sequence, std::string_view content) {
  std::string payload;
  payload.reserve(content.size() + 8);
  Put<std::uint64_t>(payload, content.size());
  payload.append(content);
  return Whole(RecordKind::kFile, key, sequence, payload);
}

std::string FileChangeRecord(const InodeKey& key, std::uint64_t sequence, std::string_view before,
                             std::string_view after) {
  std::string payload;
  Put<std::uint64_t>(payload, after.size());
  for (std::size_t at = 0; at < after.size(); at += kChangeBlock) {
    const std::size_t length = std::min(kChangeBlock, after.size() - at);
    const bool same = at + length <= before.size() && std::memcmp(before.data() + at, after.data() + at, length) == 0;
    if (same) continue;
    Put<std::uint64_t>(payload, at);
    Put<std::uint32_t>(payload, static_cast<std::uint32_t>(length));
    payload.append(after.substr(at, length));
    if (payload.size() >= after.size() + 8) return FileRecord(key, sequence, after);
  }
  return Whole(RecordKind::kFileChange, key, sequence, payload);
}

std::string FilePiecesRecord(const InodeKey& key, std::uint64_t sequence, std::uint64_t size,
                             const std::map<std::uint64_t, std::string>& pieces) {
  constexpr std::size_t kLongest = std::size_t{1} << 30;  // a change's length is 32 bits
  std::string payload;
  Put<std::uint64_t>(payload, size);
  for (const auto& [offset, bytes] : pieces) {
    for (std::size_t at = 0; at < bytes.size(); at += kLongest) {
      const std::size_t length = std::min(kLongest, bytes.size() - at);
      Put<std::uint64_t>(payload, offset + at);
      Put<std::uint32_t>(payload, static_cast<std::uint32_t>(length));
      payload.append(bytes, at, length);
    }
  }
  return Whole(RecordKind::kFileChange, key, sequence, payload);
}

std::string DirectoryRecord(const InodeKey& key, std::uint64_t sequence, const std::vector<DirectoryEntry>& entries) {
  std::string payload;
  for (const DirectoryEntry& e : entries) {
    Put<std::uint8_t>(payload, static_cast<std::uint8_t>(e.type));
    Put<std::uint32_t>(payload, e.mode);
    Put<std::uint64_t>(payload, e.key.inode);
    Put<std::int64_t>(payload, e.key.bornSeconds);
    Put<std::uint32_t>(payload, e.key.bornNanoseconds);
    Put<std::uint16_t>(payload, static_cast<std::uint16_t>(e.name.size()));
    payload.append(e.name);
  }
  return Whole(RecordKind::kDirectory, key, sequence, payload);
}

LogRead ReadLog(std::string_view bytes) {
  LogRead read;
  while (bytes.size() >= sizeof(RecordHeader)) {
    RecordHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const std::uint32_t headerCrc = header.headerCrc;
    header.headerCrc = 0;
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || Crc32(&header, sizeof header) != headerCrc ||
        header.payloadLength > bytes.size() - sizeof header) {
      break;
    }
    const std::string_view payload = bytes.substr(sizeof header, header.payloadLength);
    if (Crc32(payload.data(), payload.size()) != header.payloadCrc) break;
    read.records.push_back({static_cast<RecordKind>(header.kind), header.sequence,
                            {header.device, header.inode, header.bornSeconds, header.bornNanoseconds},
                            std::string(payload)});
    bytes.remove_prefix(sizeof header + header.payloadLength);
  }
  read.leftBytes = bytes.size();
  return read;
}

bool ApplyFilePayload(RecordKind kind, std::string_view payload, std::string& content) {
  std::uint64_t size = 0;
  if (!Take(payload, size)) return false;
  if (kind == RecordKind::kFile) {
    if (payload.size() != size) return false;
    content.assign(payload);
    return true;
  }
  if (kind != RecordKind::kFileChange) return false;
  content.resize(size);
  while (!payload.empty()) {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    if (!Take(payload, offset) || !Take(payload, length) || payload.size() < length || offset > size ||
        length > size - offset) {
      return false;
    }
    content.replace(offset, length, payload.substr(0, length));
    payload.remove_prefix(length);
  }
  return true;
}

bool ParseDirectoryPayload(std::string_view payload, std::uint64_t device, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  while (!payload.empty()) {
    DirectoryEntry e;
    std::uint8_t type = 0;
    std::uint16_t nameLength = 0;
    if (!Take(payload, type) || !Take(payload, e.mode) || !Take(payload, e.key.inode) ||
        !Take(payload, e.key.bornSeconds) || !Take(payload, e.key.bornNanoseconds) || !Take(payload, nameLength) ||
        payload.size() < nameLength) {
      return false;
    }
    e.type = static_cast<EntryType>(type);
    e.key.device = device;
    e.name.assign(payload.substr(0, nameLength));
    payload.remove_prefix(nameLength);
    entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace powercut
