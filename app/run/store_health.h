// The store as the collector's watch sees it: every operation passes to the real store, and the
// answers of those the loop depends on (storing a call, the probe, whether an origin is stored,
// fetching a request) say whether it works. A failure begins a spell, dated and with the store's
// error; the next success ends it.
#ifndef CENTRALA_APP_RUN_STORE_HEALTH_H
#define CENTRALA_APP_RUN_STORE_HEALTH_H

#include <cstdint>
#include <functional>
#include <string>

#include "store/store_forwarding.h"
#include "workdir/live_status.h"

namespace runner {

class StoreHealth final : public store::Forwarding {
 public:
  // wallSeconds: Unix time now.
  StoreHealth(store::Database& inner, std::function<std::int64_t()> wallSeconds)
      : inner_(inner), wallSeconds_(std::move(wallSeconds)) {}

  const workdir::StoreState& state() const { return state_; }
  // A failure seen elsewhere (the store could not be opened at the start).
  void Failed(const std::string& cause);

  app::Result<store::Stored> StoreCall(const store::CallRow& call, const std::string& origin) override;
  app::Result<bool> HasOrigin(const std::string& origin) override;
  app::Outcome Probe() override;
  app::Result<store::Due> FetchDue(const std::string& site) override;

 protected:
  app::Result<store::Database*> Inner() override { return &inner_; }

 private:
  // failure: the store's answer when it failed, none when it worked.
  void Note(const app::Failure* failure);

  store::Database& inner_;
  std::function<std::int64_t()> wallSeconds_;
  workdir::StoreState state_;
};

}  // namespace runner

#endif
