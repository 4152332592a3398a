// The record files' contents counted from their sizes.
#include "ingest/record_files.h"

#include "base/path_check.h"
#include "base/workdir_files.h"

namespace recordfiles {

std::uint64_t SizeOf(const std::filesystem::path& file) { return workdirfiles::RegularSize(file.c_str()); }

Counts Count(const std::filesystem::path& workdir) {
  Counts counts;
  const std::uint64_t list = SizeOf(workdir / callrecords::kRetryList);
  counts.waiting = list / kSlotSize;
  counts.strayBytes = list % kSlotSize;
  counts.givenUp = SizeOf(workdir / callrecords::kErrorFile) / kEntrySize;
  counts.badDate = SizeOf(workdir / callrecords::kBadDateFile) / kEntrySize;
  return counts;
}

app::Outcome RequireWorkdir(const std::string& workdir) {
  return app::CheckPresent(workdir, "work directory", app::PathKind::kDirectory);
}

std::uint64_t WaitingSlots() { return SizeOf(callrecords::kRetryList) / kSlotSize; }

}  // namespace recordfiles
