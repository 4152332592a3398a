#include "fake_line_clock.h"

namespace fakes {

int FakeLineClock::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  timeouts.push_back(timeoutMs);
  if (beforePoll) beforePoll();
  const int ready = count == 0 ? 0 : ::poll(fds, count, 0);
  if (ready == 0) now += timeoutMs;
  return ready;
}

}  // namespace fakes
