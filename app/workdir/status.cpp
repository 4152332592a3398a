// centrala status: the database's side and the work directory's side, one line each.
#include "workdir/status.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ctime>

#include "base/escaped_text.h"
#include "ingest/journal.h"
#include "ingest/outcome_counts.h"
#include "ingest/record_files.h"
#include "ingest/recovery.h"
#include "store/store.h"
#include "workdir/collector_view.h"

namespace workdir {
namespace {

constexpr int kBusyTimeoutMs = 5000;  // the reading commands' wait on a locked database, as the reports'

}  // namespace

app::Outcome PrintStatus(const std::string& database, const std::string& site, const std::string& workdir,
                         std::ostream& out) {
  auto opened = store::Database::OpenExisting(database, kBusyTimeoutMs, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto count = db->CallCount(site);
  if (!count) return app::Failure::Io("database: " + count.failure().message);
  const auto lastCall = db->LastCall(site);
  if (!lastCall) return app::Failure::Io("database: " + lastCall.failure().message);
  auto states = db->RequestsByState(site);
  if (!states) return app::Failure::Io("database: " + states.failure().message);
  const std::int64_t calls = *count;
  const std::optional<store::CallRow>& last = *lastCall;
  std::map<std::string, std::int64_t>& byState = *states;
  if (app::Outcome missing = recordfiles::RequireWorkdir(workdir)) return missing;
  const recordfiles::Counts files = recordfiles::Count(workdir);
  out << "calls stored: " << calls << '\n';
  out << "last call: "
      << (last ? app::TableText(last->start) + " from " + app::TableText(last->extension) + " to " +
                     app::TableText(last->dialledNumber)
               : "none")
      << '\n';
  out << "requests:";
  for (const char* state : {store::kQueued, store::kActive, store::kRetry, store::kFinished}) {
    out << ' ' << state << ' ' << (byState.count(state) != 0 ? byState[state] : 0);
  }
  out << '\n';
  out << outcomes::Describe((std::filesystem::path(workdir) / outcomes::kFile).string());
  out << "PACKET.LST: " << files.waiting << " slots waiting";
  if (files.strayBytes != 0) out << " (and " << files.strayBytes << " bytes of an incomplete slot)";
  out << '\n';
  const std::uint64_t listSize = files.waiting * recordfiles::kSlotSize + files.strayBytes;
  if (std::string problem = recovery::DrainProblem(workdir, listSize, false); !problem.empty()) {
    out << "PACKET.LST cannot drain: " << problem << '\n';
  }
  out << "PACKET.ERR: " << files.givenUp << " entries\n";
  out << "PACKET.BAD: " << files.badDate << " entries\n";
  const std::string journalDirectory = (std::filesystem::path(workdir) / journal::kDirectory).string();
  const journal::Inspection journaled = journal::Inspect(journalDirectory);
  if (journaled.present) {
    const auto state = recovery::Peek(journalDirectory);
    const std::uint64_t finished = state ? std::min(state->finished, journaled.end) : 0;
    out << "journal: " << journaled.bytesOnDisk << " bytes in " << journaled.segments << " segments, "
        << journaled.end - finished << " bytes not yet worked off\n";
  } else {
    out << "journal: none\n";
  }
  out << DescribeCollector(LookAtCollector(workdir), static_cast<std::int64_t>(std::time(nullptr)));
  return std::nullopt;
}

}  // namespace workdir
