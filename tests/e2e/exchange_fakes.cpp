#include "exchange_fakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "fakes/call_line.h"

namespace e2e {

std::string CallLine(int i) {
  char start[16];
  char duration[8];
  char pulses[8];
  std::snprintf(start, sizeof start, "%02d%02d%02d%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
  std::snprintf(duration, sizeof duration, "%02d%02d", i % 10, (i * 7) % 60);
  std::snprintf(pulses, sizeof pulses, "%04d", 1 + i % 97);
  return fakes::CallLine({.start = start,
                          .duration = duration,
                          .pulses = pulses,
                          .trunk = "",
                          .dialled = "0915" + std::to_string(100000 + i),
                          .extension = std::to_string(200 + i % 50)}) +
         "\r\n";
}

store::CallRow ExpectedRow(int i) {
  char start[32];
  std::snprintf(start, sizeof start, "%02d-%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
  store::CallRow row;
  row.start = start;
  row.durationSeconds = (i % 10) * 60 + (i * 7) % 60;
  row.extension = std::to_string(200 + i % 50);
  row.dialledNumber = "0915" + std::to_string(100000 + i);
  row.pulses = 1 + i % 97;
  return row;
}

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() { ::close(fd_); }

int Listener::Accept(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<store::CallRow> StoredCalls(const std::filesystem::path& db) {
  std::error_code missing;
  if (!std::filesystem::exists(db, missing)) return {};
  auto opened = store::Database::Open(db.string(), store::Database::OpenMode::kExisting, 5000);
  if (!opened) return {};
  auto rows = (*opened)->Calls("");
  return rows ? std::move(*rows) : std::vector<store::CallRow>();
}

std::vector<store::SetAsideCall> SetAsideCalls(const std::filesystem::path& db) {
  std::error_code missing;
  if (!std::filesystem::exists(db, missing)) return {};
  auto opened = store::Database::Open(db.string(), store::Database::OpenMode::kExisting, 5000);
  if (!opened) return {};
  auto rows = (*opened)->SetAsideCalls({});
  return rows ? std::move(*rows) : std::vector<store::SetAsideCall>();
}

std::uint64_t FileSize(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace e2e
