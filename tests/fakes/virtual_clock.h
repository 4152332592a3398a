// A virtual clock for the platform's clock seam: Now reads it, Sleep advances it and is recorded.
// Installed for the object's lifetime; the real clock comes back when it is destroyed.
#ifndef CENTRALA_TESTS_FAKES_VIRTUAL_CLOCK_H
#define CENTRALA_TESTS_FAKES_VIRTUAL_CLOCK_H

#include <cstdint>
#include <vector>

#include "platform/ole_date_time.h"

namespace fakes {

class VirtualClock {
 public:
  VirtualClock(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void Set(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
  void AdvanceMilliseconds(std::int64_t milliseconds) { elapsedMilliseconds_ += milliseconds; }
  // Milliseconds since the clock was set, to the millisecond: a monotonic time for fakes that keep one.
  std::int64_t ElapsedMilliseconds() const { return elapsedMilliseconds_; }
  // Now as the module sees it: whole seconds.
  COleDateTime Now() const;

  std::vector<std::int32_t> sleeps;  // every Sleep, in milliseconds, in order
  std::int64_t SleptMilliseconds() const;

 private:
  static double NowThunk(void* context);
  static void SleepThunk(void* context, std::int32_t milliseconds);

  COleDateTime base_;
  std::int64_t elapsedMilliseconds_ = 0;
};

}  // namespace fakes

#endif
