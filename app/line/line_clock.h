// Where a line's waiting comes from: a monotonic clock in milliseconds and poll. Lines wait only
// through this, so a test can count every poll timeout and move time on without sleeping.
#ifndef CENTRALA_APP_LINE_LINE_CLOCK_H
#define CENTRALA_APP_LINE_LINE_CLOCK_H

#include <poll.h>

#include <cstdint>

namespace line {

class LineClock {
 public:
  virtual ~LineClock() = default;
  virtual std::int64_t NowMs() = 0;
  // poll(2); with no descriptors it only waits.
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// CLOCK_MONOTONIC and the real poll.
class SystemLineClock final : public LineClock {
 public:
  std::int64_t NowMs() override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
};

}  // namespace line

#endif
