// centrala check: a plugin for monitoring systems that follow the Monitoring Plugins' rules. It
// prints exactly one line, "CENTRALA <STATE> - <text> | <perfdata>", and exits with the state:
//
//   0 OK        a collector runs, its line and store are within the limits
//   1 WARNING   silent past --silence-warning, calls in PACKET.ERR, PACKET.BAD at --setaside-warning,
//               or a live status not written for kStaleSeconds (the collector's loop may be stuck)
//   2 CRITICAL  no collector runs, silent past --silence-critical, or the store fails
//   3 UNKNOWN   it cannot tell: the work directory cannot be read, the lock cannot be looked at,
//               the running collector has no live status of its own yet, or the options are wrong
//
// An exchange prints only when a call ends, so a quiet line is normal at night: the silence limits
// are off unless given.
#ifndef CENTRALA_APP_WORKDIR_HEALTH_CHECK_H
#define CENTRALA_APP_WORKDIR_HEALTH_CHECK_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "workdir/collector_view.h"

namespace workdir {

inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;
inline constexpr std::int64_t kStaleSeconds = 60;  // twelve live status writes missed

struct CheckLimits {
  std::optional<std::int64_t> silenceWarning = {};    // seconds
  std::optional<std::int64_t> silenceCritical = {};   // seconds
  std::optional<std::uint64_t> setasideWarning = {};  // entries in PACKET.BAD
};

// What the database said, when check was given --db.
struct DatabaseLook {
  bool ok = false;
  std::int64_t calls = 0;  // stored
  std::string error;       // !ok: why
};

struct Verdict {
  int code = kCheckUnknown;
  std::string line;  // the one line, without its end
};

// The verdict on a work directory as view shows it, at now (Unix seconds).
Verdict Judge(const CollectorView& view, const CheckLimits& limits, std::int64_t now,
              const std::optional<DatabaseLook>& database);

// The one line for options that are wrong; code kCheckUnknown.
Verdict UnknownVerdict(const std::string& why);

// centrala check: looks, judges, prints the line; returns the exit code. database empty: none.
int RunCheck(const std::string& workdir, const std::string& database, const std::string& site,
             const CheckLimits& limits, std::ostream& out);

}  // namespace workdir

#endif
