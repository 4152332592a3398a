// A replayed capture's progress (--line file:PATH) while standard error is a terminal: the bytes
// read of the file's size, the rate since the replay began and the time the rest will take, as one
// status line below the log, drawn again at most every kProgressRefreshMs. Nothing at all when
// standard error is a pipe, a file or the journal: a log that is kept gets no progress lines.
#ifndef CENTRALA_APP_LINE_REPLAY_PROGRESS_H
#define CENTRALA_APP_LINE_REPLAY_PROGRESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "line/line_clock.h"

namespace logging {
class Log;
}

namespace line {

inline constexpr std::int64_t kProgressRefreshMs = 250;

// "replay: 1.5 MiB of 10.0 MiB (15%), 512.0 KiB/s, 0:17 left": sizes in B, KiB, MiB or GiB;
// the rate and the time left once some time has passed with bytes read; the time as M:SS or
// H:MM:SS.
std::string ProgressText(std::uint64_t done, std::uint64_t total, std::int64_t elapsedMs);

class ReplayProgress {
 public:
  // show: draws the status line; an empty text removes it.
  using Show = std::function<void(const std::string&)>;
  ReplayProgress(LineClock& clock, std::uint64_t total, Show show);
  ~ReplayProgress();  // removes the line
  ReplayProgress(const ReplayProgress&) = delete;
  ReplayProgress& operator=(const ReplayProgress&) = delete;

  // done bytes of the file are read: the line is drawn at the first call and then when
  // kProgressRefreshMs have passed since it was last drawn.
  void Advance(std::uint64_t done);
  // The whole file is read: the line goes.
  void End();

 private:
  LineClock& clock_;
  std::uint64_t total_;
  Show show_;
  bool started_ = false;
  bool shown_ = false;
  std::int64_t startMs_ = 0;
  std::int64_t lastShownMs_ = 0;
};

// The progress of a replay of total bytes, on log's status line, when fd (standard error) is a
// terminal; none otherwise.
std::unique_ptr<ReplayProgress> MakeReplayProgress(int fd, LineClock& clock, logging::Log& log, std::uint64_t total);

}  // namespace line

#endif
