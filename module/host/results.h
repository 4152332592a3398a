// Results of the module's operations, and the ReadByte results as the module reads them.
#ifndef CENTRALA_HOST_RESULTS_H
#define CENTRALA_HOST_RESULTS_H

#include <cstdint>

namespace host {

inline constexpr std::int32_t kDone = 0;      // the task succeeded
inline constexpr std::int32_t kNotDone = 1;   // not done; already written to the log where that is due
inline constexpr std::int32_t kAbort = -1;    // the current mode ends

inline constexpr std::int32_t kByteRead = 0;      // ReadByte stored a byte
inline constexpr std::int32_t kLineQuiet = -3;    // nothing arrived within the line's wait time
inline constexpr std::int32_t kHostAborts = -99;  // the host aborts; other nonzero values are read errors

}  // namespace host

#endif
