// The collector watched from outside: on the module's thread, at the end of every pass and while
// the loop waits for the store, the watch
//   - notes whether the line sent bytes since the last look (line::CountingLine),
//   - says once at warning priority when the line has been silent for --silence-alarm, and once
//     when bytes come back,
//   - writes the live status (workdir/live_status.h) at most every kLiveEveryMs and the metrics
//     file (--metrics-file) every kMetricsEveryMs, both again as the run ends,
//   - keeps systemd's STATUS= current and answers its watchdog (base/sd_watchdog.h).
// Being on the module's thread is the point: a loop that no longer comes round stops the
// watchdog's answers, and systemd restarts the collector.
#ifndef CENTRALA_APP_RUN_WATCH_H
#define CENTRALA_APP_RUN_WATCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/sd_watchdog.h"
#include "line/counting_line.h"
#include "line/line_clock.h"
#include "workdir/live_status.h"

namespace runner {

struct WatchSettings {
  std::string line = {};                            // as the operator named it, for STATUS=
  bool commandMode = false;
  std::optional<std::int64_t> silenceAlarmSeconds = {};  // none: no alarm
  std::string metricsFile = {};                          // empty: none
};

// Fills in what the run knows (counts, record files, journal, store, requests) when the watch
// writes; storedThisRun: calls stored by this run, for STATUS=.
using Gather = std::function<void(workdir::LiveStatus& status, std::int64_t& storedThisRun)>;

// Unix time now, in seconds.
std::int64_t UnixNow();

class Watch {
 public:
  // line: counts the line's bytes (null: none come). The live status goes to the current directory.
  Watch(WatchSettings settings, line::LineClock& clock, logging::Log& log, systemd::Watchdog& watchdog,
        const line::CountingLine* line, std::function<std::int64_t()> wallSeconds = UnixNow);

  void SetGather(Gather gather) { gather_ = std::move(gather); }
  // At the end of a pass and while the loop waits; cheap when nothing is due.
  void Tick();
  // As the run ends: the live status with its end, the metrics with centrala_up 0.
  void Stop();

 private:
  void NoteBytes(std::int64_t nowMs);
  std::int64_t QuietSinceMs() const;  // the last byte's time, or the start's
  void CheckSilence(std::int64_t nowMs);
  workdir::LiveStatus Snapshot(std::int64_t& storedThisRun);
  void Write(bool stopping);
  void Tell(bool ok, bool& failing, const std::string& what, const std::string& error);

  const WatchSettings settings_;
  line::LineClock& clock_;
  logging::Log& log_;
  systemd::Watchdog& watchdog_;
  const line::CountingLine* line_;
  std::function<std::int64_t()> wallSeconds_;
  Gather gather_;
  const std::int64_t startMs_;
  const std::int64_t started_;          // Unix seconds
  std::uint64_t bytesSeen_ = 0;         // the line's count at the last look
  std::int64_t lastByteMs_ = -1;        // by the line clock; -1: none in this run
  std::optional<std::int64_t> lastByte_;  // Unix seconds
  bool silenceTold_ = false;            // the alarm was given for the present silence
  std::int64_t nextLiveMs_;
  std::int64_t nextMetricsMs_;
  std::string statusSent_;              // the last STATUS= text
  bool liveFailing_ = false;            // logged once per spell
  bool metricsFailing_ = false;
};

}  // namespace runner

#endif
