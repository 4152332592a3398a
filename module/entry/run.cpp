#include "entry/run.h"

#include "callrecords/call_record_loop.h"
#include "commands/scheduler.h"

namespace entry {

std::int32_t RunModule(const HostContext& context) noexcept {
  try {
    if (context.commandMode != 0) {
      commands::RunCommandMode(context);
    } else {
      callrecords::RunCallRecordMode(context);
    }
  } catch (...) {
    // A C host cannot handle an exception; the mode simply ends, as after a stop.
  }
  return 0;
}

}  // namespace entry
