// Reading and writing the line: the reconnecting line over a connector, the replayed file, the start.
#include "line/line.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "host/host_context.h"
#include "line/rfc2217_line.h"

namespace line {

std::int32_t Line::ReadSome(unsigned char* out, std::size_t max, std::size_t& got, int waitMs) {
  got = 0;
  if (max == 0) return CENTRALA_READ_QUIET;
  const std::int32_t result = ReadByte(out[0], waitMs);
  if (result != CENTRALA_READ_BYTE) return result;
  got = 1;
  while (got < max && Pending() > 0) {
    if (ReadByte(out[got], 0) != CENTRALA_READ_BYTE) break;
    ++got;
  }
  return result;
}

void WaitUntil(LineClock& clock, std::int64_t deadline) {
  for (std::int64_t now = clock.NowMs(); now < deadline; now = clock.NowMs()) {
    clock.Poll(nullptr, 0, static_cast<int>(deadline - now));
  }
}

ReconnectingLine::ReconnectingLine(std::unique_ptr<Connector> connector, LineClock& clock, logging::Log& log,
                                   Capture* capture)
    : connector_(std::move(connector)), clock_(clock), log_(log), capture_(capture) {}

ReconnectingLine::~ReconnectingLine() {
  if (fd_ >= 0) ::close(fd_);
}

app::Outcome ReconnectingLine::Start() {
  app::Result<Opened> opened = connector_->Open();
  if (!opened) return opened.failure();
  fd_ = opened->fd;
  if (opened->inProgress) {
    // Wait for the first connection here: the start is where an absent peer is reported.
    pollfd p{fd_, POLLOUT, 0};
    const std::int64_t deadline = clock_.NowMs() + kConnectTimeoutMs;
    int ready = 0;
    for (std::int64_t now = clock_.NowMs(); ready == 0 && now < deadline; now = clock_.NowMs()) {
      ready = clock_.Poll(&p, 1, static_cast<int>(deadline - now));
      if (ready < 0 && errno == EINTR) ready = 0;
    }
    int error = ETIMEDOUT;
    socklen_t size = sizeof error;
    if (ready > 0) ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      ::close(fd_);
      fd_ = -1;
      return app::Failure::Unavailable(connector_->Name() + ": " + std::strerror(error));
    }
  }
  return std::nullopt;
}

void ReconnectingLine::Lose(const std::string& reason) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connecting_ = false;
  length_ = position_ = 0;
  if (byteSinceConnect_) backoffMs_ = kFirstBackoffMs;
  nextAttempt_ = clock_.NowMs() + backoffMs_;
  backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
  if (!lossLogged_) {
    log_.Host(logging::Severity::kWarning, "line " + connector_->Name() + " lost (" + reason + "); reconnecting");
    lossLogged_ = true;
  }
}

void ReconnectingLine::TryOpen(std::int64_t now) {
  app::Result<Opened> opened = connector_->Open();
  if (!opened) {
    nextAttempt_ = now + backoffMs_;
    backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
    return;
  }
  fd_ = opened->fd;
  connecting_ = opened->inProgress;
  connectDeadline_ = now + kConnectTimeoutMs;
  if (!connecting_) FinishConnect(now);
}

void ReconnectingLine::FinishConnect(std::int64_t) {
  connecting_ = false;
  byteSinceConnect_ = false;
  lossLogged_ = false;
  ++reconnects_;
  log_.Host(logging::Severity::kInfo, "line " + connector_->Name() + " connected again");
  if (onReconnect_) onReconnect_();
}

std::int32_t ReconnectingLine::ReadByte(unsigned char& byte, int waitMs) {
  if (position_ < length_) {
    byte = buffer_[position_++];
    return CENTRALA_READ_BYTE;
  }
  const std::int64_t deadline = clock_.NowMs() + std::max(waitMs, 0);
  for (;;) {
    const std::int64_t now = clock_.NowMs();
    if (fd_ < 0) {
      if (now >= nextAttempt_) TryOpen(now);
      if (fd_ < 0) {
        if (now >= deadline) return CENTRALA_READ_QUIET;
        WaitUntil(clock_, std::min(deadline, std::max(nextAttempt_, now + 1)));
        continue;
      }
    }
    if (now >= deadline) return CENTRALA_READ_QUIET;
    const int timeout = static_cast<int>(std::min(deadline, connecting_ ? connectDeadline_ : deadline) - now);
    pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : POLLIN), 0};
    const int ready = clock_.Poll(&p, 1, std::max(timeout, 0));
    if (ready < 0) {
      if (errno != EINTR) Lose(std::strerror(errno));
      continue;
    }
    if (connecting_) {
      if (ready == 0) {
        if (clock_.NowMs() >= connectDeadline_) Lose("connect timed out");
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        ::close(fd_);
        fd_ = -1;
        connecting_ = false;
        nextAttempt_ = clock_.NowMs() + backoffMs_;
        backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
      } else {
        FinishConnect(clock_.NowMs());
      }
      continue;
    }
    if (ready == 0) continue;  // the loop sees the deadline
    const ssize_t got = ::read(fd_, buffer_, ChunkSize(sizeof buffer_));
    if (got > 0) {
      if (capture_ != nullptr) capture_->Append(buffer_, static_cast<std::size_t>(got), log_);
      byteSinceConnect_ = true;
      backoffMs_ = kFirstBackoffMs;
      length_ = static_cast<std::size_t>(got);
      position_ = 1;
      byte = buffer_[0];
      return CENTRALA_READ_BYTE;
    }
    if (got == 0) {
      Lose("closed by the other side");
    } else if (errno != EAGAIN && errno != EINTR) {
      Lose(std::strerror(errno));
    } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
      Lose("hung up");
    }
  }
}

std::int32_t ReconnectingLine::Write(const unsigned char* bytes, std::int32_t count) {
  if (fd_ < 0 || connecting_ || count < 0) return -1;
  std::size_t left = static_cast<std::size_t>(count);
  const std::int64_t deadline = clock_.NowMs() + kWriteTimeoutMs;
  while (left > 0) {
    ssize_t sent = ::send(fd_, bytes, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == ENOTSOCK) sent = ::write(fd_, bytes, left);
    if (sent > 0) {
      bytes += sent;
      left -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t now = clock_.NowMs();
      if (now >= deadline) return -1;
      pollfd p{fd_, POLLOUT, 0};
      clock_.Poll(&p, 1, static_cast<int>(deadline - now));
      continue;
    }
    Lose(sent < 0 ? std::strerror(errno) : "write failed");
    return -1;
  }
  return 0;
}

FileLine::~FileLine() {
  if (fd_ >= 0) ::close(fd_);
}

app::Outcome FileLine::Start(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return app::Failure::NoInput(path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

std::int32_t FileLine::ReadByte(unsigned char& byte, int waitMs) {
  if (position_ < length_) {
    byte = buffer_[position_++];
    return CENTRALA_READ_BYTE;
  }
  const std::int64_t deadline = clock_.NowMs() + std::max(waitMs, 0);
  while (!ended_) {
    const ssize_t got = ::read(fd_, buffer_, ChunkSize(sizeof buffer_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) log_.Host(logging::Severity::kError, std::string("replay: ") + std::strerror(errno));
      ended_ = true;
      progress_.reset();
      break;
    }
    read_ += static_cast<std::uint64_t>(got);
    if (progress_) progress_->Advance(read_);
    if (capture_ != nullptr) capture_->Append(buffer_, static_cast<std::size_t>(got), log_);
    length_ = static_cast<std::size_t>(got);
    position_ = 1;
    byte = buffer_[0];
    return CENTRALA_READ_BYTE;
  }
  WaitUntil(clock_, deadline);
  return CENTRALA_READ_QUIET;
}

std::int32_t FileLine::Write(const unsigned char*, std::int32_t) { return -1; }  // a replay has no one to answer

app::Result<std::unique_ptr<Line>> StartLine(const settings::LineSpec& spec, const settings::SerialSettings& serial,
                                             LineClock& clock, logging::Log& log, Capture* capture) {
  // The line's own words name the device or the peer; the operator reads them as the line's.
  const auto refused = [](const app::Failure& failure) {
    return app::Failure{failure.exitCode, "line " + failure.message};
  };
  if (spec.kind == settings::LineKind::kRfc2217) {
    auto converter = StartRfc2217Line(spec, serial, clock, log, capture);
    if (!converter) return refused(converter.failure());
    return std::move(*converter);
  }
  if (spec.kind == settings::LineKind::kFile) {
    auto file = std::make_unique<FileLine>(clock, capture, log);
    if (app::Outcome failed = file->Start(spec.path)) return refused(*failed);
    if (file->size() > 0) file->ShowProgress(MakeReplayProgress(STDERR_FILENO, clock, log, file->size()));
    return std::unique_ptr<Line>(std::move(file));
  }
  auto connector = spec.kind == settings::LineKind::kTcp ? MakeTcpConnector(spec.host, spec.port)
                                                         : MakeSerialConnector(spec.path, serial);
  auto line = std::make_unique<ReconnectingLine>(std::move(connector), clock, log, capture);
  if (app::Outcome failed = line->Start()) return refused(*failed);
  return std::unique_ptr<Line>(std::move(line));
}

}  // namespace line
