// The one line centrala run prints when it ends: what was stored, what waits, what was put aside.
#ifndef CENTRALA_APP_RUN_SUMMARY_H
#define CENTRALA_APP_RUN_SUMMARY_H

#include <string>

#include "ingest/record_files.h"
#include "ingest/tally.h"

namespace runner {

// before and after: the record files when the run began and when it ended; unfinished: journal
// bytes left for the next run; lost: bytes read from the line that the journal could not take.
std::string Summary(bool commandMode, const outcomes::Tally& tally, const recordfiles::Counts& before,
                    const recordfiles::Counts& after, std::uint64_t unfinished = 0, std::uint64_t lost = 0);

}  // namespace runner

#endif
