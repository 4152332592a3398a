// A serial device: raw termios, no waiting in read (the host polls), an exclusive flock so that
// two collectors never share one port, and the settings read back after they are set.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "base/exit_codes.h"
#include "line/line.h"
#include "line/termios_mapping.h"

namespace line {
namespace {

class SerialConnector final : public Connector {
 public:
  SerialConnector(std::string path, const settings::SerialSettings& serial) : path_(std::move(path)), serial_(serial) {}

  std::string Name() const override { return path_; }

  OpenResult Open() override {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(-1, std::strerror(errno), app::kExitUnavailable);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Fail(fd, "in use by another collector (locked)", app::kExitUnavailable);
      return Fail(fd, std::string("cannot lock: ") + std::strerror(errno), app::kExitUnavailable);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return Fail(fd, std::string("not a serial port: ") + std::strerror(errno), app::kExitUnavailable);
    if (settings::Problem p = ToTermios(serial_, tio)) return Fail(fd, *p, app::kExitConfig);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      return Fail(fd, std::string("the settings were refused: ") + std::strerror(errno), app::kExitConfig);
    }
    termios kept{};
    if (::tcgetattr(fd, &kept) != 0) return Fail(fd, std::strerror(errno), app::kExitUnavailable);
    if (settings::Problem p = CheckReadBack(serial_, kept)) return Fail(fd, *p, app::kExitConfig);
    return {fd, false, {}, 0};
  }

 private:
  OpenResult Fail(int fd, const std::string& why, int exitCode) {
    if (fd >= 0) ::close(fd);
    return {-1, false, path_ + ": " + why, exitCode};
  }

  std::string path_;
  settings::SerialSettings serial_;
};

}  // namespace

std::unique_ptr<Connector> MakeSerialConnector(const std::string& path, const settings::SerialSettings& serial) {
  return std::make_unique<SerialConnector>(path, serial);
}

}  // namespace line
