// centrala report --html FILE: one page that needs nothing but itself. The styles and the small
// script that sorts the table sit inline; the chart of calls and cost per day is SVG written here,
// so it shows with scripts off and on paper (A4, from the page's @media print block). Every text
// that comes from the database passes through EscapeHtml before it reaches the page, and the
// page's Content-Security-Policy lets nothing run or load but its own script and styles, so that a
// text that ever slipped through unescaped could still not run script or fetch anything.
#ifndef CENTRALA_APP_REPORTS_REPORT_HTML_H
#define CENTRALA_APP_REPORTS_REPORT_HTML_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "reports/money.h"
#include "store/store.h"

namespace reports {

// The key of the group of the extensions in no department, as the table, the CSV and the page
// show it: no department may begin with "(", so none can be taken for it.
inline constexpr const char* kNoDepartment = "(no department)";

// One row of the page: a group (or a day of the chart) and its cost, rounded to cents.
struct PricedGroup {
  store::CallGroup group;
  std::int64_t cents = 0;  // 0 when the report has no price
};

struct HtmlReport {
  std::string period;              // "all calls", or the filter's ends as the operator reads them
  store::GroupBy by = store::GroupBy::kExtension;
  money::Tariff tariff;            // no price: no cost on the page
  std::string prices;              // the prices of the cost, "0.12 per pulse"; empty: tariff's
  std::vector<PricedGroup> groups;  // the table, in the store's order
  PricedGroup total;               // the groups added up
  std::vector<PricedGroup> days;   // the chart: the same calls per day, in order of day
};

// text with &, <, >, " and ' as character references, and every other control character but tab
// and line feed as a numeric one, so it can stand in an element or a quoted attribute.
std::string EscapeHtml(std::string_view text);

// The page's policy, from its <meta http-equiv>: nothing from anywhere (default-src 'none'), the
// one script (app/reports/report_sort.js) by the base64 of its SHA-256, inline styles; no <base> and no
// form may send the reader elsewhere.
std::string ContentSecurityPolicy();

// The whole page, from <!DOCTYPE html> to </html>.
void WriteHtmlReport(const HtmlReport& report, std::ostream& out);

// The page written to path: 73 when the file cannot be created, 74 when writing it fails.
app::Outcome WriteHtmlReportFile(const HtmlReport& report, const std::string& path);

}  // namespace reports

#endif
