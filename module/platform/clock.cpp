// The real clock is local time read with localtime_r, so a change of the system's clock shows at
// once, and one of its time zone within the second, as the wall clock on the operator's desk would.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/ole_date_time.h"

namespace {

double RealNow(void*) {
  // Local time changes only with the second, and a busy line asks many times a second: the
  // breakdown is done once per second and thread.
  thread_local time_t lastSecond = -1;
  thread_local double lastNow = 0.0;
  const time_t seconds = ::time(nullptr);
  if (seconds == lastSecond) return lastNow;
  struct tm local {};
  ::localtime_r(&seconds, &local);
  COleDateTime now;
  now.SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second shows as :59
  lastSecond = seconds;
  lastNow = now.m_dt;
  return now.m_dt;
}

void RealSleep(void*, std::int32_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec wait {};
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

PlatformClock gClock = {nullptr, RealNow, RealSleep};

}  // namespace

extern "C" void PlatformSetClock(const PlatformClock* clock) {
  if (clock == nullptr || clock->Now == nullptr || clock->Sleep == nullptr) {
    gClock = {nullptr, RealNow, RealSleep};
  } else {
    gClock = *clock;
  }
}

namespace platform {

double Now() { return gClock.Now(gClock.context); }

void Sleep(std::int32_t milliseconds) {
  if (milliseconds > 0) gClock.Sleep(gClock.context, milliseconds);
}

}  // namespace platform
