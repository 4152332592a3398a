// The watch of one run wired to its store, line, host, counts and journal.
#include "run/run_watch.h"

#include "ingest/record_files.h"
#include "store/store_deferred.h"

namespace runner {

RunWatch::RunWatch(const RunWatchParts& p)
    : commandMode_(p.settings.mode == settings::Mode::kCommands),
      site_(p.settings.site),
      db_(p.db),
      health_(p.db, UnixNow),
      watch_(WatchSettings{.line = p.settings.line,
                           .commandMode = commandMode_,
                           .silenceAlarmSeconds = p.settings.silenceAlarmSeconds,
                           .metricsFile = p.settings.metricsFile},
             p.clock, p.log, p.watchdog, p.line) {
  // A store that could not be opened at the start fails until it opens.
  if (dynamic_cast<const store::Deferred*>(&p.db) != nullptr) health_.Failed("the database could not be opened yet");
  watch_.SetGather([this](workdir::LiveStatus& status, std::int64_t& stored) { Gather(status, stored); });
}

void RunWatch::Attach(const Host& host, const outcomes::Keeper* counts, const journal::JournaledLine* records,
                      const journal::Journal* journal) {
  host_ = &host;
  counts_ = counts;
  records_ = records;
  journal_ = journal;
}

void RunWatch::Gather(workdir::LiveStatus& status, std::int64_t& storedThisRun) {
  status.store = health_.state();
  const recordfiles::Counts files = recordfiles::Count(".");
  status.retryList = files.waiting;
  status.packetErr = files.givenUp;
  status.packetBad = files.badDate;
  if (host_ == nullptr) return;
  storedThisRun = host_->tally().stored;
  if (counts_ != nullptr) status.lines = outcomes::Listed(counts_->Current(host_->tally()));
  if (records_ != nullptr && journal_ != nullptr)
    status.journalUnworked = journal_->DurableEnd() - records_->Position();
  if (commandMode_) {
    if (auto byState = db_.RequestsByState(site_)) requests_ = std::move(*byState);
    for (const char* state : {store::kQueued, store::kActive, store::kRetry, store::kFinished}) {
      const auto found = requests_.find(state);
      status.requests.emplace_back(state, found != requests_.end() ? found->second : 0);
    }
  }
}

}  // namespace runner
