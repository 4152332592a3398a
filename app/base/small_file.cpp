// A small settings file read whole after stat has shown it is a regular file of bounded size.
#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smallfile {
namespace {

Contents Unfit(const struct stat& status, std::size_t maxBytes) {
  if (!S_ISREG(status.st_mode)) return {Found::kNotRegular, {}, "not a regular file (a FIFO, device or directory)"};
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    return {Found::kTooLarge, {}, "larger than " + std::to_string(maxBytes) + " bytes"};
  }
  return {Found::kRead, {}, {}};
}

}  // namespace

Contents Read(const std::string& path, std::size_t maxBytes) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT) return {Found::kMissing, {}, std::strerror(error)};
    return {Found::kUnreadable, {}, std::strerror(error)};
  }
  if (Contents unfit = Unfit(status, maxBytes); unfit.found != Found::kRead) return unfit;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return {error == ENOENT ? Found::kMissing : Found::kUnreadable, {}, std::strerror(error)};
  }
  Contents contents{Found::kRead, {}, {}};
  if (::fstat(fd, &status) != 0) {
    contents = {Found::kUnreadable, {}, std::strerror(errno)};
  } else if (Contents unfit = Unfit(status, maxBytes); unfit.found != Found::kRead) {
    contents = std::move(unfit);
  } else {
    // One byte past the bound tells a file that grew since fstat. Room for it all at once, so that
    // no copy of a secret is left behind in memory given back.
    contents.text.reserve(static_cast<std::size_t>(status.st_size) + 1);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        contents = {Found::kUnreadable, {}, std::strerror(errno)};
        break;
      }
      if (got == 0) break;
      contents.text.append(buffer, static_cast<std::size_t>(got));
      if (contents.text.size() > maxBytes) {
        contents = {Found::kTooLarge, {}, "larger than " + std::to_string(maxBytes) + " bytes"};
        break;
      }
    }
    volatile char* wiped = buffer;
    for (std::size_t i = 0; i < sizeof buffer; ++i) wiped[i] = 0;
  }
  ::close(fd);
  return contents;
}

}  // namespace smallfile
