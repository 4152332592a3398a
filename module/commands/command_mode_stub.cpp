// Command mode is not built yet: it ends at once.
#include "commands/scheduler.h"

namespace commands {

std::int32_t RunCommandMode(const HostContext&) { return 0; }

}  // namespace commands
