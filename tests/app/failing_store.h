// A real store that can be made to fail at once, as a full disk or a file system gone read-only
// fails every write: every call passes through to the SQLite store behind it, but for StoreCall
// and Probe, which answer "failed" while it fails.
#ifndef CENTRALA_TESTS_APP_FAILING_STORE_H
#define CENTRALA_TESTS_APP_FAILING_STORE_H

#include <memory>

#include "line/line.h"
#include "store/store_forwarding.h"

namespace hostrun {

class FailingStore final : public store::Forwarding {
 public:
  FailingStore(store::Database& inner, line::LineClock& clock) : inner_(inner), clock_(clock) {}

  bool failing = false;
  std::int64_t failingUntilMs = 0;  // by the line clock
  int storeCalls = 0;  // StoreCall answered, failed or not
  int probes = 0;

  app::Result<store::Stored> StoreCall(const store::CallRow& call, const std::string& origin) override {
    ++storeCalls;
    if (Fails()) return Full();
    return Forwarding::StoreCall(call, origin);
  }
  app::Outcome Probe() override {
    ++probes;
    if (Fails()) return Full();
    return Forwarding::Probe();
  }

 protected:
  app::Result<store::Database*> Inner() override { return &inner_; }

 private:
  bool Fails() const { return failing || clock_.NowMs() < failingUntilMs; }
  static app::Failure Full() { return app::Failure::Io("database or disk is full"); }
  store::Database& inner_;
  line::LineClock& clock_;
};

}  // namespace hostrun

#endif
