#include "host/run.h"

#include "commands/scheduler.h"

namespace host {

std::int32_t RunModule(const HostContext& context) noexcept {
  try {
    if (context.commandMode != 0) {
      commands::RunCommandMode(context);
    } else {
      RunCallRecordMode(context);
    }
  } catch (...) {
    // A C host cannot handle an exception; the mode simply ends, as after a stop.
  }
  return 0;
}

}  // namespace host
