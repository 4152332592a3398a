// What the reading commands (status, metrics, check) know of the collector of a work directory:
// whether one runs (its lock) and what the live status file says. The file is the running
// collector's only when its PID is the lock holder's; otherwise it is what the last run left.
#ifndef CENTRALA_APP_WORKDIR_COLLECTOR_VIEW_H
#define CENTRALA_APP_WORKDIR_COLLECTOR_VIEW_H

#include <cstdint>
#include <optional>
#include <string>

#include "workdir/live_status.h"
#include "workdir/lock_holder.h"

namespace workdir {

struct CollectorView {
  LockHolder holder;
  std::optional<LiveStatus> live;  // the file's, whoever wrote it
  std::string liveError;           // why there is none, when it could not be read
  bool Runs() const { return holder.state == LockHolder::State::kRuns; }
  // The file is the running collector's own.
  bool LiveIsCurrent() const { return Runs() && live && live->pid == holder.pid && live->stopped == 0; }
};

CollectorView LookAtCollector(const std::string& workdir, const std::string& locks = "/proc/locks");

// The lines centrala status adds about the collector, at now (Unix seconds).
std::string DescribeCollector(const CollectorView& view, std::int64_t now);

// Seconds the line has been silent at now: since its last byte, or since the run began.
std::int64_t SilentFor(const LiveStatus& live, std::int64_t now);

}  // namespace workdir

#endif
