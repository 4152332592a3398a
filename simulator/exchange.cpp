#include "exchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "call_line.h"
#include "civil_time.h"
#include "dialogue.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Call lines wait this long after the host's last byte, and longer while a command is half received.
constexpr milliseconds kQuietAfterDialogue{3000};
constexpr milliseconds kQuietInsideCommand{30000};
// A dropped connection is given this long to take what was sent before it is closed.
constexpr milliseconds kDropLinger{2000};

void Log(const std::string& text) { std::fprintf(stderr, "centrala-sim: %s\n", text.c_str()); }

// The dialogue's time: steady, in milliseconds.
Milliseconds DialogueTime(Clock::time_point when) {
  return std::chrono::duration_cast<Milliseconds>(when.time_since_epoch());
}

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

struct Chunk {
  std::string bytes;
  std::size_t written = 0;
  bool line = false;  // a call line, counted as sent once its last byte is written
};

enum class Ending { kHostGone, kDropped, kStopped, kFailed };

class Session {
 public:
  Session(const ExchangeSetup& setup, std::size_t& sent, int fd, bool canDrop)
      : setup_(setup),
        sent_(sent),
        fd_(fd),
        canDrop_(canDrop),
        dialogue_(DialogueSetup{.signOnText = setup.signOnText,
                                .fault = setup.fault,
                                .seed = setup.seed,
                                .signOnTimeout = setup.signOnTimeout}),
        interval_(setup.rate > 0
                      ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / setup.rate))
                      : Clock::duration::zero()),
        nextLine_(Clock::now()) {}

  Ending Run(int stopFd, int& exitCode) {
    for (;;) {
      dialogue_.Advance(DialogueTime(Clock::now()));
      QueueLineIfDue();
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}};
      if (poll(fds, 2, Timeout()) < 0) {
        if (errno == EINTR) continue;
        Log(std::string("poll: ") + std::strerror(errno));
        exitCode = EX_IOERR;
        return Ending::kFailed;
      }
      if (fds[0].revents & POLLIN) return Ending::kStopped;
      if (fds[1].revents & POLLIN) {
        if (!ReadAnswers()) return Ending::kHostGone;
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        return Ending::kHostGone;
      }
      if (!Flush(exitCode)) return exitCode == 0 ? Ending::kHostGone : Ending::kFailed;
      if (canDrop_ && setup_.fault == Fault::kDropConnection && linesHere_ >= kLinesPerDroppedConnection &&
          out_.empty() && sent_ < setup_.lines.size()) {
        return Ending::kDropped;
      }
    }
  }

 private:
  bool Silent() const { return setup_.fault == Fault::kSilence; }

  Clock::time_point QuietUntil() const {
    return lastReceived_ + (dialogue_.Idle() ? kQuietAfterDialogue : kQuietInsideCommand);
  }

  bool LineQueued() const {
    for (const Chunk& chunk : out_) {
      if (chunk.line) return true;
    }
    return false;
  }

  // The next line waits for the pace, for a quiet dialogue and for the one before it to go out.
  bool LinePending() const { return !Silent() && sent_ < setup_.lines.size() && !LineQueued(); }

  void QueueLineIfDue() {
    if (!LinePending()) return;
    const Clock::time_point now = Clock::now();
    if (now < nextLine_ || (received_ && now < QuietUntil())) return;
    out_.push_back({setup_.lines[sent_] + "\r\n", 0, true});
  }

  int Timeout() const {
    if (!out_.empty() || !LinePending()) return -1;
    Clock::time_point when = nextLine_;
    if (received_ && QuietUntil() > when) when = QuietUntil();
    // A sign-on that waits out its time makes the dialogue idle, and the quiet shorter.
    if (const std::optional<Milliseconds> deadline = dialogue_.SignOnDeadline()) {
      const Clock::time_point closes{std::chrono::duration_cast<Clock::duration>(*deadline)};
      if (closes < when) when = closes;
    }
    return MillisecondsUntil(when);
  }

  // False when the host has gone.
  bool ReadAnswers() {
    unsigned char buffer[512];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (count == 0) return false;
    received_ = true;
    lastReceived_ = Clock::now();
    std::string answer;
    for (ssize_t i = 0; i < count; ++i) {
      answer += dialogue_.Receive(buffer[i], DialogueTime(lastReceived_));
      if (const auto change = dialogue_.TakeExecuted()) {
        Log("category of " + change->directoryNumber + " changed to " + change->category);
      }
    }
    if (!answer.empty()) out_.push_back({answer, 0, false});
    return true;
  }

  // False when the host has gone (exitCode 0) or the truth file failed (exitCode set).
  bool Flush(int& exitCode) {
    while (!out_.empty()) {
      Chunk& chunk = out_.front();
      const ssize_t count = Write(chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written);
      if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        return false;
      }
      chunk.written += static_cast<std::size_t>(count);
      if (chunk.written < chunk.bytes.size()) continue;
      if (chunk.line && !LineSent(exitCode)) return false;
      out_.pop_front();
    }
    return true;
  }

  // A socket, or the master of a pseudo-terminal.
  ssize_t Write(const char* bytes, std::size_t count) const {
    const ssize_t written = ::send(fd_, bytes, count, MSG_NOSIGNAL);
    if (written >= 0 || errno != ENOTSOCK) return written;
    return ::write(fd_, bytes, count);
  }

  bool LineSent(int& exitCode) {
    const std::string& line = setup_.lines[sent_];
    if (setup_.truth != nullptr && !setup_.truth->Write(line, ExpectationOf(line, LocalNow()))) {
      Log(std::string("cannot write the truth file: ") + std::strerror(errno));
      exitCode = EX_IOERR;
      return false;
    }
    ++sent_;
    ++linesHere_;
    const Clock::time_point now = Clock::now();
    nextLine_ += interval_;
    if (nextLine_ < now) nextLine_ = now + interval_;  // after a pause, the pace starts afresh: no burst
    if (sent_ == setup_.lines.size()) Log("all " + std::to_string(sent_) + " lines sent");
    return true;
  }

  const ExchangeSetup& setup_;
  std::size_t& sent_;
  int fd_;
  bool canDrop_;
  Dialogue dialogue_;
  Clock::duration interval_;
  Clock::time_point nextLine_;
  bool received_ = false;
  Clock::time_point lastReceived_{};
  std::deque<Chunk> out_;
  int linesHere_ = 0;
};

// Lets the host take what was sent, and sees its end of the connection close, before closing ours.
void Hangup(int fd, int stopFd) {
  shutdown(fd, SHUT_WR);
  const Clock::time_point until = Clock::now() + kDropLinger;
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, 2, MillisecondsUntil(until)) <= 0 || (fds[0].revents & POLLIN)) return;
    char discard[512];
    if (read(fd, discard, sizeof discard) <= 0) return;
  }
}

}  // namespace

int RunExchange(Endpoint& endpoint, const ExchangeSetup& setup, int stopFd) {
  std::size_t sent = 0;
  const std::size_t total = setup.fault == Fault::kSilence ? 0 : setup.lines.size();
  for (;;) {
    std::string error;
    const int fd = endpoint.Await(stopFd, error);
    if (fd == Endpoint::kStopped) return 0;
    if (fd == Endpoint::kFailed) {
      Log(error);
      return EX_IOERR;
    }
    Log("host connected");
    Session session(setup, sent, fd, endpoint.CanDrop());
    int exitCode = 0;
    const Ending ending = session.Run(stopFd, exitCode);
    if (ending == Ending::kDropped) {
      Log("dropping the connection after " + std::to_string(sent) + " of " + std::to_string(total) + " lines");
      Hangup(fd, stopFd);
    }
    endpoint.Release(fd);
    switch (ending) {
      case Ending::kStopped: return 0;
      case Ending::kFailed: return exitCode;
      case Ending::kDropped: break;
      case Ending::kHostGone:
        if (sent >= total) {
          Log("host disconnected; done");
          return 0;
        }
        Log("host disconnected after " + std::to_string(sent) + " of " + std::to_string(total) + " lines");
        break;
    }
  }
}

}  // namespace sim
