// Where the exchange's lines come from: a file of lines, or the generator; and, for the garbage fault,
// a burst of random bytes after each line, sent as a line of its own.
#ifndef CENTRALA_SIMULATOR_CALL_SOURCE_H
#define CENTRALA_SIMULATOR_CALL_SOURCE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The lines of a file's contents, each without its LF or CR LF; a last line needs no line end.
std::vector<std::string> SplitLines(std::string_view contents);

struct CallsFile {
  bool ok = false;
  std::vector<std::string> lines;
  std::string error;  // why not, when not ok
};

CallsFile ReadCallsFile(const std::string& path);

// The lines with a garbage burst after each of them.
std::vector<std::string> WithGarbage(const std::vector<std::string>& lines, std::uint64_t seed);

}  // namespace sim

#endif
