// A line clock for tests: poll never blocks, and when nothing is ready the clock moves on by the
// whole timeout, so a wait is measured by what the line asked for, not by the machine's speed.
#ifndef CENTRALA_TESTS_APP_FAKE_LINE_CLOCK_H
#define CENTRALA_TESTS_APP_FAKE_LINE_CLOCK_H

#include <cstdint>
#include <functional>
#include <vector>

#include "line/line_clock.h"

namespace fakes {

class FakeLineClock final : public line::LineClock {
 public:
  std::int64_t NowMs() override { return now; }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

  std::int64_t now = 1000000;
  std::vector<int> timeouts;          // every poll's timeout, in order
  std::function<void()> beforePoll;   // lets a test act "while the line waits"
};

}  // namespace fakes

#endif
