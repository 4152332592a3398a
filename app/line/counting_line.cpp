// The line's bytes counted as they pass, read once a pass by the watch.
#include "line/counting_line.h"

#include "host/host_context.h"

namespace line {

std::int32_t CountingLine::ReadByte(unsigned char& byte, int waitMs) {
  const std::int32_t result = source_->ReadByte(byte, waitMs);
  // One thread reads a line, so a plain load and store count without a locked instruction.
  if (result == CENTRALA_READ_BYTE)
    received_.store(received_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return result;
}

}  // namespace line
