// centrala report --xlsx FILE: the report as a workbook, written with libxlsxwriter. Two sheets,
// the report's groups and the same calls per day, each under a heading row (the grouping, the
// period, the sites, when it was made) and a row of column names, ending in a row labelled Total.
// Counts are numbers; durations are days as Excel counts time, shown [h]:mm:ss; money is the
// cents divided by 100 once (the double nearest the exact amount), shown with two decimals and the
// currency's code. Texts are always text cells, never formulas, so a name beginning "=" stays a
// name. The workbook is written to a new file beside FILE and renamed over it once whole, so FILE
// is either what it was or the whole workbook; a link at FILE is replaced, not followed.
#ifndef CENTRALA_APP_REPORTS_REPORT_XLSX_H
#define CENTRALA_APP_REPORTS_REPORT_XLSX_H

#include <string>
#include <string_view>

#include "base/failure.h"
#include "reports/report_view.h"

namespace reports {

// The workbook of report at path: 73 when no file can be created beside it, 74 when writing or the
// rename fails (nothing is left under path then, and the file beside it is removed).
app::Outcome WriteXlsxReportFile(const ReportView& report, const std::string& path);

// text as a cell can hold it: a byte that is not part of valid UTF-8 and a control character that
// XML cannot carry (C0 but tab, line feed and carriage return) become U+FFFD, and the text is cut
// to the 32,767 characters a cell holds.
std::string CellText(std::string_view text);

}  // namespace reports

#endif
