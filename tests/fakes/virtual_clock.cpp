#include "fakes/virtual_clock.h"

#include <stdexcept>

#include "platform/platform_c.h"

namespace fakes {

VirtualClock::VirtualClock(int year, int month, int day, int hour, int minute, int second) {
  Set(year, month, day, hour, minute, second);
  const PlatformClock clock{this, NowThunk, SleepThunk};
  PlatformSetClock(&clock);
}

VirtualClock::~VirtualClock() { PlatformSetClock(nullptr); }

void VirtualClock::Set(int year, int month, int day, int hour, int minute, int second) {
  if (base_.SetDateTime(year, month, day, hour, minute, second) != 0) throw std::invalid_argument("no such date");
  elapsedMilliseconds_ = 0;
}

COleDateTime VirtualClock::Now() const {
  COleDateTime now;
  now.m_dt = NowThunk(const_cast<VirtualClock*>(this));
  return now;
}

std::int64_t VirtualClock::SleptMilliseconds() const {
  std::int64_t total = 0;
  for (const std::int32_t ms : sleeps) total += ms;
  return total;
}

double VirtualClock::NowThunk(void* context) {
  const auto& self = *static_cast<VirtualClock*>(context);
  const std::int64_t seconds = self.elapsedMilliseconds_ / 1000;
  // Whole seconds from the base, converted back through the calendar so the value is exact.
  const std::int64_t secondOfDay =
      self.base_.GetHour() * 3600 + self.base_.GetMinute() * 60 + self.base_.GetSecond() + seconds;
  std::int64_t days = secondOfDay / 86400;
  std::int64_t rest = secondOfDay % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  COleDateTime midnight;
  midnight.SetDateTime(self.base_.GetYear(), self.base_.GetMonth(), self.base_.GetDay(), 0, 0, 0);
  const double day = midnight.m_dt + static_cast<double>(days);  // dates after 1899 only
  return day + static_cast<double>(rest) / 86400.0;
}

void VirtualClock::SleepThunk(void* context, std::int32_t milliseconds) {
  auto& self = *static_cast<VirtualClock*>(context);
  self.sleeps.push_back(milliseconds);
  self.elapsedMilliseconds_ += milliseconds;
}

}  // namespace fakes
