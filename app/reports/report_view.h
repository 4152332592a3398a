// A report as the page (report_html.h) and the workbook (report_xlsx.h) show it: the groups priced
// once, and what a reader wants around them that the terminal's table leaves out: the same calls per
// day, the sites they were made at, when the report was made, and the extensions and numbers that
// cost the most. Gathered from the store by the same filter, so every part adds up to one total.
#ifndef CENTRALA_APP_REPORTS_REPORT_VIEW_H
#define CENTRALA_APP_REPORTS_REPORT_VIEW_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "reports/money.h"
#include "store/store.h"

namespace reports {

// One row of a report: a group (or a day) and its cost, rounded to cents.
struct PricedGroup {
  store::CallGroup group;
  std::int64_t cents = 0;  // 0 when the report has no price
};

// The key of the group of the extensions in no department, as the table, the CSV, the page and the
// workbook show it: no department may begin with "(", so none can be taken for it.
inline constexpr const char* kNoDepartment = "(no department)";

// What a foot row's key begins with, before the file's name: "left out: PACKET.BAD". No group's
// key can begin so: a site, a day, a month, an extension and a number hold no space, and no
// department may begin with it.
inline constexpr const char* kLeftOutLabel = "left out: ";

inline constexpr std::size_t kTopCount = 10;  // the extensions and the numbers that cost the most

struct ReportView {
  std::string period;              // "all calls", or the filter's ends as the operator reads them
  std::vector<std::string> sites;  // the one the filter names, else those of the calls, in order
  std::string made;                // local time the report was made, YYYY-MM-DD HH:MM
  store::GroupBy by = store::GroupBy::kExtension;
  money::Tariff tariff;             // no price: no cost shown
  std::string prices;               // what the cost is at, "0.12 per pulse"; empty: tariff's price
  std::vector<PricedGroup> groups;  // the report, in the store's order
  PricedGroup total;                // the groups added up
  bool withTotal = true;            // the total in the table's footer (the heading's totals stay)
  bool lastIsOther = false;         // the last group is --top's other row, the groups past the top
  std::vector<PricedGroup> days;    // the same calls per day, only days with calls, in order of day
  std::string firstDay;             // the period's days, YYYY-MM-DD: the filter's ends where it has
  std::string lastDay;              // them, else the first and the last day with calls
  std::vector<PricedGroup> topExtensions;  // at most kTopCount, the costliest first (by pulses unpriced)
  std::vector<PricedGroup> topNumbers;     // the same of the dialled numbers
  std::vector<PricedGroup> leftOut;        // the period's calls set aside, one per file (key): in no group
  bool leftOutCosted = false;              // their cents are at the report's price (else no cost is shown)
};

// A report's groups priced, their total, and what their cost is in.
struct PricedReport {
  std::vector<PricedGroup> groups;  // in the store's order
  PricedGroup total;                // the groups added up, the cost the sum of their rounded costs
  bool withCost = false;            // a price applies to the calls: typed, stored or the file's
  std::string currency;             // of the cost
  std::string prices;               // "0.12 per pulse", or the several prices of the tariffs in force
};

// The groups of by asked of db and priced. With tariff.overridesStored at tariff's price alone;
// else each call by its site's tariff in force at its start (Database::CallTotalsByTariff), and at
// tariff's price where none is, the parts of a group at different prices added exactly and
// rounded to cents once. Without a stored tariff for any call and without tariff's price, no cost.
// 74 when the store fails; 65 when a cost does not fit, when the calls' prices are in two
// currencies, or when some calls have a price and others none.
app::Result<PricedReport> PriceFromStore(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                         const money::Tariff& tariff);

// 65: pulses whose cost does not fit in 64 bits.
app::Failure CostTooLarge(std::int64_t pulses);

// groups at tariff's price: each rounded to cents once (0 without a price). 65 when a cost would
// not fit in 64 bits.
app::Result<std::vector<PricedGroup>> PriceGroups(const std::vector<store::CallGroup>& groups,
                                                  const money::Tariff& tariff);

// Whether a is shown before b among the costliest: more cents, then more pulses, more calls, and
// the key (then the site) in order of bytes, so the order never depends on the store's.
bool CostsMore(const PricedGroup& a, const PricedGroup& b);

// The report (priced by PriceFromStore, its groups as they are to be shown) completed from db by
// the same filter, priced the same way: its days, sites and the time now; with top, also the
// costliest extensions and numbers (a page shows them, a workbook does not). 74 when the store
// fails, 65 when a cost does not fit.
app::Result<ReportView> GatherReportView(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                         const money::Tariff& tariff, std::string period, PricedReport report,
                                         bool top);

}  // namespace reports

#endif
