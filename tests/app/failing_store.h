// A real store that can be made to fail at once, as a full disk or a file system gone read-only
// fails every write: every call passes through to the SQLite store behind it, but for StoreCall
// and Probe, which answer "failed" while failing is set.
#ifndef CENTRALA_TESTS_APP_FAILING_STORE_H
#define CENTRALA_TESTS_APP_FAILING_STORE_H

#include <memory>

#include "line.h"
#include "store.h"

namespace hostrun {

class FailingStore final : public store::Database {
 public:
  FailingStore(store::Database& inner, line::LineClock& clock) : inner_(inner), clock_(clock) {}

  bool failing = false;
  std::int64_t failingUntilMs = 0;  // by the line clock
  int storeCalls = 0;  // StoreCall answered, failed or not
  int probes = 0;

  store::Stored StoreCall(const store::CallRow& call, const std::string& origin) override {
    ++storeCalls;
    if (Fails()) return store::Stored::kFailed;
    return inner_.StoreCall(call, origin);
  }
  bool Probe() override {
    ++probes;
    return !Fails() && inner_.Probe();
  }
  std::optional<bool> HasOrigin(const std::string& origin) override { return inner_.HasOrigin(origin); }
  std::int64_t AddRequest(const std::string& site, const std::string& code, const std::string& number,
                          const std::string& category) override {
    return inner_.AddRequest(site, code, number, category);
  }
  store::Fetched FetchDue(const std::string& site, store::RequestRow& request) override {
    return inner_.FetchDue(site, request);
  }
  bool MarkRetry(std::int64_t id, std::int32_t attempts) override { return inner_.MarkRetry(id, attempts); }
  bool ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override {
    return inner_.ReportStatus(id, status, attempts);
  }
  bool Finish(std::int64_t id, std::int32_t attempts) override { return inner_.Finish(id, attempts); }
  int ReclaimActive(const std::string& site) override { return inner_.ReclaimActive(site); }
  bool Calls(const std::string& site, std::vector<store::CallRow>& rows) override { return inner_.Calls(site, rows); }
  bool Requests(const std::string& site, std::vector<store::RequestRow>& rows) override {
    return inner_.Requests(site, rows);
  }
  bool CallCount(const std::string& site, std::int64_t& count) override { return inner_.CallCount(site, count); }
  bool LastCall(const std::string& site, std::optional<store::CallRow>& row) override {
    return inner_.LastCall(site, row);
  }
  bool RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) override {
    return inner_.RequestsByState(site, counts);
  }
  bool FindCalls(const store::CallFilter& filter, std::vector<store::ListedCall>& rows) override {
    return inner_.FindCalls(filter, rows);
  }
  bool CallsStoredAfter(const store::CallFilter& filter, std::int64_t afterId, std::vector<store::ListedCall>& rows,
                        std::int64_t& lastId) override {
    return inner_.CallsStoredAfter(filter, afterId, rows, lastId);
  }
  bool CallTotals(const store::CallFilter& filter, store::GroupBy by, std::vector<store::CallGroup>& groups) override {
    return inner_.CallTotals(filter, by, groups);
  }
  bool SetExtensionName(const std::string& site, const std::string& extension, const std::string& name) override {
    return inner_.SetExtensionName(site, extension, name);
  }
  std::optional<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override {
    return inner_.RemoveExtensionName(site, extension);
  }
  bool ExtensionNames(const std::string& site, std::vector<store::ExtensionName>& names) override {
    return inner_.ExtensionNames(site, names);
  }

 private:
  bool Fails() {
    const bool fails = failing || clock_.NowMs() < failingUntilMs;
    if (fails) lastError_ = "database or disk is full";
    return fails;
  }
  store::Database& inner_;
  line::LineClock& clock_;
};

}  // namespace hostrun

#endif
