// The line to the exchange as ReadByte and WriteBytes see it. ReadByte either delivers a byte or
// returns CENTRALA_READ_QUIET once its whole wait has passed: it never returns early without a byte,
// so the module's loops, which rely on that wait for their pace, never spin, also while the line is
// down and being reconnected.
#ifndef CENTRALA_APP_LINE_LINE_H
#define CENTRALA_APP_LINE_LINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/failure.h"
#include "base/settings.h"
#include "line/capture.h"
#include "line/line_clock.h"
#include "line/replay_progress.h"

namespace logging {
class Log;
}

namespace line {

class Line {
 public:
  virtual ~Line() = default;
  // 0 (byte holds one byte) or CENTRALA_READ_QUIET after waitMs.
  virtual std::int32_t ReadByte(unsigned char& byte, int waitMs) = 0;
  // 0 when every byte went out; -1 otherwise (line down, write failed or timed out).
  virtual std::int32_t Write(const unsigned char* bytes, std::int32_t count) = 0;
  // Bytes taken from the device but not yet handed out by ReadByte.
  virtual std::size_t Pending() const = 0;
  // Up to max bytes: the first waited for as ReadByte waits, then those already taken from the
  // device. got is how many; the result is ReadByte's for the first.
  std::int32_t ReadSome(unsigned char* out, std::size_t max, std::size_t& got, int waitMs);
  // From now on take one byte at a time from the device, so that stopping leaves nothing read but
  // unprocessed: what the module has not asked for stays with the device.
  virtual void ReadSparingly() { sparing_ = true; }

 protected:
  std::size_t ChunkSize(std::size_t buffer) const { return sparing_ ? 1 : buffer; }

 private:
  bool sparing_ = false;
};

// A descriptor for the line, as a Connector opened it.
struct Opened {
  int fd = -1;              // ready, or connecting when inProgress
  bool inProgress = false;  // a non-blocking connect that poll reports on
};

// How a descriptor for the line is made, once at the start and again after every loss.
class Connector {
 public:
  virtual ~Connector() = default;
  // The descriptor, or why there is none, named after the line and of the kind the start would
  // refuse it as: a line that is not there (69), settings the port refuses (78). After a loss the
  // failure only means "try again later".
  virtual app::Result<Opened> Open() = 0;
  virtual std::string Name() const = 0;
};

// Reconnect pacing: the first retry after kFirstBackoffMs, doubling up to kMaxBackoffMs; back to the
// first once a byte has arrived on the new connection.
inline constexpr int kFirstBackoffMs = 200;
inline constexpr int kMaxBackoffMs = 30000;
inline constexpr int kConnectTimeoutMs = 10000;
inline constexpr int kWriteTimeoutMs = 2000;

// A line on a descriptor (serial device, TCP socket) that is opened again whenever it is lost. One
// log line per change of state: lost, connected again.
class ReconnectingLine final : public Line {
 public:
  ReconnectingLine(std::unique_ptr<Connector> connector, LineClock& clock, logging::Log& log, Capture* capture);
  ~ReconnectingLine() override;

  // The first open, at the start: a line that is not there then is an error for the operator.
  app::Outcome Start();

  std::int32_t ReadByte(unsigned char& byte, int waitMs) override;
  std::int32_t Write(const unsigned char* bytes, std::int32_t count) override;

  std::size_t Pending() const override { return length_ - position_; }
  bool IsUp() const { return fd_ >= 0 && !connecting_; }
  int reconnects() const { return reconnects_; }
  // Called each time the line is connected again (not at Start), before any byte is read on the new
  // connection: a protocol over the line begins anew there (rfc2217_line.h).
  void OnReconnect(std::function<void()> hook) { onReconnect_ = std::move(hook); }

 private:
  void Lose(const std::string& reason);
  void TryOpen(std::int64_t now);
  void FinishConnect(std::int64_t now);

  std::unique_ptr<Connector> connector_;
  LineClock& clock_;
  logging::Log& log_;
  Capture* capture_;
  int fd_ = -1;
  bool connecting_ = false;
  std::int64_t connectDeadline_ = 0;
  std::int64_t nextAttempt_ = 0;
  int backoffMs_ = kFirstBackoffMs;
  bool lossLogged_ = false;
  bool byteSinceConnect_ = false;
  int reconnects_ = 0;
  std::function<void()> onReconnect_;
  unsigned char buffer_[4096];
  std::size_t length_ = 0;
  std::size_t position_ = 0;
};

// file:PATH: the bytes of a capture, as fast as they are asked for, then a quiet line.
class FileLine final : public Line {
 public:
  FileLine(LineClock& clock, Capture* capture, logging::Log& log) : clock_(clock), capture_(capture), log_(log) {}
  ~FileLine() override;
  // Opens the file (66 when it cannot be read); its size then, for the progress.
  app::Outcome Start(const std::string& path);
  std::uint64_t size() const { return size_; }
  // Shows how far the replay has read (none: nothing is shown).
  void ShowProgress(std::unique_ptr<ReplayProgress> progress) { progress_ = std::move(progress); }
  std::int32_t ReadByte(unsigned char& byte, int waitMs) override;
  std::int32_t Write(const unsigned char* bytes, std::int32_t count) override;
  std::size_t Pending() const override { return length_ - position_; }

 private:
  LineClock& clock_;
  Capture* capture_;
  logging::Log& log_;
  int fd_ = -1;
  bool ended_ = false;
  unsigned char buffer_[4096];
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  std::uint64_t size_ = 0;  // of the file when it was opened
  std::uint64_t read_ = 0;  // bytes read from it
  std::unique_ptr<ReplayProgress> progress_;
};

// Waits until deadline through the clock; returns at once when it has passed.
void WaitUntil(LineClock& clock, std::int64_t deadline);

std::unique_ptr<Connector> MakeSerialConnector(const std::string& path, const settings::SerialSettings& serial);
// scheme names the line in messages ("tcp:HOST:PORT").
std::unique_ptr<Connector> MakeTcpConnector(const std::string& host, const std::string& port,
                                            const std::string& scheme = "tcp");

// Opens the line --line names, or says why it cannot be had ("line ..."), with the exit code its
// kind of fault takes.
app::Result<std::unique_ptr<Line>> StartLine(const settings::LineSpec& spec, const settings::SerialSettings& serial,
                                             LineClock& clock, logging::Log& log, Capture* capture);

}  // namespace line

#endif
