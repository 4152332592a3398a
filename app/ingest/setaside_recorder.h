// The calls the module sets aside (PACKET.BAD: a start that does not exist; PACKET.ERR: given up
// after the retries) recorded in the store's setaside_calls, so that a report can say what it
// leaves out. The record files stay the truth: the table is a report's aid, and nothing here may
// stop or slow the collection. A record the store refuses waits in memory, in order, and is tried
// again at a pass's end once the store has taken a call or a probe; meanwhile nothing is tried, so
// a failing store costs the passes nothing. A row goes again when its call is stored after all (a
// call taken from the list, requeued from PACKET.ERR).
//
// No call is recorded twice: its row is keyed by site and the origin its line was read under
// (journaled_line.h), and the recovery hands the calls of a pass on before the pass's boundary is
// written, so a kill in between replays the pass and hands on the same calls under the same
// origins (recovery.h).
#ifndef CENTRALA_APP_INGEST_SETASIDE_RECORDER_H
#define CENTRALA_APP_INGEST_SETASIDE_RECORDER_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "ingest/recovery.h"
#include "store/store.h"

namespace logging {
class Log;
}

namespace ingest {

// Records that wait for the store at most; beyond them a call set aside is not recorded (said once).
inline constexpr std::size_t kSetAsideWaitingMax = 100000;

// The row of a call set aside: its fields from the slot's line, as the line had them.
store::SetAsideCall SetAsideRow(const recovery::SetAside& call, const std::string& site, const std::string& seenAt);

class SetAsideRecorder {
 public:
  SetAsideRecorder(store::Database& db, std::string site, logging::Log& log);

  // The calls a pass set aside (a recovery::SetAsideSink).
  void Record(const std::vector<recovery::SetAside>& calls);
  // A call taken from the list was stored, or was there already: a row of its origin goes.
  void Stored(const std::string& origin);
  // The store took a call or a probe: what waits is tried at the next pass's end.
  void StoreWorks() { failing_ = false; }
  // A pass ended: what waits is tried, unless the store failed and has not worked since.
  void PassEnded();
  // The run ends: one last try; what is left is said (the record files keep those calls).
  void RunEnded();
  // Records and removals waiting for the store.
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  struct Change {
    bool remove = false;  // remove the row of call.origin rather than record call
    store::SetAsideCall call;
  };
  void Add(Change change);
  void TryWaiting();

  store::Database& db_;
  const std::string site_;
  logging::Log& log_;
  std::deque<Change> waiting_;
  bool failing_ = false;     // the last try failed and the store has not worked since
  bool said_ = false;        // the failure is logged once per spell
  bool overflowed_ = false;  // kSetAsideWaitingMax was reached; said once
};

}  // namespace ingest

#endif
