// The module's only source of "now" and its only way to pause: both go through the clock that a
// host or test installs with PlatformSetClock, and default to local wall-clock time and a real sleep.
#ifndef CENTRALA_PLATFORM_CLOCK_H
#define CENTRALA_PLATFORM_CLOCK_H

#include <cstdint>

#include "platform/platform_api.h"
#include "platform/platform_c.h"

namespace platform {

// Local time as an OLE Automation date, whole seconds.
CENTRALA_PLATFORM_API double Now();
// Blocks for the given milliseconds (nothing for zero or less).
CENTRALA_PLATFORM_API void Sleep(std::int32_t milliseconds);

}  // namespace platform

#endif
