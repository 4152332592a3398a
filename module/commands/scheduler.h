// Command mode: one request record for the whole mode, and a scheduler step about every 100 ms.
#ifndef CENTRALA_COMMANDS_SCHEDULER_H
#define CENTRALA_COMMANDS_SCHEDULER_H

#include <cstdint>

#include "host/host_context.h"

namespace commands {

// Runs command mode until the host stops it, ends it, or aborts. Always 0.
std::int32_t RunCommandMode(const HostContext& context);

}  // namespace commands

#endif
