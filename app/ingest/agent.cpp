// The ingest agent's events forwarded to the journaled line and the counts, and the tally kept.
#include "ingest/agent.h"

#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "line/line.h"

namespace ingest {

Journaled::Journaled(journal::JournaledLine& line, line::LineClock& clock, std::unique_ptr<outcomes::Keeper> counts)
    : line_(line), clock_(clock), counts_(std::move(counts)) {}

Journaled::~Journaled() = default;

std::string Journaled::Offered() { return line_.StoreOrigin(); }

void Journaled::Answered(bool took) {
  if (took) {
    line_.CallStored();
  } else {
    line_.CallRefused();
  }
}

void Journaled::PassEnded(bool quiet) {
  const recovery::Appended appended = line_.PassEnded(quiet);
  tally_.queued += static_cast<std::int64_t>(appended.queued);
  tally_.givenUp += static_cast<std::int64_t>(appended.givenUp);
  tally_.setAsideBadDate += static_cast<std::int64_t>(appended.badDate);
  // After the position of the pass is written: the counts never run ahead of it.
  // The clock is read after the boundary, which may have waited for the disk.
  if (counts_) counts_->PassEnded(tally_, clock_.NowMs());
}

void Journaled::TakeMayFollow() { line_.MayTake(); }

void Journaled::StoreWorks() { line_.StoreWorks(); }

bool Journaled::StateBehind() const { return line_.StateBehind(); }

std::optional<std::uint64_t> Journaled::WaitingSlots() const { return line_.WaitingSlots(); }

void Journaled::RunEnded() {
  if (counts_) counts_->Save(tally_);
}

}  // namespace ingest
