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
#include "reports/report_view.h"
#include "store/store.h"

namespace reports {

// text with &, <, >, " and ' as character references, and every other control character but tab
// and line feed as a numeric one, so it can stand in an element or a quoted attribute.
std::string EscapeHtml(std::string_view text);

// The page's policy, from its <meta http-equiv>: nothing from anywhere (default-src 'none'), the
// one script (app/reports/report_sort.js) by the base64 of its SHA-256, inline styles; no <base> and no
// form may send the reader elsewhere.
std::string ContentSecurityPolicy();

// The whole page, from <!DOCTYPE html> to </html>.
void WriteHtmlReport(const ReportView& report, std::ostream& out);

// The page written to path: 73 when the file cannot be created, 74 when writing it fails.
app::Outcome WriteHtmlReportFile(const ReportView& report, const std::string& path);

}  // namespace reports

#endif
