// The body of the entry point: the choice of mode.
#ifndef CENTRALA_ENTRY_RUN_H
#define CENTRALA_ENTRY_RUN_H

#include <cstdint>

#include "host/host_context.h"

namespace entry {

// Reads commandMode once: nonzero runs command mode, zero the call-record loop. Always 0; no
// exception leaves it.
std::int32_t RunModule(const HostContext& context) noexcept;

}  // namespace entry

#endif
