// Where a host reaches the exchange: a TCP listener on a loopback address, taking one connection at a
// time, or the master side of a pseudo-terminal whose slave the host opens as its serial line. Every
// descriptor is non-blocking and closed on exec.
#ifndef CENTRALA_SIMULATOR_TRANSPORT_H
#define CENTRALA_SIMULATOR_TRANSPORT_H

#include <memory>
#include <string>

namespace sim {

class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // The one line that tells a script where to connect: "listening tcp:127.0.0.1:PORT" with the port
  // actually bound, or "pty /dev/pts/N".
  virtual std::string Announcement() const = 0;

  // Waits until a host is connected, or until stopFd is readable. Returns the descriptor to talk
  // through, kStopped, or kFailed with error set.
  virtual int Await(int stopFd, std::string& error) = 0;

  // The host has gone, or the exchange drops it; the descriptor is not to be used again.
  virtual void Release(int fd) = 0;

  // Whether the exchange can hang up on its own: a TCP connection can, a pseudo-terminal cannot.
  virtual bool CanDrop() const = 0;

  static constexpr int kStopped = -1;
  static constexpr int kFailed = -2;
};

// Both empty with error set when the endpoint cannot be opened.
std::unique_ptr<Endpoint> ListenTcp(const std::string& address, int port, std::string& error);
std::unique_ptr<Endpoint> OpenPty(std::string& error);

}  // namespace sim

#endif
