#include "record_files.h"

#include <sys/stat.h>

namespace recordfiles {
namespace {

std::uint64_t SizeOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Counts Count(const std::filesystem::path& workdir) {
  Counts counts;
  const std::uint64_t list = SizeOf(workdir / "PACKET.LST");
  counts.waiting = list / kSlotSize;
  counts.strayBytes = list % kSlotSize;
  counts.givenUp = SizeOf(workdir / "PACKET.ERR") / kEntrySize;
  counts.badDate = SizeOf(workdir / "PACKET.BAD") / kEntrySize;
  return counts;
}

std::uint64_t WaitingSlots() { return SizeOf("PACKET.LST") / kSlotSize; }

}  // namespace recordfiles
