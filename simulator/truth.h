// The truth file: one CSV row for every line the exchange has sent, written as the line goes out, so
// that a test can compare what the host stored with what it was sent.
//
//   line,start,duration_seconds,extension,dialled_number,pulses,expect
//
// line holds the bytes as sent (without the CR LF), always quoted; start is "YYYY-MM-DD HH:MM:SS" or
// empty for a wrong date; expect is stored, no-pulses, bad-date, not-a-record or too-short, and the
// other columns are empty for the last two. Quoting doubles a quote and encloses a field that holds a
// comma, a quote, a CR or a LF. Bytes pass unchanged: a line with Windows-1250 letters keeps them.
#ifndef CENTRALA_SIMULATOR_TRUTH_H
#define CENTRALA_SIMULATOR_TRUTH_H

#include <cstdio>
#include <string>
#include <string_view>

#include "call_line.h"

namespace sim {

std::string TruthHeader();  // with its LF

// One row, with its LF.
std::string TruthRow(std::string_view sent, const Expectation& expectation);

// Appends rows to a file, flushed row by row.
class TruthFile {
 public:
  TruthFile() = default;
  ~TruthFile();
  TruthFile(const TruthFile&) = delete;
  TruthFile& operator=(const TruthFile&) = delete;

  // Creates or empties the file and writes the header; false when that fails.
  bool Open(const std::string& path);
  // False when the row could not be written; without a file, nothing is written and it is true.
  bool Write(std::string_view sent, const Expectation& expectation);

 private:
  bool Put(const std::string& text);
  std::FILE* file_ = nullptr;
};

}  // namespace sim

#endif
