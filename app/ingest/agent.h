// Call-record mode's way in as the host's callbacks see it: one object that hears what happens in
// the module's passes and keeps what follows from it. The host tells it three things, all on the
// module's thread: a call is handed to the store (the agent names its origin), the store took or
// refused it, a pass ended (the agent puts the boundary after it on the disk, adds what the record
// files gained to the tally, and keeps the tally in the work directory's counts). Between them
// the host asks whether a take may be held back and whether a stop may leave bytes unread.
//
// Agent itself does nothing but keep the tally: command mode's, or a host that reads no journal.
// Journaled is call-record mode's, over the journaled line.
#ifndef CENTRALA_APP_INGEST_AGENT_H
#define CENTRALA_APP_INGEST_AGENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ingest/tally.h"

namespace journal {
class JournaledLine;
}

namespace line {
class LineClock;
}

namespace outcomes {
class Keeper;
}

namespace ingest {

class SetAsideRecorder;

class Agent {
 public:
  virtual ~Agent() = default;

  // What this run has counted; the host's callbacks add to it.
  outcomes::Tally& tally() { return tally_; }
  const outcomes::Tally& tally() const { return tally_; }

  // A call is handed to the store: the origin it is stored under (empty: none).
  virtual std::string Offered() { return {}; }
  // The store took the call offered (or had it already), or refused it.
  virtual void Answered(bool /*took*/) {}
  // The module asked ShouldStop: a pass ended. quiet: the pass found the line quiet.
  virtual void PassEnded(bool /*quiet*/) {}

  // The module takes a call from PACKET.LST next, if the list holds one: a read gave no byte, or
  // the line was too short.
  virtual void TakeMayFollow() {}
  // The store answered a probe.
  virtual void StoreWorks() {}
  // The boundary of the last pass is not on the disk: no further pass may run.
  virtual bool StateBehind() const { return false; }
  // Whole slots PACKET.LST held when the last pass ended; none when the agent does not follow the
  // list, and then no take is ever held back for the store.
  virtual std::optional<std::uint64_t> WaitingSlots() const { return std::nullopt; }
  // What the line handed out is safe on the disk, so a stop may leave the rest to the next run.
  virtual bool KeepsWhatIsRead() const { return false; }
  // The run ends: the tally is kept. Touches nothing but the counts and the store, so the line may
  // be gone.
  virtual void RunEnded() {}
  // The work directory's counts the tally is kept in; none when only this run's are.
  virtual const outcomes::Keeper* counts() const { return nullptr; }

 protected:
  outcomes::Tally tally_;
};

// Call-record mode through the journal (journaled_line.h): origins from the journal's positions
// and the takes, boundaries in the recovery state, and the calls set aside recorded in the store
// (setaside_recorder.h).
class Journaled final : public Agent {
 public:
  // line: what the module reads, which must outlive every event but RunEnded; clock: the line's,
  // which times the counts' writes; counts: the work directory's counts, kept at the end of every
  // pass and of the run (none: this run's only); recorder: where the calls set aside are recorded
  // (the recovery tells it of them; none: nowhere), told here when one of them is stored after all.
  Journaled(journal::JournaledLine& line, line::LineClock& clock, std::unique_ptr<outcomes::Keeper> counts,
            SetAsideRecorder* recorder = nullptr);
  ~Journaled() override;

  std::string Offered() override;
  void Answered(bool took) override;
  void PassEnded(bool quiet) override;
  void TakeMayFollow() override;
  void StoreWorks() override;
  bool StateBehind() const override;
  std::optional<std::uint64_t> WaitingSlots() const override;
  bool KeepsWhatIsRead() const override { return true; }
  void RunEnded() override;
  const outcomes::Keeper* counts() const override { return counts_.get(); }

 private:
  journal::JournaledLine& line_;
  line::LineClock& clock_;
  std::unique_ptr<outcomes::Keeper> counts_;
  SetAsideRecorder* recorder_;
  std::string takenOrigin_;  // the origin of the call offered last, when it was taken from the list
};

}  // namespace ingest

#endif
