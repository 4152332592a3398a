// A TCP line: a serial-to-Ethernet converter in raw mode, or the simulator. Non-blocking connect,
// keepalive on, so a converter that vanishes without a FIN is noticed in time.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/failure.h"
#include "line/line.h"

namespace line {
namespace {

class TcpConnector final : public Connector {
 public:
  TcpConnector(std::string host, std::string port, std::string scheme)
      : host_(std::move(host)), port_(std::move(port)), scheme_(std::move(scheme)) {}

  std::string Name() const override { return scheme_ + ":" + host_ + ":" + port_; }

  app::Result<Opened> Open() override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    if (looked != 0) return app::Failure::Unavailable(Name() + ": " + ::gai_strerror(looked));
    app::Result<Opened> result = app::Failure::Unavailable(Name() + ": no address");
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        result = Opened{fd, false};
        break;
      }
      if (errno == EINPROGRESS) {
        result = Opened{fd, true};
        break;
      }
      result = app::Failure::Unavailable(Name() + ": " + std::strerror(errno));
      ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
  }

 private:
  std::string host_;
  std::string port_;
  std::string scheme_;
};

}  // namespace

std::unique_ptr<Connector> MakeTcpConnector(const std::string& host, const std::string& port,
                                            const std::string& scheme) {
  return std::make_unique<TcpConnector>(host, port, scheme);
}

}  // namespace line
