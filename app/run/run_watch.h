// The watch of one run as the collector sets it up: the store seen through StoreHealth, the line
// through its CountingLine, and what the live status holds gathered from the host, the counts,
// the journal and the record files. Everything here runs on the module's thread.
#ifndef CENTRALA_APP_RUN_RUN_WATCH_H
#define CENTRALA_APP_RUN_RUN_WATCH_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/sd_watchdog.h"
#include "base/settings.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "run/host_callbacks.h"
#include "run/store_health.h"
#include "run/watch.h"

namespace runner {

struct RunWatchParts {
  const settings::RunSettings& settings;
  line::LineClock& clock;
  logging::Log& log;
  systemd::Watchdog& watchdog;
  const line::CountingLine* line;  // null: bytes are not counted
  store::Database& db;             // the run's store
};

class RunWatch {
 public:
  explicit RunWatch(const RunWatchParts& parts);

  // What the host stores through.
  store::Database& store() { return health_; }
  std::function<void()> Ticker() {
    return [this] { watch_.Tick(); };
  }
  // What the live status is gathered from, once the host exists; counts, records and journal
  // may be null (command mode).
  void Attach(const Host& host, const outcomes::Keeper* counts, const journal::JournaledLine* records,
              const journal::Journal* journal);
  // Before the journaled line ends: the last live status and metrics.
  void Stop() { watch_.Tick(), watch_.Stop(); }

 private:
  void Gather(workdir::LiveStatus& status, std::int64_t& storedThisRun);

  const bool commandMode_;
  const std::string site_;
  store::Database& db_;
  StoreHealth health_;
  Watch watch_;
  const Host* host_ = nullptr;
  const outcomes::Keeper* counts_ = nullptr;
  const journal::JournaledLine* records_ = nullptr;
  const journal::Journal* journal_ = nullptr;
  std::map<std::string, std::int64_t> requests_;  // the last answer of the store
};

}  // namespace runner

#endif
