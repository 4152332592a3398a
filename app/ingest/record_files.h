// What the module's record files in the work directory hold, counted from their sizes:
// "PACKET.LST" is 64-byte slots (calls waiting to be stored), "PACKET.ERR" and "PACKET.BAD" are
// 66-byte entries (a slot and CR LF: calls given up, calls with an impossible date).
#ifndef CENTRALA_APP_INGEST_RECORD_FILES_H
#define CENTRALA_APP_INGEST_RECORD_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/failure.h"
#include "callrecords/call_line_columns.h"
#include "callrecords/call_record_buffer.h"
#include "callrecords/record_files.h"

namespace recordfiles {

// The module's own definitions of the files, so host and module cannot disagree on them.
using callrecords::kEntrySize;
using callrecords::kSlotSize;

struct Counts {
  std::uint64_t waiting = 0;       // whole slots in PACKET.LST
  std::uint64_t strayBytes = 0;    // bytes of PACKET.LST after its last whole slot
  std::uint64_t givenUp = 0;       // entries in PACKET.ERR
  std::uint64_t badDate = 0;       // entries in PACKET.BAD
};

Counts Count(const std::filesystem::path& workdir);
// A file's size in bytes; 0 when it does not exist.
std::uint64_t SizeOf(const std::filesystem::path& file);
// A work directory to read the files from: refused (66) when it does not exist.
app::Outcome RequireWorkdir(const std::string& workdir);
// Whole slots in PACKET.LST of the current directory; cheap enough to ask after every pass.
std::uint64_t WaitingSlots();

// One slot's fields cut from its line by the module's column table, as the exchange printed them,
// blanks at both ends removed, in UTF-8 (a control byte shows as "?").
struct Fields {
  std::string start;     // "MM-DD hh:mm" as printed: the line carries no year
  std::string duration;  // "mm:ss" as printed
  std::string pulses;
  std::string extension;
  std::string dialledNumber;
  std::int32_t resendCount = 0;
};
Fields FieldsOf(const callrecords::CallRecordBuffer& slot);

// A number column of the slot's line read as the module reads it: the field's characters alone,
// white space, an optional sign, the digits up to the first other character; no digits give 0.
std::int64_t NumberOf(const callrecords::CallRecordBuffer& slot, callrecords::Column column);
// The call's duration in seconds: its minutes and seconds as the module adds them (99 s are 1:39).
std::int64_t DurationSecondsOf(const callrecords::CallRecordBuffer& slot);

}  // namespace recordfiles

#endif
