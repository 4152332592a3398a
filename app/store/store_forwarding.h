// A store that passes every operation to another one, for a store that adds one rule to a real
// one: what Inner returns does the work and answers; while there is none, every operation fails
// with Inner's failure.
#ifndef CENTRALA_APP_STORE_STORE_FORWARDING_H
#define CENTRALA_APP_STORE_STORE_FORWARDING_H

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace store {

class Forwarding : public Database {
 public:
  app::Result<Stored> StoreCall(const CallRow& call, const std::string& origin) override {
    return Pass([&](Database& d) { return d.StoreCall(call, origin); });
  }
  app::Result<bool> HasOrigin(const std::string& origin) override {
    return Pass([&](Database& d) { return d.HasOrigin(origin); });
  }
  app::Outcome Probe() override {
    return Pass([&](Database& d) { return d.Probe(); });
  }
  app::Result<std::int64_t> AddRequest(const std::string& site, const std::string& code, const std::string& number,
                                       const std::string& category) override {
    return Pass([&](Database& d) { return d.AddRequest(site, code, number, category); });
  }
  app::Result<Due> FetchDue(const std::string& site) override {
    return Pass([&](Database& d) { return d.FetchDue(site); });
  }
  app::Outcome MarkRetry(std::int64_t id, std::int32_t attempts) override {
    return Pass([&](Database& d) { return d.MarkRetry(id, attempts); });
  }
  app::Outcome ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override {
    return Pass([&](Database& d) { return d.ReportStatus(id, status, attempts); });
  }
  app::Outcome Finish(std::int64_t id, std::int32_t attempts) override {
    return Pass([&](Database& d) { return d.Finish(id, attempts); });
  }
  app::Result<std::int64_t> ReclaimActive(const std::string& site) override {
    return Pass([&](Database& d) { return d.ReclaimActive(site); });
  }
  app::Result<std::vector<CallRow>> Calls(const std::string& site) override {
    return Pass([&](Database& d) { return d.Calls(site); });
  }
  app::Result<std::vector<RequestRow>> Requests(const std::string& site) override {
    return Pass([&](Database& d) { return d.Requests(site); });
  }
  app::Result<std::int64_t> CallCount(const std::string& site) override {
    return Pass([&](Database& d) { return d.CallCount(site); });
  }
  app::Result<std::optional<CallRow>> LastCall(const std::string& site) override {
    return Pass([&](Database& d) { return d.LastCall(site); });
  }
  app::Result<std::map<std::string, std::int64_t>> RequestsByState(const std::string& site) override {
    return Pass([&](Database& d) { return d.RequestsByState(site); });
  }
  app::Result<std::vector<ListedCall>> FindCalls(const CallFilter& filter) override {
    return Pass([&](Database& d) { return d.FindCalls(filter); });
  }
  app::Result<CallsAfter> CallsStoredAfter(const CallFilter& filter, std::int64_t afterId) override {
    return Pass([&](Database& d) { return d.CallsStoredAfter(filter, afterId); });
  }
  app::Result<std::vector<CallGroup>> CallTotals(const CallFilter& filter, GroupBy by) override {
    return Pass([&](Database& d) { return d.CallTotals(filter, by); });
  }
  app::Outcome SetExtensionName(const std::string& site, const std::string& extension,
                                const std::string& name) override {
    return Pass([&](Database& d) { return d.SetExtensionName(site, extension, name); });
  }
  app::Result<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override {
    return Pass([&](Database& d) { return d.RemoveExtensionName(site, extension); });
  }
  app::Result<std::vector<ExtensionName>> ExtensionNames(const std::string& site) override {
    return Pass([&](Database& d) { return d.ExtensionNames(site); });
  }
  app::Outcome SetExtensionWithDepartment(const std::string& site, const std::string& extension,
                                          const std::string& name, const std::string& department) override {
    return Pass([&](Database& d) { return d.SetExtensionWithDepartment(site, extension, name, department); });
  }
  app::Outcome AddTariff(const TariffRow& tariff) override {
    return Pass([&](Database& d) { return d.AddTariff(tariff); });
  }
  app::Result<std::vector<TariffRow>> Tariffs(const std::string& site) override {
    return Pass([&](Database& d) { return d.Tariffs(site); });
  }
  app::Result<std::vector<TariffedGroup>> CallTotalsByTariff(const CallFilter& filter, GroupBy by) override {
    return Pass([&](Database& d) { return d.CallTotalsByTariff(filter, by); });
  }
  app::Result<std::vector<SiteCount>> Sites() override {
    return Pass([&](Database& d) { return d.Sites(); });
  }
  app::Result<bool> RecordSetAside(const SetAsideCall& call) override {
    return Pass([&](Database& d) { return d.RecordSetAside(call); });
  }
  app::Result<std::int64_t> RemoveSetAside(const std::string& site, const std::string& origin) override {
    return Pass([&](Database& d) { return d.RemoveSetAside(site, origin); });
  }
  app::Result<std::int64_t> RemoveSetAsideOf(const std::string& site, const std::string& file) override {
    return Pass([&](Database& d) { return d.RemoveSetAsideOf(site, file); });
  }
  app::Result<std::vector<SetAsideCall>> SetAsideCalls(const CallFilter& filter) override {
    return Pass([&](Database& d) { return d.SetAsideCalls(filter); });
  }

 protected:
  // The store that does the work, or why there is none now.
  virtual app::Result<Database*> Inner() = 0;

 private:
  template <typename Call>
  auto Pass(Call call) -> decltype(call(std::declval<Database&>())) {
    app::Result<Database*> inner = Inner();
    if (!inner) return inner.failure();
    return call(**inner);
  }
};

}  // namespace store

#endif
