// The record files' contents counted from their sizes.
#include "ingest/record_files.h"

#include "base/log.h"
#include "base/path_check.h"
#include "base/workdir_files.h"

namespace recordfiles {
namespace {

namespace columns = callrecords::columns;

std::string Field(const callrecords::CallRecordBuffer& slot, callrecords::Column column) {
  std::string text(slot.line + column.first, column.width);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  return logging::Utf8FromCp1250(text);
}

// White space as the C locale's isspace has it, whatever locale the host has set.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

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

Fields FieldsOf(const callrecords::CallRecordBuffer& slot) {
  const auto raw = [&](callrecords::Column column) { return Field(slot, column); };
  Fields fields;
  fields.start =
      raw(columns::kMonth) + "-" + raw(columns::kDay) + " " + raw(columns::kHour) + ":" + raw(columns::kMinute);
  fields.duration = raw(columns::kDurationMinutes) + ":" + raw(columns::kDurationSeconds);
  fields.pulses = raw(columns::kPulses);
  fields.extension = raw(columns::kExtension);
  fields.dialledNumber = raw(columns::kDialledNumber);
  fields.resendCount = slot.resendCount;
  return fields;
}

std::int64_t NumberOf(const callrecords::CallRecordBuffer& slot, callrecords::Column column) {
  const char* at = slot.line + column.first;
  const char* const end = at + column.width;
  while (at < end && IsSpace(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  std::int64_t value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + (*at - '0');
  return negative ? -value : value;
}

std::int64_t DurationSecondsOf(const callrecords::CallRecordBuffer& slot) {
  return NumberOf(slot, columns::kDurationMinutes) * 60 + NumberOf(slot, columns::kDurationSeconds);
}

}  // namespace recordfiles
