#include "throughput_run.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

namespace throughput {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::int64_t CallsSent(const std::filesystem::path& truth) {
  std::ifstream in(truth, std::ios::binary);
  std::int64_t calls = 0;
  for (std::string row; std::getline(in, row);) calls += row.ends_with(",stored") ? 1 : 0;
  return calls;
}

std::filesystem::path MakeRoot(const std::string& dir, const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path parent =
      !dir.empty() ? std::filesystem::path(dir) : std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  std::string pattern = (std::filesystem::absolute(parent) / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a directory in " + parent.string());
  return pattern;
}

}  // namespace throughput
