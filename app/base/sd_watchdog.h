// systemd's watchdog: a unit with WatchdogSec= sets WATCHDOG_USEC (the interval in microseconds)
// and WATCHDOG_PID (the process meant; unset when any may answer), and restarts the service when
// no "WATCHDOG=1" comes within the interval. We answer at half of it, so one late pass does not
// cost a restart.
#ifndef CENTRALA_APP_BASE_SD_WATCHDOG_H
#define CENTRALA_APP_BASE_SD_WATCHDOG_H

#include <cstdint>

namespace systemd {

class Watchdog {
 public:
  // Reads the environment; nowMs is the caller's monotonic clock. Off when WATCHDOG_USEC is unset,
  // not a number or 0, or WATCHDOG_PID names another process.
  explicit Watchdog(std::int64_t nowMs);

  bool enabled() const { return everyMs_ > 0; }
  std::int64_t everyMs() const { return everyMs_; }
  // Sends WATCHDOG=1 when half the interval has passed since the last one; cheap otherwise.
  void Kick(std::int64_t nowMs);

 private:
  std::int64_t everyMs_ = 0;  // half of WATCHDOG_USEC; 0: off
  std::int64_t nextMs_ = 0;
};

}  // namespace systemd

#endif
