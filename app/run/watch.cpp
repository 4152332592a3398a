// The silence alarm, the live status file, the metrics file, STATUS= and the watchdog, once a pass.
#include "run/watch.h"

#include <unistd.h>

#include <ctime>

#include "base/sd_notify.h"
#include "base/settings.h"
#include "workdir/metrics.h"

namespace runner {

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

Watch::Watch(WatchSettings settings, line::LineClock& clock, logging::Log& log, systemd::Watchdog& watchdog,
             const line::CountingLine* line, std::function<std::int64_t()> wallSeconds)
    : settings_(std::move(settings)),
      clock_(clock),
      log_(log),
      watchdog_(watchdog),
      line_(line),
      wallSeconds_(std::move(wallSeconds)),
      startMs_(clock.NowMs()),
      started_(wallSeconds_()),
      nextLiveMs_(startMs_),
      nextMetricsMs_(startMs_) {
  if (line_ != nullptr) bytesSeen_ = line_->Received();
}

void Watch::Tick() {
  const std::int64_t now = clock_.NowMs();
  watchdog_.Kick(now);
  NoteBytes(now);
  CheckSilence(now);
  if (now >= nextLiveMs_ || (!settings_.metricsFile.empty() && now >= nextMetricsMs_)) Write(false);
}

void Watch::Stop() {
  NoteBytes(clock_.NowMs());
  Write(true);
}

void Watch::NoteBytes(std::int64_t nowMs) {
  if (line_ == nullptr) return;
  const std::uint64_t received = line_->Received();
  if (received == bytesSeen_) return;
  bytesSeen_ = received;
  if (silenceTold_) {
    log_.Host(logging::Severity::kInfo, "the line sends again, after " + workdir::Ago((nowMs - QuietSinceMs()) / 1000) +
                                            " of silence");
    silenceTold_ = false;
  }
  lastByteMs_ = nowMs;
  lastByte_ = wallSeconds_();
}

std::int64_t Watch::QuietSinceMs() const { return lastByteMs_ >= 0 ? lastByteMs_ : startMs_; }

void Watch::CheckSilence(std::int64_t nowMs) {
  if (!settings_.silenceAlarmSeconds || silenceTold_) return;
  if (nowMs - QuietSinceMs() < *settings_.silenceAlarmSeconds * 1000) return;
  const std::string limit = settings::DescribeDuration(*settings_.silenceAlarmSeconds);
  const std::string since = lastByte_ ? "its last byte came at " + workdir::LocalTime(*lastByte_)
                                      : "nothing came since the run began at " + workdir::LocalTime(started_);
  log_.Host(logging::Severity::kWarning, "the line has sent nothing for " + limit + " (" + since +
                                             "): check the cable and the exchange's port, if calls were made");
  silenceTold_ = true;
}

workdir::LiveStatus Watch::Snapshot(std::int64_t& storedThisRun) {
  workdir::LiveStatus status;
  status.pid = ::getpid();
  status.started = started_;
  status.written = wallSeconds_();
  status.mode = settings_.commandMode ? "commands" : "records";
  status.lastByte = lastByte_;
  storedThisRun = 0;
  if (gather_) gather_(status, storedThisRun);
  return status;
}

void Watch::Write(bool stopping) {
  const std::int64_t now = clock_.NowMs();
  std::int64_t stored = 0;
  workdir::LiveStatus status = Snapshot(stored);
  if (stopping) status.stopped = status.written;
  std::string error;
  if (stopping || now >= nextLiveMs_) {
    Tell(workdir::WriteLive(status, &error), liveFailing_, std::string("live status ") + workdir::kLiveFile, error);
    nextLiveMs_ = now + workdir::kLiveEveryMs;
  }
  if (!settings_.metricsFile.empty() && (stopping || now >= nextMetricsMs_)) {
    Tell(workdir::WriteMetricsFile(settings_.metricsFile, workdir::MetricsText(&status, !stopping), &error),
         metricsFailing_, "metrics file " + settings_.metricsFile, error);
    nextMetricsMs_ = now + workdir::kMetricsEveryMs;
  }
  if (stopping) return;
  std::string text = std::string(settings_.commandMode ? "carrying out requests on " : "collecting from ") +
                     settings_.line + ": " + std::to_string(stored) + " calls stored, " +
                     (lastByte_ ? "last byte " + workdir::LocalTime(*lastByte_) : std::string("no byte yet")) +
                     ", store " + (status.store.working ? "working" : "failing");
  if (text != statusSent_) {
    systemd::Notify("STATUS=" + text);
    statusSent_ = std::move(text);
  }
}

void Watch::Tell(bool ok, bool& failing, const std::string& what, const std::string& error) {
  if (ok) {
    failing = false;
  } else if (!failing) {
    log_.Host(logging::Severity::kWarning, what + " cannot be written: " + error);
    failing = true;
  }
}

}  // namespace runner
