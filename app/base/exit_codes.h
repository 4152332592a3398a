// The exit codes of centrala, from <sysexits.h>, so scripts and systemd can tell a mistake in the
// command line or the configuration (no restart helps) from a line that is not there yet.
#ifndef CENTRALA_APP_BASE_EXIT_CODES_H
#define CENTRALA_APP_BASE_EXIT_CODES_H

#include <sysexits.h>

namespace app {

inline constexpr int kExitOk = EX_OK;                  // 0: done, or stopped by a signal
inline constexpr int kExitUsage = EX_USAGE;            // 64: the command line is wrong
inline constexpr int kExitNoInput = EX_NOINPUT;        // 66: a file to read is missing
inline constexpr int kExitUnavailable =
    EX_UNAVAILABLE;                                    // 69: the line, the module or the database server cannot be had
inline constexpr int kExitData = EX_DATAERR;           // 65: a file of the host's is not what it should be
inline constexpr int kExitCantCreate = EX_CANTCREAT;  // 73: a file to write cannot be created
inline constexpr int kExitIo = EX_IOERR;               // 74: the database or the work directory failed
inline constexpr int kExitTempFail = EX_TEMPFAIL;      // 75: another host holds the work directory
inline constexpr int kExitNoPerm = EX_NOPERM;          // 77: the database server refused our credentials
inline constexpr int kExitConfig = EX_CONFIG;          // 78: the configuration file is wrong

}  // namespace app

#endif
