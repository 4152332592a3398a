// The store passed through, with the start and cause of a spell of failures kept for the watch.
#include "run/store_health.h"

namespace runner {

void StoreHealth::Failed(const std::string& cause) {
  if (state_.working) state_.failingSince = wallSeconds_();
  state_.working = false;
  state_.cause = cause;
}

void StoreHealth::Note(const app::Failure* failure) {
  if (failure == nullptr) {
    state_ = {};
  } else {
    Failed(failure->message);
  }
}

app::Result<store::Stored> StoreHealth::StoreCall(const store::CallRow& call, const std::string& origin) {
  app::Result<store::Stored> stored = Forwarding::StoreCall(call, origin);
  Note(stored ? nullptr : &stored.failure());
  return stored;
}

app::Result<bool> StoreHealth::HasOrigin(const std::string& origin) {
  app::Result<bool> has = Forwarding::HasOrigin(origin);
  Note(has ? nullptr : &has.failure());
  return has;
}

app::Outcome StoreHealth::Probe() {
  app::Outcome failed = Forwarding::Probe();
  Note(failed ? &*failed : nullptr);
  return failed;
}

app::Result<store::Due> StoreHealth::FetchDue(const std::string& site) {
  app::Result<store::Due> due = Forwarding::FetchDue(site);
  Note(due ? nullptr : &due.failure());
  return due;
}

}  // namespace runner
