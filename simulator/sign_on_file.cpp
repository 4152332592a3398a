#include "sign_on_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim {

SignOnFile SignOnFromContents(std::string_view contents) {
  if (contents.ends_with("\r\n")) {
    contents.remove_suffix(2);
  } else if (contents.ends_with('\n')) {
    contents.remove_suffix(1);
  }
  bool wellFormed = contents.size() == 6 && contents[5] == ';';
  for (std::size_t i = 0; wellFormed && i < 5; ++i) wellFormed = contents[i] >= 'A' && contents[i] <= 'Z';
  if (!wellFormed) return {false, {}, "must hold five capital letters A-Z and \";\""};
  return {true, std::string(contents), {}};
}

SignOnFile ReadSignOnFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {false, {}, std::strerror(errno)};
  char contents[16];  // more than six characters and a line end: too long, whatever follows
  file.read(contents, sizeof contents);
  if (file.bad()) return {false, {}, "cannot be read"};
  return SignOnFromContents(std::string_view(contents, static_cast<std::size_t>(file.gcount())));
}

}  // namespace sim
