// What the host keeps so that a killed run loses and doubles nothing: after every pass of the
// module (each ShouldStop) the position in the journal up to which every byte is finished, and
// the state of the record files; before the next run's Run, the one pass that the kill cut short
// is put right.
//
// A pass is either a fresh pass (a complete line from the journal: stored, queued at the end of
// PACKET.LST, set aside in PACKET.BAD, or only logged) or a take pass (the line was quiet or too
// short: the module took the front slot of PACKET.LST, renaming its rewrite over the list, which
// gives PACKET.LST a new inode, and offered it: stored, queued again, set aside in PACKET.ERR or
// PACKET.BAD, or dropped). Replaying a pass is harmless but for its appends, and those change the
// record files, so whenever the files changed in a pass the boundary after it is written. It is
// synced at once, but for a pass that only set a call aside in PACKET.BAD: the module synced that
// record itself, and a power cut that takes the boundary after it only makes the next run cut
// PACKET.BAD back and replay the line, exactly as after a kill in that pass. Such a boundary is
// synced within kStateSyncMs, at the end of a quiet pass, after which the module may take from the
// list (a take pass must start from a synced boundary: the start-up repair puts right one take,
// not the passes before it), and before journal bytes are dropped; until then no position is
// written, so none on the disk is ahead of the boundary there.
//
// journal/state: two 256-byte slots, written in turn and fdatasynced, the newer valid one counts:
//   "CJSTATE1", boundary, journal id, finished, PACKET.LST inode, PACKET.LST size, PACKET.ERR
//   size, PACKET.BAD size, take sequence (u64 each), flags (u32: 1 past the journal, 2 front
//   kept, 4 list sum kept), CRC-32 of the slot with this field zero (u32), the front slot of
//   PACKET.LST (64 bytes), the list's sum and the base of its origin ledger (u64 each; see below)
// A state that is not ours or cannot be true (neither slot whole in a file that is not empty, a
// position of someone else's) is refused, never taken for a first run: replaying the journal
// from its start would store and set aside its calls again.
//
// A take is told by the list's content, not its inode, so a work directory copied or restored
// (cp, rsync, a backup) is read as it was left. The sum of PACKET.LST is the sum over its slots of
// a 64-bit hash of the slot and its absolute index (the take sequence plus its place): a pass that
// only appended leaves the sum of the old slots as it was, and a take, which moves every slot one
// place up, changes it, since the slot it requeues carries a higher resend count than any it
// shifts. Within a run the inode still tells a take at once (the rename gives a new one).
// journal/position: one 64-byte record written after every pass without a sync (a kill leaves it
// in the page cache; a power cut at worst makes the next run replay passes that changed nothing):
//   "CJPOSIT1", boundary, journal id, finished (u64 each), flags, CRC-32 (u32 each)
#ifndef CENTRALA_APP_INGEST_RECOVERY_H
#define CENTRALA_APP_INGEST_RECOVERY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "callrecords/call_record_buffer.h"
#include "ingest/origin_ledger.h"

namespace logging {
class Log;
}

namespace recovery {

// The longest a boundary after a pass that only grew PACKET.BAD waits for its sync.
inline constexpr std::int64_t kStateSyncMs = 20;

// The record files of the current directory, as the host sees them between two passes.
struct Files {
  std::uint64_t listInode = 0;  // 0: there is no PACKET.LST
  std::uint64_t listSize = 0;
  std::uint64_t errorSize = 0;
  std::uint64_t badSize = 0;
  bool operator==(const Files&) const = default;
  std::uint64_t Slots() const;
};
Files Snapshot();

struct State {
  std::uint64_t journalId = 0;
  std::uint64_t boundary = 0;      // passes ended, counted over all runs; orders state and position
  std::uint64_t finished = 0;      // journal position of the first byte that no pass has finished
  bool pastJournal = false;        // the pass starting here reads a replayed file, not the journal
  Files files;                     // the record files at this boundary
  std::uint64_t takeSequence = 0;  // names the next take from the retry list; the front slot's absolute index
  bool haveSum = false;            // listSum is kept (states older than it have none)
  std::uint64_t listSum = 0;       // the sum of PACKET.LST's whole slots (above)
  std::uint64_t ledgerBase = 0;    // the absolute index at the start of the list's origin ledger
  bool haveFront = false;          // PACKET.LST held a whole slot at this boundary
  callrecords::CallRecordBuffer front{};  // its front slot then
};

// Why the module cannot take a call from a PACKET.LST of listSize bytes in directory: empty when
// nothing is in the way. probe: also try to reserve the room PACKET.TMP needs (finds quotas).
std::string DrainProblem(const std::string& directory, std::uint64_t listSize, bool probe);

// What the record files gained in one pass: the module's appends, told from the files' sizes.
struct Appended {
  std::uint64_t queued = 0;   // slots added to PACKET.LST by a pass that took none: refused fresh calls
  std::uint64_t givenUp = 0;  // entries added to PACKET.ERR
  std::uint64_t badDate = 0;  // entries added to PACKET.BAD
};

// A call a pass set aside: the file it went to, its place there, its slot, and the origin it was
// read under (the one a stored call of the same line would have had).
struct SetAside {
  const char* file = nullptr;  // callrecords::kBadDateFile or kErrorFile
  std::uint64_t entry = 0;     // its place in the file, from 0
  callrecords::CallRecordBuffer slot{};
  std::string origin;
};
// Hears of the calls a pass set aside, before the boundary after the pass is written: a kill
// before it replays the pass (or the repair hands them on), so none is missed, and one after it
// hands on the same calls under the same origins again. It must not fail the pass.
using SetAsideSink = std::function<void(const std::vector<SetAside>&)>;
// The origin of the fresh line a pass read, asked only when the pass set a call aside.
using FreshOrigin = std::function<std::string()>;

// The state as the last run left it, read without changing anything (for `centrala status`).
std::optional<State> Peek(const std::string& journalDirectory);

// Whether a take from PACKET.LST happened since the boundary state describes, the list being now;
// nothing when the list cannot be read.
std::optional<bool> TakenSince(const State& state, const Files& now);

// How Reconcile's refusal begins when the store could not answer IsStored: trying again later
// may succeed.
inline constexpr const char* kCannotTell = "cannot tell whether";

// Answers whether a call of this origin is committed; nothing when the store cannot tell.
using IsStored = std::function<std::optional<bool>(const std::string& origin)>;

class Recovery {
 public:
  // Reads journal/state and journal/position in journalDirectory. Missing or empty files are a
  // first run; unreadable or damaged ones a failure.
  static app::Result<std::unique_ptr<Recovery>> Open(const std::string& journalDirectory);
  ~Recovery();
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  const State& state() const { return state_; }
  // The journal id and where the journal ends: called once the journal is open. A new journal's
  // first state is written and synced here; a failure when it cannot be.
  app::Outcome Attach(std::uint64_t journalId, std::uint64_t journalEnd);

  // Before Run, in the work directory: puts right the pass the last run was killed in, then
  // syncs the state. startsPastJournal: this run's first pass reads a replayed file. A failure
  // when the store cannot tell (its message begins with kCannotTell) or a file cannot be mended.
  app::Outcome Reconcile(const IsStored& isStored, bool startsPastJournal, logging::Log& log);

  // ShouldStop: a pass has ended; finished is where the next one starts reading the journal.
  // quiet: the pass found the line quiet, so the module tried to take a call. Returns what the
  // pass appended to the record files. nowMs: the line clock, which bounds how long a boundary
  // stays unsynced.
  // freshOrigin: the origin of the pass's fresh line, for a call it set aside (see TellSetAside).
  Appended PassEnded(std::uint64_t finished, bool pastJournal, bool quiet, std::int64_t nowMs, logging::Log& log,
                     const FreshOrigin& freshOrigin = nullptr);
  // From now on the calls each pass sets aside, and those the repair finds a cut-short take set
  // aside, go to sink (none: nobody hears of them).
  void TellSetAside(SetAsideSink sink) { setAside_ = std::move(sink); }
  // The module may take from the list next, or journal bytes are about to be dropped: syncs the
  // boundary if it is not synced yet.
  void MakeDurable(logging::Log& log);
  // Puts the boundary and the position of the last pass on the disk (both may wait for a sync), so
  // that nothing counted up to it is replayed after a power cut. A failure when the disk refuses.
  app::Outcome SyncPosition();

  // The boundary of the last pass could not be written: the disk holds an older one. The module
  // must not go on to another pass meanwhile, since the start-up repair puts right one pass.
  bool StateBehind() const { return stateFailing_; }
  // Tries to write it again (said once when it works).
  void RetryState(logging::Log& log);
  // During a pass: a call is offered to the store under origin. Should the store refuse it, the
  // record file that keeps it keeps this origin beside it (origin_ledger.h).
  void Offered(std::string origin) { offered_ = std::move(origin); }
  // During a pass: the store took the pass's fresh line. The module then touches no record file
  // in the pass, so its end need not look at them.
  void FreshLineStored() { filesUntouched_ = true; }
  // During a pass: the module took the front slot of PACKET.LST in it.
  bool TakenInThisPass() const;
  // The origin under which that taken call is stored.
  std::string TakeOrigin() const;
  std::uint64_t WaitingSlots() const { return state_.files.Slots(); }
  bool DrainBlocked() const { return drainBlocked_; }

 private:
  explicit Recovery(std::string directory) : directory_(std::move(directory)) {}
  bool Repair(const IsStored& isStored, bool startsPastJournal, logging::Log& log, std::string* error);
  bool WriteState(bool sync, std::string* error);
  void NoteStateWritten(bool ok, const std::string& error, logging::Log& log);
  // Syncs the boundary written last if it waits for its sync. False (and *error) when the disk refuses.
  bool SyncWaitingState(std::string* error);
  void WritePosition();
  void ReadFront();
  // The ledgers' records for the slots and entries the record files gained since state_.files
  // (head: the take sequence after the pass), and the list's sum updated. False and *error when a
  // record cannot be put on the disk.
  bool NoteAppends(const Files& now, bool taken, const std::string& origin, std::string* error);
  // After the files changed in a way no pass explains: the sum from the list itself.
  void Resum();
  // Tells the sink of the entries PACKET.BAD and PACKET.ERR gained since state_.files.
  void TellSetAside(const Files& now, const std::string& taken, const FreshOrigin& freshOrigin);

  std::string directory_;
  State state_;
  std::uint64_t journalEnd_ = 0;
  int stateFd_ = -1;
  int positionFd_ = -1;
  origins::Ledger listOrigins_;
  origins::Ledger errorOrigins_;
  std::string offered_;        // the origin of the pass's last offer to the store
  SetAsideSink setAside_;
  bool drainBlocked_ = false;
  bool stateFailing_ = false;  // logged once per spell
  bool filesUntouched_ = false;  // see FreshLineStored
  bool unsynced_ = false;        // the boundary written last is not synced yet
  std::int64_t unsyncedSinceMs_ = 0;
};

}  // namespace recovery

#endif
