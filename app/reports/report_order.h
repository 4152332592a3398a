// The order of a report's rows, made here over the groups the store returns, so that every store
// and every format (table, CSV, JSON, the page) shows the same rows in the same order.
//
// The natural order reads a key as runs of digits and runs of other bytes: a run of digits is a
// number (104 before 105 before 1005), other bytes compare as bytes. Days (YYYY-MM-DD) and months
// (YYYY-MM) have digits of fixed width, so the same rule puts them in time order. By extension the
// site comes first, as the store groups, then the extension.
//
// --sort puts the largest first (calls, duration, pulses or cost), ties in the natural order;
// --top N keeps the first N rows of that order and adds the rest up into one "other" row.
#ifndef CENTRALA_APP_REPORTS_REPORT_ORDER_H
#define CENTRALA_APP_REPORTS_REPORT_ORDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "reports/report_view.h"
#include "store/store.h"

namespace reports {

enum class SortBy { kNatural, kCalls, kDuration, kPulses, kCost };

// How a report lays its rows out, from --sort, --top and --no-total.
struct ReportLayout {
  SortBy sort = SortBy::kNatural;
  std::int64_t top = 0;   // at most this many groups, the rest as one "other" row; 0: every group
  bool withTotal = true;  // the total's row (object, footer) at the end
};

// The refusal of --sort cost for a report that nothing prices.
inline constexpr const char* kSortCostNeedsAPrice =
    "--sort cost needs a price: give --price-per-pulse, or price-per-pulse in the configuration file's [tariff], "
    "or store a tariff for the calls (centrala tariff add)";

// The layout from the operator's texts: sort empty for the natural order, one of calls, duration,
// pulses, cost otherwise; top nothing for every group, 1 or more otherwise. priced: a tariff
// applies (or may: a stored one is known only once the report is read), without which there is no
// cost to sort by. A refusal (64) names the option, and
// refusedOption (when given) is set to it ("--top").
app::Result<ReportLayout> MakeReportLayout(const std::string& sort, std::optional<std::int64_t> top, bool noTotal,
                                           bool priced, std::string* refusedOption = nullptr);

// Below zero when a comes before b in the natural order, zero only for the same bytes. Equal
// numbers with more leading zeros come later ("7" < "07"); the empty key comes first.
int NaturalCompare(std::string_view a, std::string_view b);

// The groups a report shows one by one, what is left of them added up, and the total.
struct ArrangedReport {
  std::vector<PricedGroup> groups;   // in the layout's order
  std::optional<PricedGroup> other;  // the groups past --top, added up (key, site and name empty)
  std::int64_t otherGroups = 0;      // how many groups the other row holds
  PricedGroup total;                 // every group added up, the other row's included
};

// groups (each with its cost, rounded once) and their total, in the layout's order and cut at
// its top. The other row's cost is the sum of its groups' rounded costs, so the column adds up.
ArrangedReport Arrange(std::vector<PricedGroup> groups, const PricedGroup& total, const ReportLayout& layout);

// The other row's key where a key stands (table, CSV, page): "OTHER (12 groups)". A site, a day
// and a month never hold a space or parentheses, nor do the digits the exchange prints for an
// extension or a number; the JSON has "other": true in place of the key.
std::string OtherLabel(std::int64_t groups);

}  // namespace reports

#endif
