// sd_notify to the socket systemd names, path and abstract alike, and silence without one.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/sd_notify.h"
#include "fakes/temp_dir.h"

namespace {

// A datagram socket bound to name ('@' first: abstract), the way systemd listens.
int Listen(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
  return fd;
}

std::string Receive(int fd) {
  char buffer[256];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST(SdNotify, ReachesAPathAndAnAbstractSocket) {
  fakes::TempDir dir;
  const std::string names[] = {(dir.path() / "notify").string(), "@centrala-test-" + std::to_string(::getpid())};
  for (const std::string& name : names) {
    const int fd = Listen(name);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(systemd::Notify("READY=1")) << name;
    EXPECT_EQ(Receive(fd), "READY=1") << name;
    ::close(fd);
  }
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(SdNotify, DoesNothingOutsideSystemd) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(systemd::Notify("READY=1"));
  ::setenv("NOTIFY_SOCKET", "relative/name", 1);
  EXPECT_FALSE(systemd::Notify("READY=1"));
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
