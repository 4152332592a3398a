// Counting every call the simulator sent against where the host put it: the calls table, the
// given-up file PACKET.ERR and the bad-date file PACKET.BAD. Calls are compared as multisets, since
// two calls of the same fields are two calls; the record files' entries are matched by the 60
// characters the module keeps of a line.
#ifndef CENTRALA_TESTS_KILL_ACCOUNTING_H
#define CENTRALA_TESTS_KILL_ACCOUNTING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace killtest {

// One row of the truth file: a line the simulator sent whole.
struct SentLine {
  std::string line;    // the bytes as sent, without CR LF
  std::string call;    // CallKey of its fields when expect is "stored", else empty
  std::string expect;  // stored, bad-date, no-pulses, not-a-record, too-short
  std::string fields;  // SetAsideKey of its fields when expect is "stored" or "bad-date", else empty
};

// What the host's work directory holds after the run.
struct Kept {
  std::vector<std::string> storedCalls;  // CallKey of every row of the calls table
  std::vector<std::string> givenUp;      // the 60-character line of every PACKET.ERR entry
  std::vector<std::string> setAside;     // the 60-character line of every PACKET.BAD entry
  std::vector<std::string> setAsideRows;  // SetAsideKey of every row of setaside_calls
};

struct Tally {
  std::int64_t linesSent = 0;
  std::int64_t callsExpected = 0;      // truth rows "stored"
  std::int64_t callsStored = 0;        // rows of the calls table
  std::int64_t callsGivenUp = 0;       // PACKET.ERR entries that are calls sent
  std::int64_t givenUpUnknown = 0;     // PACKET.ERR entries that match no call sent
  std::int64_t lost = 0;               // expected calls neither stored nor given up
  std::int64_t duplicates = 0;         // rows and given-up entries beyond the times the call was sent
  std::int64_t badDateExpected = 0;    // truth rows "bad-date"
  std::int64_t badDateSetAside = 0;    // PACKET.BAD entries
  std::int64_t badDateLost = 0;        // bad-date lines missing from PACKET.BAD
  std::int64_t badDateDuplicates = 0;  // PACKET.BAD entries beyond the times the line was sent
  std::int64_t setAsideRows = 0;       // rows of setaside_calls
  // Rows of setaside_calls beyond the times a line that file could hold was sent (a bad-date line
  // for PACKET.BAD, a call for PACKET.ERR): a call recorded twice, or one never set aside.
  std::int64_t setAsideRowsUnknown = 0;
  // Truth rows (1-based, in the order sent) of the calls and bad-date lines lost: of one sent m
  // times and found k < m times, the last m - k.
  std::vector<std::int64_t> lostRows;
};

// The fields that make a call, joined so that equal calls give equal keys.
std::string CallKey(std::string_view start, std::int64_t durationSeconds, std::string_view extension,
                    std::string_view dialledNumber, std::int64_t pulses);

// The fields a row of setaside_calls keeps of a call, but its start (the line's text there), and
// the file it names, joined so that equal calls give equal keys.
std::string SetAsideKey(std::string_view file, std::int64_t durationSeconds, std::string_view extension,
                        std::string_view dialledNumber, std::int64_t pulses);

// The characters the module keeps of a received line: control bytes (0-31) dropped anywhere,
// spaces before the first character dropped, the first 60 kept.
std::string KeptLine(std::string_view sent);

// The truth file, header checked; a malformed row throws std::runtime_error.
std::vector<SentLine> ReadTruthFile(const std::string& path);
// Rows of the truth file written so far (lines the simulator has sent), 0 while it is missing.
std::int64_t CountTruthRows(const std::string& path);
// The calls table of the database, read only; throws std::runtime_error when it cannot be read.
std::vector<std::string> ReadStoredCalls(const std::string& dbPath);
// SetAsideKey of every row of setaside_calls, read only; throws std::runtime_error when it cannot be read.
std::vector<std::string> ReadSetAsideRows(const std::string& dbPath);
// The 60-character lines of a file of 66-byte entries; a missing file has none.
std::vector<std::string> ReadEntryLines(const std::string& path);

Tally Count(const std::vector<SentLine>& sent, const Kept& kept);

// What is wrong with the record files of workdir, one text per fault: PACKET.LST missing or not
// whole 64-byte slots, PACKET.ERR or PACKET.BAD not whole entries ended by CR LF (either may be
// missing: the module makes it for its first entry). Empty when the files are whole.
std::vector<std::string> RecordFileFaults(const std::string& workdir);

}  // namespace killtest

#endif
