// A serial device: raw termios, no waiting in read (the host polls), an exclusive flock so that
// two collectors never share one port, and the settings read back after they are set.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "base/failure.h"
#include "line/line.h"
#include "line/termios_mapping.h"

namespace line {
namespace {

class SerialConnector final : public Connector {
 public:
  SerialConnector(std::string path, const settings::SerialSettings& serial) : path_(std::move(path)), serial_(serial) {}

  std::string Name() const override { return path_; }

  app::Result<Opened> Open() override {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Missing(-1, std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Missing(fd, "in use by another collector (locked)");
      return Missing(fd, std::string("cannot lock: ") + std::strerror(errno));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return Missing(fd, std::string("not a serial port: ") + std::strerror(errno));
    if (settings::Problem p = ToTermios(serial_, tio)) return Refused(fd, *p);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      return Refused(fd, std::string("the settings were refused: ") + std::strerror(errno));
    }
    termios kept{};
    if (::tcgetattr(fd, &kept) != 0) return Missing(fd, std::strerror(errno));
    if (settings::Problem p = CheckReadBack(serial_, kept)) return Refused(fd, *p);
    return Opened{fd};
  }

 private:
  // The port is not there, or not ours to have: closes fd when it is open.
  app::Failure Missing(int fd, const std::string& why) {
    if (fd >= 0) ::close(fd);
    return app::Failure::Unavailable(path_ + ": " + why);
  }
  // The port refuses the settings, or cannot keep them: a mistake in them. Closes fd.
  app::Failure Refused(int fd, const std::string& why) {
    ::close(fd);
    return app::Failure::Config(path_ + ": " + why);
  }

  std::string path_;
  settings::SerialSettings serial_;
};

}  // namespace

std::unique_ptr<Connector> MakeSerialConnector(const std::string& path, const settings::SerialSettings& serial) {
  return std::make_unique<SerialConnector>(path, serial);
}

}  // namespace line
