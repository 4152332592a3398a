// The real line clock: CLOCK_MONOTONIC in milliseconds and poll.
#include "line/line_clock.h"

#include <time.h>

namespace line {

std::int64_t SystemLineClock::NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int SystemLineClock::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

}  // namespace line
