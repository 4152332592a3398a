// A store that passes every operation to another one, for a store that adds one rule to a real
// one: what Inner returns does the work, and its LastError becomes this store's.
#ifndef CENTRALA_APP_STORE_STORE_FORWARDING_H
#define CENTRALA_APP_STORE_STORE_FORWARDING_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace store {

class Forwarding : public Database {
 public:
  Stored StoreCall(const CallRow& call, const std::string& origin) override {
    return Pass(Stored::kFailed, [&](Database& d) { return d.StoreCall(call, origin); });
  }
  std::optional<bool> HasOrigin(const std::string& origin) override {
    return Pass(std::optional<bool>(), [&](Database& d) { return d.HasOrigin(origin); });
  }
  bool Probe() override {
    return Pass(false, [&](Database& d) { return d.Probe(); });
  }
  std::int64_t AddRequest(const std::string& site, const std::string& code, const std::string& number,
                          const std::string& category) override {
    return Pass(std::int64_t{0}, [&](Database& d) { return d.AddRequest(site, code, number, category); });
  }
  Fetched FetchDue(const std::string& site, RequestRow& request) override {
    return Pass(Fetched::kError, [&](Database& d) { return d.FetchDue(site, request); });
  }
  bool MarkRetry(std::int64_t id, std::int32_t attempts) override {
    return Pass(false, [&](Database& d) { return d.MarkRetry(id, attempts); });
  }
  bool ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override {
    return Pass(false, [&](Database& d) { return d.ReportStatus(id, status, attempts); });
  }
  bool Finish(std::int64_t id, std::int32_t attempts) override {
    return Pass(false, [&](Database& d) { return d.Finish(id, attempts); });
  }
  int ReclaimActive(const std::string& site) override {
    return Pass(-1, [&](Database& d) { return d.ReclaimActive(site); });
  }
  bool Calls(const std::string& site, std::vector<CallRow>& rows) override {
    return Pass(false, [&](Database& d) { return d.Calls(site, rows); });
  }
  bool Requests(const std::string& site, std::vector<RequestRow>& rows) override {
    return Pass(false, [&](Database& d) { return d.Requests(site, rows); });
  }
  bool CallCount(const std::string& site, std::int64_t& count) override {
    return Pass(false, [&](Database& d) { return d.CallCount(site, count); });
  }
  bool LastCall(const std::string& site, std::optional<CallRow>& row) override {
    return Pass(false, [&](Database& d) { return d.LastCall(site, row); });
  }
  bool RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) override {
    return Pass(false, [&](Database& d) { return d.RequestsByState(site, counts); });
  }
  bool FindCalls(const CallFilter& filter, std::vector<ListedCall>& rows) override {
    return Pass(false, [&](Database& d) { return d.FindCalls(filter, rows); });
  }
  bool CallsStoredAfter(const CallFilter& filter, std::int64_t afterId, std::vector<ListedCall>& rows,
                        std::int64_t& lastId) override {
    return Pass(false, [&](Database& d) { return d.CallsStoredAfter(filter, afterId, rows, lastId); });
  }
  bool CallTotals(const CallFilter& filter, GroupBy by, std::vector<CallGroup>& groups) override {
    return Pass(false, [&](Database& d) { return d.CallTotals(filter, by, groups); });
  }
  bool SetExtensionName(const std::string& site, const std::string& extension, const std::string& name) override {
    return Pass(false, [&](Database& d) { return d.SetExtensionName(site, extension, name); });
  }
  std::optional<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override {
    return Pass(std::optional<bool>(), [&](Database& d) { return d.RemoveExtensionName(site, extension); });
  }
  bool ExtensionNames(const std::string& site, std::vector<ExtensionName>& names) override {
    return Pass(false, [&](Database& d) { return d.ExtensionNames(site, names); });
  }

 protected:
  // The store that does the work; null while there is none (set lastError_ to say why), and then
  // every operation fails.
  virtual Database* Inner() = 0;

 private:
  template <typename R, typename Call>
  R Pass(R failed, Call call) {
    Database* inner = Inner();
    if (inner == nullptr) return failed;
    R result = call(*inner);
    lastError_ = inner->LastError();
    return result;
  }
};

}  // namespace store

#endif
