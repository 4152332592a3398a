#include "reports/report_view.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace reports {
namespace {

app::Failure DatabaseError(const app::Failure& failed) { return app::Failure::Io("database: " + failed.message); }

// The kTopCount costliest of groups, the costliest first.
std::vector<PricedGroup> Costliest(std::vector<PricedGroup> groups) {
  const std::size_t kept = std::min(groups.size(), kTopCount);
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(kept), groups.end(), CostsMore);
  groups.resize(kept);
  return groups;
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

}  // namespace

app::Result<std::vector<PricedGroup>> PriceGroups(const std::vector<store::CallGroup>& groups,
                                                  const money::Tariff& tariff) {
  std::vector<PricedGroup> priced;
  priced.reserve(groups.size());
  for (const store::CallGroup& group : groups) {
    std::optional<std::int64_t> cents = 0;
    if (tariff.pricePerPulse) cents = money::CostInCents(group.pulses, *tariff.pricePerPulse);
    if (!cents) {
      return app::Failure::Data("the cost of " + std::to_string(group.pulses) + " pulses is too large to count");
    }
    priced.push_back({group, *cents});
  }
  return priced;
}

bool CostsMore(const PricedGroup& a, const PricedGroup& b) {
  const store::CallGroup& x = a.group;
  const store::CallGroup& y = b.group;
  return std::tie(b.cents, y.pulses, y.calls, x.key, x.site) < std::tie(a.cents, x.pulses, x.calls, y.key, y.site);
}

app::Result<ReportView> GatherReportView(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                         const money::Tariff& tariff, std::string period,
                                         std::vector<PricedGroup> groups, const PricedGroup& total, bool top) {
  ReportView view;
  view.period = std::move(period);
  view.made = LocalTimeNow();
  view.by = by;
  view.tariff = tariff;
  view.total = total;
  // The same calls grouped another way, asked of the store even when the report is grouped that way:
  // its own groups may be sorted and cut at --top.
  const auto grouped = [&](store::GroupBy other) -> app::Result<std::vector<PricedGroup>> {
    const auto found = db.CallTotals(filter, other);
    if (!found) return DatabaseError(found.failure());
    return PriceGroups(*found, tariff);
  };
  auto days = grouped(store::GroupBy::kDay);
  if (!days) return days.failure();
  view.days = std::move(*days);
  if (!filter.site.empty()) {
    view.sites = {filter.site};
  } else {
    auto sites = grouped(store::GroupBy::kSite);
    if (!sites) return sites.failure();
    for (const PricedGroup& site : *sites) view.sites.push_back(site.group.key);
  }
  view.firstDay = filter.from.empty() ? (view.days.empty() ? "" : view.days.front().group.key) : filter.from.substr(0, 10);
  view.lastDay = filter.to.empty() ? (view.days.empty() ? "" : view.days.back().group.key) : filter.to.substr(0, 10);
  if (top) {
    auto extensions = grouped(store::GroupBy::kExtension);
    if (!extensions) return extensions.failure();
    view.topExtensions = Costliest(std::move(*extensions));
    auto numbers = grouped(store::GroupBy::kNumber);
    if (!numbers) return numbers.failure();
    view.topNumbers = Costliest(std::move(*numbers));
  }
  view.groups = std::move(groups);
  return view;
}

}  // namespace reports
