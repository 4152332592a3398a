// What the module's operations and the host's callbacks answer, each as a type of its own, so that
// an operation's result is never compared with a read's or taken for a flag.
#ifndef CENTRALA_HOST_RESULTS_H
#define CENTRALA_HOST_RESULTS_H

#include <cstdint>

#include "host/host_context.h"

namespace host {

// The outcome of one of the module's operations.
enum class Result : std::int32_t {
  kDone = 0,     // the task succeeded
  kNotDone = 1,  // not done; already written to the log where that is due
  kAbort = -1,   // the current mode ends
};

// ReadByte's answer, as the host gave it: a value other than the three named is a read error.
enum class ReadResult : std::int32_t {
  kByteRead = CENTRALA_READ_BYTE,     // the byte is stored
  kLineQuiet = CENTRALA_READ_QUIET,   // nothing arrived within the line's wait time
  kHostAborts = CENTRALA_READ_ABORT,  // the host aborts
};

// FetchRequest's answer, read by its sign.
enum class Fetched {
  kRequest,   // 0: a request is in the record
  kNoneNow,   // negative: none now
  kModeEnds,  // positive: command mode ends
};

}  // namespace host

#endif
