// centrala report --output-dir DIR: the report of one month as its three files in DIR, and with
// --mail-to those files by mail (app/reports/report_mail.h). This is what the monthly timer
// (centrala-report@.timer) runs.
//
// The files' names come from a fixed pattern, the month and the checked site alone, never from
// other input: centrala-report-2026-03.html, .xlsx and .csv for every site, and
// centrala-report-zagreb-2026-03.* for the site zagreb. Each is written under a temporary name in
// DIR (the name with a leading "." and ".tmp") and renamed once all three are whole, so a reader
// of DIR finds a month's files whole or not at all. The files stay when the mail cannot be sent.
#ifndef CENTRALA_APP_REPORTS_REPORT_DELIVERY_H
#define CENTRALA_APP_REPORTS_REPORT_DELIVERY_H

#include <ostream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "reports/money.h"
#include "reports/report_input.h"
#include "reports/report_order.h"
#include "store/store.h"

namespace reports {

// Where the report goes and who gets it.
struct Delivery {
  std::string outputDir;            // DIR; made (mode 0750) when it does not exist
  std::vector<std::string> mailTo;  // empty: the files alone
  std::string sendmail;             // the sendmail program's absolute path
};

// "2026-03".
std::string MonthText(Month month);

// The files' name without its extension: "centrala-report-2026-03", or with site (which has passed
// settings::CheckSite) "centrala-report-zagreb-2026-03". Empty when site could name no file.
std::string ReportFileStem(const std::string& site, Month month);

// The report of filter (of the one month, of filter.site or every site) by by, in DIR as HTML,
// Excel workbook and CSV, the same report as --html, --xlsx and --csv write; then mailed when
// mailTo names anyone. A line for the files, and one for the mail, go to out. 73 when DIR or a file
// cannot be made, 74 when writing fails (no file of the month is then left half written), 64 for a
// recipient of the wrong form, 69 when sendmail cannot be run or fails (the files stay in DIR).
app::Outcome DeliverReport(const std::string& database, const store::CallFilter& filter, store::GroupBy by,
                           const money::Tariff& tariff, const ReportLayout& layout, Month month,
                           const Delivery& delivery, std::ostream& out);

}  // namespace reports

#endif
