// The body of the entry point: the choice of mode, and the call-record loop.
#ifndef CENTRALA_HOST_RUN_H
#define CENTRALA_HOST_RUN_H

#include <cstdint>

#include "host/host_context.h"

namespace host {

// Reads commandMode once: nonzero runs command mode, zero the call-record loop. Always 0; no
// exception leaves it.
std::int32_t RunModule(const HostContext& context) noexcept;

// The call-record loop: ShouldStop before the first pass and after every pass; a pass receives one
// line, or offers one queued call when no complete line came; the host's abort ends it at once.
void RunCallRecordMode(const HostContext& context);

}  // namespace host

#endif
