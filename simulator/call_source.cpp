#include "call_source.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "generator.h"
#include "random.h"

namespace sim {

std::vector<std::string> SplitLines(std::string_view contents) {
  std::vector<std::string> lines;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    contents.remove_prefix(end + 1);
  }
  return lines;
}

CallsFile ReadCallsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {false, {}, std::strerror(errno)};
  const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return {false, {}, "cannot be read"};
  return {true, SplitLines(contents), {}};
}

std::vector<std::string> WithGarbage(const std::vector<std::string>& lines, std::uint64_t seed) {
  Random random(seed ^ 0x6275727374730000ULL);
  std::vector<std::string> mixed;
  mixed.reserve(lines.size() * 2);
  for (const std::string& line : lines) {
    mixed.push_back(line);
    mixed.push_back(GarbageBurst(random));
  }
  return mixed;
}

}  // namespace sim
