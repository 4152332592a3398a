// The store passed through, with the start and cause of a spell of failures kept for the watch.
#include "run/store_health.h"

namespace runner {

void StoreHealth::Failed(const std::string& cause) {
  if (state_.working) state_.failingSince = wallSeconds_();
  state_.working = false;
  state_.cause = cause;
}

void StoreHealth::Note(bool worked) {
  if (worked) {
    state_ = {};
  } else {
    Failed(LastError());
  }
}

store::Stored StoreHealth::StoreCall(const store::CallRow& call, const std::string& origin) {
  const store::Stored stored = Forwarding::StoreCall(call, origin);
  Note(stored != store::Stored::kFailed);
  return stored;
}

std::optional<bool> StoreHealth::HasOrigin(const std::string& origin) {
  const std::optional<bool> has = Forwarding::HasOrigin(origin);
  Note(has.has_value());
  return has;
}

bool StoreHealth::Probe() {
  const bool works = Forwarding::Probe();
  Note(works);
  return works;
}

store::Fetched StoreHealth::FetchDue(const std::string& site, store::RequestRow& request) {
  const store::Fetched fetched = Forwarding::FetchDue(site, request);
  Note(fetched != store::Fetched::kError);
  return fetched;
}

}  // namespace runner
