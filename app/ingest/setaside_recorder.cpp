// The calls set aside, recorded in setaside_calls in the order the passes set them aside.
#include "ingest/setaside_recorder.h"

#include "base/log.h"
#include "ingest/record_files.h"

namespace ingest {

store::SetAsideCall SetAsideRow(const recovery::SetAside& call, const std::string& site, const std::string& seenAt) {
  const recordfiles::Fields fields = recordfiles::FieldsOf(call.slot);
  store::SetAsideCall row;
  row.site = site;
  row.file = call.file;
  row.start = fields.start;
  row.durationSeconds = recordfiles::DurationSecondsOf(call.slot);
  row.pulses = static_cast<std::int32_t>(recordfiles::NumberOf(call.slot, callrecords::columns::kPulses));
  row.extension = fields.extension;
  row.dialledNumber = fields.dialledNumber;
  row.origin = call.origin;
  row.seenAt = seenAt;
  return row;
}

SetAsideRecorder::SetAsideRecorder(store::Database& db, std::string site, logging::Log& log)
    : db_(db), site_(std::move(site)), log_(log) {}

void SetAsideRecorder::Record(const std::vector<recovery::SetAside>& calls) {
  const std::string now = logging::LocalTimestampNow();
  for (const recovery::SetAside& call : calls) {
    // A call without an origin (a ledger record lost) cannot be told from itself when seen again.
    if (call.origin.empty()) continue;
    Add({false, SetAsideRow(call, site_, now)});
  }
  if (!failing_) TryWaiting();
}

void SetAsideRecorder::Stored(const std::string& origin) {
  if (origin.empty()) return;
  Change change;
  change.remove = true;
  change.call.origin = origin;
  Add(std::move(change));
  if (!failing_) TryWaiting();
}

void SetAsideRecorder::PassEnded() {
  if (!failing_ && !waiting_.empty()) TryWaiting();
}

void SetAsideRecorder::RunEnded() {
  if (!failing_ && !waiting_.empty()) TryWaiting();
  if (waiting_.empty()) return;
  log_.Host(logging::Severity::kWarning, "setaside_calls: " + std::to_string(waiting_.size()) +
                                             " changes of the calls set aside were not written; PACKET.BAD and "
                                             "PACKET.ERR keep those calls (centrala setaside lists them)");
}

void SetAsideRecorder::Add(Change change) {
  if (waiting_.size() >= kSetAsideWaitingMax) {
    if (!overflowed_) {
      log_.Host(logging::Severity::kWarning, "setaside_calls: " + std::to_string(kSetAsideWaitingMax) +
                                                 " changes wait for the database; calls set aside from now on are not "
                                                 "recorded there, PACKET.BAD and PACKET.ERR keep them");
      overflowed_ = true;
    }
    return;
  }
  waiting_.push_back(std::move(change));
}

// In order, so that a row removed after it was recorded is not recorded again behind its removal.
void SetAsideRecorder::TryWaiting() {
  while (!waiting_.empty()) {
    const Change& change = waiting_.front();
    app::Outcome failed;
    if (change.remove) {
      const app::Result<std::int64_t> removed = db_.RemoveSetAside(site_, change.call.origin);
      if (!removed) failed = removed.failure();
    } else {
      const app::Result<bool> recorded = db_.RecordSetAside(change.call);
      if (!recorded) failed = recorded.failure();
    }
    if (failed) {
      failing_ = true;
      if (!said_) {
        log_.Host(logging::Severity::kWarning, "setaside_calls: " + failed->message +
                                                   "; the calls set aside wait to be recorded there (the record files "
                                                   "keep them)");
        said_ = true;
      }
      return;
    }
    waiting_.pop_front();
  }
  if (said_) log_.Host(logging::Severity::kInfo, "setaside_calls: the calls set aside are recorded again");
  said_ = false;
  overflowed_ = false;
}

}  // namespace ingest
