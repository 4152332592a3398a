/*
 * Prices the store's call groups and gathers the figures that stand around them in a full view.
 * PriceFromStore takes one of two paths: with overridesStored set, whole groups go through
 * PriceGroups at one price; otherwise each group arrives split into shares by tariff and goes
 * through PriceShares. GatherReportView expects a report priced beforehand and runs PriceFromStore
 * again, with the same filter and tariff, for the days and, when asked, the extensions and
 * numbers. Costs are whole cents in 64 bits, and a sum of them that overflows ends in a failure
 * rather than a wrong figure.
 */
#include "reports/report_view.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>

namespace reports {

app::Failure CostTooLarge(std::int64_t pulses) {
  return app::Failure::Data("the cost of " + std::to_string(pulses) + " pulses is too large to count");
}
namespace {

app::Failure DatabaseError(const app::Failure& failed) { return app::Failure::Io("database: " + failed.message); }

// The kTopCount costliest of groups, the costliest first.
std::vector<PricedGroup> Costliest(std::vector<PricedGroup> groups) {
  // With fewer than kTopCount groups all of them are kept; the bound also keeps partial_sort's
  // middle iterator inside the vector.
  const std::size_t kept = std::min(groups.size(), kTopCount);
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(kept), groups.end(), CostsMore);
  groups.resize(kept);
  return groups;
}

// Each group's shares at the tariff in force for them, or at fallback's price where none is; the
// parts added exactly, then rounded to cents once per group. Without a stored tariff for any call
// and without fallback's price, no cost. One currency per report: 65 when the calls' prices are
// in two.
app::Result<PricedReport> PriceShares(const std::vector<store::TariffedGroup>& groups, const money::Tariff& fallback) {
  PricedReport priced;
  // Settled over all shares before any is priced, because a share without a tariff means different
  // things: if no share has one and there is no fallback price, the report simply has no cost; if
  // another share has one, the report is refused below.
  priced.withCost = fallback.pricePerPulse.has_value();
  for (const auto& g : groups) {
    for (const auto& share : g.shares) priced.withCost = priced.withCost || share.tariff.has_value();
  }
  std::set<std::string> currencies;
  std::set<std::int64_t> prices;
  priced.groups.reserve(groups.size());
  for (const auto& g : groups) {
    std::int64_t units = 0;  // ten-thousandths
    for (const auto& share : g.shares) {
      // Without a cost units stays 0, so the group is still counted, at 0 cents.
      if (!priced.withCost) break;
      if (!share.tariff && !fallback.pricePerPulse) {
        return app::Failure::Data(
            "report: some calls started when their site had no tariff in force; add one from before them "
            "(centrala tariff add), give the price for such calls in [tariff], or price the whole report with "
            "--price-per-pulse");
      }
      const std::int64_t price = share.tariff ? share.tariff->pricePerPulse : *fallback.pricePerPulse;
      currencies.insert(share.tariff ? share.tariff->currency : fallback.currency);
      prices.insert(price);
      const std::optional<std::int64_t> part = money::ExactCost(share.pulses, price);
      // Parts are summed before rounding: two of 40 ten-thousandths reach RoundedToCents as 80,
      // that is 0.8 cent, not as two amounts of 0.4 cent rounded apart.
      if (!part || __builtin_add_overflow(units, *part, &units)) return CostTooLarge(g.group.pulses);
    }
    const std::optional<std::int64_t> cents = money::RoundedToCents(units);
    // The total adds the rounded cents, not the units, so it equals the sum of the rows as shown.
    if (!cents || __builtin_add_overflow(priced.total.cents, *cents, &priced.total.cents)) {
      return CostTooLarge(g.group.pulses);
    }
    priced.groups.push_back({g.group, *cents});
    priced.total.group.calls += g.group.calls;
    priced.total.group.durationSeconds += g.group.durationSeconds;
    priced.total.group.pulses += g.group.pulses;
  }
  if (currencies.size() > 1) {
    // The set holds each currency once and in sorted order, so the message does not depend on the
    // order of the groups.
    std::string named;
    for (const std::string& currency : currencies) named += (named.empty() ? "" : " and ") + currency;
    return app::Failure::Data("report: the tariffs in force for these calls are in " + named +
                              "; a report adds up one currency: report each on its own (--site, --from, --to), "
                              "or price every call alike with --price-per-pulse");
  }
  // At most one currency is left at this point, and none when no share was priced; the fallback's
  // then stands.
  priced.currency = currencies.empty() ? fallback.currency : *currencies.begin();
  // With a fallback price, prices is empty only when there were no shares at all; the report then
  // still says what price applies.
  if (prices.empty() && fallback.pricePerPulse) prices.insert(*fallback.pricePerPulse);
  if (prices.size() == 1) {
    priced.prices = money::FormatPrice(*prices.begin()) + " per pulse";
  } else {
    // The set yields the prices in ascending order, and the unit follows the last one only: "the
    // tariffs in force: 0.10, 0.12 per pulse".
    for (const std::int64_t price : prices) {
      priced.prices += (priced.prices.empty() ? "the tariffs in force: " : ", ") + money::FormatPrice(price);
    }
    priced.prices += priced.prices.empty() ? "the tariffs in force" : " per pulse";
  }
  return priced;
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
    // Starts at 0 rather than empty, so a tariff without a price passes the check below and only a
    // failed CostInCents is refused.
    std::optional<std::int64_t> cents = 0;
    if (tariff.pricePerPulse) cents = money::CostInCents(group.pulses, *tariff.pricePerPulse);
    if (!cents) {
      return CostTooLarge(group.pulses);
    }
    priced.push_back({group, *cents});
  }
  return priced;
}

app::Result<PricedReport> PriceFromStore(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                         const money::Tariff& tariff) {
  if (!tariff.overridesStored) {
    const auto tariffed = db.CallTotalsByTariff(filter, by);
    if (!tariffed) return DatabaseError(tariffed.failure());
    return PriceShares(*tariffed, tariff);
  }
  const auto found = db.CallTotals(filter, by);
  if (!found) return DatabaseError(found.failure());
  auto groups = PriceGroups(*found, tariff);
  if (!groups) return groups.failure();
  PricedReport priced;
  for (const PricedGroup& group : *groups) {
    // Each cost fitted on its own in PriceGroups; their sum may still overflow.
    if (__builtin_add_overflow(priced.total.cents, group.cents, &priced.total.cents)) {
      return CostTooLarge(group.group.pulses);
    }
    priced.total.group.calls += group.group.calls;
    priced.total.group.durationSeconds += group.group.durationSeconds;
    priced.total.group.pulses += group.group.pulses;
  }
  priced.groups = std::move(*groups);
  priced.withCost = tariff.pricePerPulse.has_value();
  priced.currency = tariff.currency;
  if (priced.withCost) priced.prices = money::FormatPrice(*tariff.pricePerPulse) + " per pulse";
  return priced;
}

bool CostsMore(const PricedGroup& a, const PricedGroup& b) {
  const store::CallGroup& x = a.group;
  const store::CallGroup& y = b.group;
  // The two sides are crossed for cents, pulses and calls, so that more comes first: a at 500
  // cents and b at 300 compares 300 < 500, and a leads. Key and site are not crossed and so
  // ascend, by bytes and not in the natural order: "1005" comes before "104".
  return std::tie(b.cents, y.pulses, y.calls, x.key, x.site) < std::tie(a.cents, x.pulses, x.calls, y.key, y.site);
}

app::Result<ReportView> GatherReportView(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                         const money::Tariff& tariff, std::string period, PricedReport report,
                                         bool top) {
  ReportView view;
  view.period = std::move(period);
  view.made = LocalTimeNow();
  view.by = by;
  // The cost is shown when a price applies, typed, stored or the file's; in the report's currency.
  view.tariff.currency = report.currency;
  // Whether a price is present is what turns the cost on for the workbook. When only stored
  // tariffs price the calls there is no single value to give, so 0 marks the cost as present and
  // view.prices carries the text.
  if (report.withCost) view.tariff.pricePerPulse = tariff.pricePerPulse.value_or(0);
  view.prices = report.prices;
  view.total = report.total;
  // The same calls grouped another way, asked of the store even when the report is grouped that way:
  // its own groups may be sorted and cut at --top.
  const auto grouped = [&](store::GroupBy other) -> app::Result<std::vector<PricedGroup>> {
    auto found = PriceFromStore(db, filter, other, tariff);
    if (!found) return found.failure();
    return std::move(found->groups);
  };
  auto days = grouped(store::GroupBy::kDay);
  if (!days) return days.failure();
  view.days = std::move(*days);
  // A site named by the filter is listed even when it has no calls in the period.
  if (!filter.site.empty()) {
    view.sites = {filter.site};
  } else {
    // Only their names: the sites' calls need no price.
    const auto sites = db.CallTotals(filter, store::GroupBy::kSite);
    if (!sites) return DatabaseError(sites.failure());
    for (const store::CallGroup& site : *sites) view.sites.push_back(site.key);
  }
  // An end given by the filter keeps its first ten characters, the length of YYYY-MM-DD. Without
  // one, the first day with calls is taken, and with no calls either the text stays empty. This
  // and lastDay read view.days, so the days must be gathered before, and in order of day.
  view.firstDay =
      filter.from.empty() ? (view.days.empty() ? "" : view.days.front().group.key) : filter.from.substr(0, 10);
  view.lastDay = filter.to.empty() ? (view.days.empty() ? "" : view.days.back().group.key) : filter.to.substr(0, 10);
  if (top) {
    auto extensions = grouped(store::GroupBy::kExtension);
    if (!extensions) return extensions.failure();
    view.topExtensions = Costliest(std::move(*extensions));
    auto numbers = grouped(store::GroupBy::kNumber);
    if (!numbers) return numbers.failure();
    view.topNumbers = Costliest(std::move(*numbers));
  }
  // Moved last, once the report's currency, prices and total have been copied out; the groups keep
  // the order and the cut the caller gave them.
  view.groups = std::move(report.groups);
  return view;
}

}  // namespace reports
