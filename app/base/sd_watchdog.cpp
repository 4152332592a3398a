// WATCHDOG=1 at half the interval of $WATCHDOG_USEC, when $WATCHDOG_PID is unset or ours.
#include "base/sd_watchdog.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/sd_notify.h"

namespace systemd {
namespace {

bool ReadNumber(const char* text, std::int64_t& value) {
  if (text == nullptr || text[0] == '\0') return false;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

}  // namespace

Watchdog::Watchdog(std::int64_t nowMs) {
  std::int64_t usec = 0;
  if (!ReadNumber(std::getenv("WATCHDOG_USEC"), usec)) return;
  if (const char* named = std::getenv("WATCHDOG_PID"); named != nullptr && named[0] != '\0') {
    std::int64_t pid = 0;
    if (!ReadNumber(named, pid) || pid != ::getpid()) return;
  }
  everyMs_ = usec / 2000 > 0 ? usec / 2000 : 1;
  nextMs_ = nowMs;  // the first kick at once: the start-up may have taken a while
}

void Watchdog::Kick(std::int64_t nowMs) {
  if (everyMs_ == 0 || nowMs < nextMs_) return;
  Notify("WATCHDOG=1");
  nextMs_ = nowMs + everyMs_;
}

}  // namespace systemd
