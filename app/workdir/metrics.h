// The collector's metrics in Prometheus's text exposition format, for the node exporter's textfile
// collector (a file FILE.prom it reads whole, so it is replaced by a rename) or for centrala
// metrics. Each metric has its HELP and TYPE; a value that is not known (no byte since the start,
// requests outside command mode) has no sample.
#ifndef CENTRALA_APP_WORKDIR_METRICS_H
#define CENTRALA_APP_WORKDIR_METRICS_H

#include <cstdint>
#include <ostream>
#include <string>

#include "base/failure.h"
#include "workdir/collector_view.h"
#include "workdir/live_status.h"

namespace workdir {

inline constexpr std::int64_t kMetricsEveryMs = 15000;

// live: none when there is no live status; up: a collector runs and live is its own.
std::string MetricsText(const LiveStatus* live, bool up);
// Replaces path with text: path.tmp, then a rename. Readable by all (the exporter runs as a user
// of its own); it holds no secret. False and *error when it could not.
bool WriteMetricsFile(const std::string& path, const std::string& text, std::string* error);
// centrala metrics --workdir DIR.
app::Outcome PrintMetrics(const std::string& workdir, std::ostream& out);

}  // namespace workdir

#endif
