// CheckPresent: one stat, its errno turned into the failure a user can act on.
#include "base/path_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace app {

Outcome CheckPresent(const std::string& path, const std::string& what, PathKind kind, const std::string& missingHint) {
  const std::string named = what + " " + path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (kind == PathKind::kDirectory && !S_ISDIR(st.st_mode)) return Failure::NoInput(named + " is not a directory");
    return std::nullopt;
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    return Failure::NoInput(named + " does not exist" + (missingHint.empty() ? "" : "; " + missingHint));
  }
  if (error == EACCES) return Failure::NoPerm(named + " cannot be reached: " + std::strerror(error));
  return Failure::Io(named + ": " + std::strerror(error));
}

}  // namespace app
