// The ingest agent's events forwarded to the journaled line and the counts, and the tally kept.
#include "ingest/agent.h"

#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "ingest/setaside_recorder.h"
#include "line/line.h"

namespace ingest {

Journaled::Journaled(journal::JournaledLine& line, line::LineClock& clock, std::unique_ptr<outcomes::Keeper> counts,
                     SetAsideRecorder* recorder)
    : line_(line), clock_(clock), counts_(std::move(counts)), recorder_(recorder) {}

Journaled::~Journaled() = default;

std::string Journaled::Offered() {
  std::string origin = line_.StoreOrigin();
  takenOrigin_.clear();
  if (recorder_ != nullptr && line_.LastOfferTaken()) takenOrigin_ = origin;
  return origin;
}

// Only a call taken from the list can have been set aside before (requeued from PACKET.ERR).
void Journaled::Answered(bool took) {
  if (took) {
    line_.CallStored();
    if (recorder_ != nullptr) {
      recorder_->StoreWorks();
      if (!takenOrigin_.empty()) recorder_->Stored(takenOrigin_);
    }
  } else {
    line_.CallRefused();
  }
}

void Journaled::PassEnded(bool quiet) {
  const recovery::Appended appended = line_.PassEnded(quiet);
  tally_.queued += static_cast<std::int64_t>(appended.queued);
  tally_.givenUp += static_cast<std::int64_t>(appended.givenUp);
  tally_.setAsideBadDate += static_cast<std::int64_t>(appended.badDate);
  if (recorder_ != nullptr) recorder_->PassEnded();
  // After the position of the pass is written: the counts never run ahead of it.
  // The clock is read after the boundary, which may have waited for the disk.
  if (counts_) counts_->PassEnded(tally_, clock_.NowMs());
}

void Journaled::TakeMayFollow() { line_.MayTake(); }

void Journaled::StoreWorks() {
  line_.StoreWorks();
  if (recorder_ != nullptr) recorder_->StoreWorks();
}

bool Journaled::StateBehind() const { return line_.StateBehind(); }

std::optional<std::uint64_t> Journaled::WaitingSlots() const { return line_.WaitingSlots(); }

void Journaled::RunEnded() {
  if (recorder_ != nullptr) recorder_->RunEnded();
  if (counts_) counts_->Save(tally_);
}

}  // namespace ingest
