// --capture FILE: the line's bytes appended as they arrive.
#include "line/capture.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"

namespace line {

Capture::~Capture() {
  if (fd_ >= 0) ::close(fd_);
}

app::Outcome Capture::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) return app::Failure::Io("capture " + path + ": " + std::strerror(errno));
  path_ = path;
  return std::nullopt;
}

void Capture::Append(const unsigned char* bytes, std::size_t count, logging::Log& log) {
  while (fd_ >= 0 && count > 0) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      log.Host(logging::Severity::kError,
               "capture " + path_ + ": " + std::strerror(errno) + "; no more bytes are captured");
      ::close(fd_);
      fd_ = -1;
      return;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

}  // namespace line
