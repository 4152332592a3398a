#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// How often a pseudo-terminal without a host is looked at again: its master reports a hang-up until
// the slave is opened, so poll cannot wait for that.
constexpr int kPtyCheckMs = 50;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// True when stopFd became readable within timeoutMs (-1: no limit) or events arrived on fd (fd < 0:
// none awaited); revents gets fd's events.
bool WaitFor(int fd, short events, int stopFd, int timeoutMs, short& revents) {
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
  const int count = poll(fds, fd < 0 ? 1 : 2, timeoutMs);
  revents = count > 0 && fd >= 0 ? fds[1].revents : 0;
  return count > 0 && (fds[0].revents & POLLIN) != 0;
}

class TcpEndpoint final : public Endpoint {
 public:
  TcpEndpoint(int fd, std::string address, int port) : fd_(fd), address_(std::move(address)), port_(port) {}
  ~TcpEndpoint() override { close(fd_); }

  std::string Announcement() const override { return "listening tcp:" + address_ + ":" + std::to_string(port_); }

  int Await(int stopFd, std::string& error) override {
    for (;;) {
      short revents = 0;
      if (WaitFor(fd_, POLLIN, stopFd, -1, revents)) return kStopped;
      if ((revents & POLLIN) == 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection >= 0) return connection;
      // A connection that went away before it was taken, or a signal: wait for the next one.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
        continue;
      }
      error = Errno("accept");
      return kFailed;
    }
  }

  void Release(int fd) override { close(fd); }
  bool CanDrop() const override { return true; }

 private:
  int fd_;
  std::string address_;
  int port_;
};

class PtyEndpoint final : public Endpoint {
 public:
  PtyEndpoint(int master, std::string path) : master_(master), path_(std::move(path)) {}
  ~PtyEndpoint() override { close(master_); }

  std::string Announcement() const override { return "pty " + path_; }

  int Await(int stopFd, std::string& error) override {
    (void)error;
    for (;;) {
      short revents = 0;
      WaitFor(master_, POLLIN, -1, 0, revents);
      if ((revents & POLLHUP) == 0) return master_;
      if (WaitFor(-1, 0, stopFd, kPtyCheckMs, revents)) return kStopped;
    }
  }

  void Release(int) override {}  // the master stays open for the next host
  bool CanDrop() const override { return false; }

 private:
  int master_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Endpoint> ListenTcp(const std::string& address, int port, std::string& error) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return nullptr;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Errno("socket");
    return nullptr;
  }
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t length = sizeof where;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    error = Errno("cannot listen on " + address + ":" + std::to_string(port));
    close(fd);
    return nullptr;
  }
  return std::make_unique<TcpEndpoint>(fd, address, ntohs(where.sin_port));
}

std::unique_ptr<Endpoint> OpenPty(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = Errno("posix_openpt");
    return nullptr;
  }
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  if (name == nullptr) {
    error = Errno("cannot set up the pseudo-terminal");
    close(master);
    return nullptr;
  }
  const std::string path = name;
  // Open the slave once to make it raw, so that no byte is changed before the host sets it up, and to
  // leave the master reporting a hang-up until a host opens the slave.
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    error = Errno("cannot open " + path);
    if (slave >= 0) close(slave);
    close(master);
    return nullptr;
  }
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::make_unique<PtyEndpoint>(master, path);
}

}  // namespace sim
