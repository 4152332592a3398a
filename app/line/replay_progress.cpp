// A replay's progress on a terminal: bytes, rate and the time left, redrawn on one line.
#include "line/replay_progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/log.h"

namespace line {
namespace {

std::string Size(double bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
  }
  int unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit < 3; bytes /= 1024) ++unit;
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string Duration(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, std::int64_t elapsedMs) {
  const std::uint64_t percent = total == 0 || done >= total ? 100 : done * 100 / total;
  std::string text = "replay: " + Size(static_cast<double>(done)) + " of " + Size(static_cast<double>(total)) + " (" +
                     std::to_string(percent) + "%)";
  if (elapsedMs <= 0 || done == 0) return text;
  const double perSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
  const double left = done >= total ? 0.0 : static_cast<double>(total - done) / perSecond;
  return text + ", " + Size(perSecond) + "/s, " + Duration(static_cast<std::uint64_t>(left + 0.5)) + " left";
}

ReplayProgress::ReplayProgress(LineClock& clock, std::uint64_t total, Show show)
    : clock_(clock), total_(total), show_(std::move(show)) {}

ReplayProgress::~ReplayProgress() { End(); }

void ReplayProgress::Advance(std::uint64_t done) {
  const std::int64_t now = clock_.NowMs();
  if (!started_) {
    started_ = true;
    startMs_ = now;
  } else if (now - lastShownMs_ < kProgressRefreshMs) {
    return;
  }
  lastShownMs_ = now;
  shown_ = true;
  show_(ProgressText(done, total_, now - startMs_));
}

void ReplayProgress::End() {
  if (shown_) show_("");
  shown_ = false;
}

std::unique_ptr<ReplayProgress> MakeReplayProgress(int fd, LineClock& clock, logging::Log& log, std::uint64_t total) {
  if (::isatty(fd) == 0) return nullptr;
  return std::make_unique<ReplayProgress>(clock, total, [&log](const std::string& text) { log.SetStatusLine(text); });
}

}  // namespace line
