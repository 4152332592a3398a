// The subcommands that read and feed the database: centrala calls, report, requests, request add
// and extension. Plain columns with a header line, the same on a terminal and in a pipe; --csv for
// spreadsheets; --json for scripts (JSON Lines: one object per line). Each returns the Failure that stopped it, if one
// did; the caller reports it.
#ifndef CENTRALA_APP_REPORTS_REPORTS_H
#define CENTRALA_APP_REPORTS_REPORTS_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/failure.h"
#include "reports/money.h"
#include "reports/report_order.h"
#include "store/site_choice.h"
#include "store/store.h"

namespace reports {

enum class Format { kTable, kCsv, kJson };

// The reading commands take the site they were given, empty for none: every site (extension list:
// the database's one site, else every site). The writing ones take what they were told and write
// for the site chosen by the rules of store/site_choice.h, refused (65) before anything is written.

// The period of calls and report as the operator gives it: --from and --to, or --month YYYY-MM,
// or --last-month (the month before the one of the local date today, ThisMonth). Empty or false:
// not given. The command line lets only one of month, lastMonth and the ends through.
struct PeriodText {
  std::string from;
  std::string to;
  std::string month;
  bool lastMonth = false;
};

// The filter of calls and report from the operator's texts (empty or nothing: not given). A
// refusal (64) names the option, and refusedOption (when given) is set to it ("--from").
app::Result<store::CallFilter> MakeCallFilter(const std::string& site, const PeriodText& period,
                                              const std::string& extension, const std::string& number,
                                              std::optional<std::int64_t> limit, std::string* refusedOption = nullptr);

// The calls of filter with the names of their extensions: the table shows a last column NAME
// when any call shown has one; the JSON gives "name" (null for none); the CSV has no names. With
// a price, each call's cost rounded to cents: a column COST after PULSES in the table, "cost" and
// "currency" at the end of the CSV's row and the JSON's object.
app::Outcome PrintCalls(const std::string& database, const store::CallFilter& filter, Format format,
                        std::ostream& out, const money::Tariff& tariff = {});
// The calls of the filter as they are stored, the ones stored already first, in the order stored,
// until SIGINT or SIGTERM; a look every half second.
app::Outcome FollowCalls(const std::string& database, const store::CallFilter& filter, Format format,
                         std::ostream& out, const money::Tariff& tariff = {});
// The calls of filter added up by the database per group of by, and a total: calls, duration
// (H:MM:SS in the table), pulses and, with a price, the cost rounded to cents per group. Each
// call is priced by its site's tariff in force at its start; tariff prices the calls that no
// stored tariff is in force for, or every call when it overrides the stored ones. The parts of a
// group at different prices are added exactly and rounded once. A report whose calls would be
// priced in two currencies is refused (65), as one with calls priced and calls that no price
// is in force for; --sort cost of a report that nothing prices is refused (64,
// kSortCostNeedsAPrice). By extension: the department beside each extension (the table shows the
// column when one has a department). By department: the extensions in none are one group under
// kNoDepartment (null in the JSON). The rows come in the layout's order (app/reports/report_order.h), the same in every
// format; past its top the rest is one row, "OTHER (N groups)" in the key's place in the table and the CSV, and an
// object with "other": true and "groups": N in the JSON. The total is the table's and the CSV's
// last row ("TOTAL" in the key's place), and the last JSON object ("total": true), unless the
// layout leaves it out.
// Below the total (or where it would be), what the report leaves out: for each of PACKET.BAD and
// PACKET.ERR that holds calls of the filter (by when they were seen), their number, duration,
// pulses and cost, under the key "left out: PACKET.BAD" (kLeftOutLabel; the JSON: "left_out":
// "PACKET.BAD"), in the page's foot too and as rows below the workbook's total. Their cost is at
// tariff's price when it has one in the report's currency; their start has no year, so no stored
// tariff is in force at it, and without that price their cost is left empty (null in the JSON).
// With htmlFile, the same report goes into that file as one HTML page (app/reports/report_html.h) with a
// chart of the same calls per day, and nothing to out: 73 when the file cannot be created, 74 when
// it cannot be written. With xlsxFile, the report and the same calls per day go into that file as a
// workbook (app/reports/report_xlsx.h), with the same exit codes; both files may be asked at once.
app::Outcome PrintReport(const std::string& database, const store::CallFilter& filter, store::GroupBy by,
                         const money::Tariff& tariff, Format format, std::ostream& out,
                         const std::string& htmlFile = {}, const std::string& xlsxFile = {},
                         const ReportLayout& layout = {});

// report --by setaside: the calls of filter set aside in PACKET.BAD and PACKET.ERR (setaside_calls),
// ordered by when they were seen, each costed at the tariff, then the total of each file. The
// filter's period is when they were seen, since the start a line had may not exist.
app::Outcome PrintSetAside(const std::string& database, const store::CallFilter& filter, const money::Tariff& tariff,
                           Format format, std::ostream& out);

// The requests with their site, and their state in words with what a status means ("finished,
// failed: 0001 (...)"); failedOnly: only the finished ones that failed.
app::Outcome PrintRequests(const std::string& database, const std::string& site, bool failedOnly, std::ostream& out);
// Queues a request for the chosen site.
app::Outcome AddRequest(const std::string& database, const store::SiteAsked& asked, const std::string& code,
                        const std::string& directoryNumber, const std::string& category, bool create,
                        std::ostream& out);

// extension set, remove and list: the names of a site's extensions. A name or an extension with a
// control character, a byte that is not UTF-8 or a bidirectional control is refused (64); set
// creates the database, as request add does. list of every site shows each name's site first.
// department: set the extension's department too (empty: to none); a department beginning with
// "(", the mark of the label of the extensions in none, is refused (64). Without it the
// extension keeps its department.
app::Outcome SetExtensionName(const std::string& database, const store::SiteAsked& asked, const std::string& extension,
                              const std::string& name, const std::optional<std::string>& department, std::ostream& out);
app::Outcome RemoveExtensionName(const std::string& database, const store::SiteAsked& asked,
                                 const std::string& extension, std::ostream& out);
// The table has a DEPARTMENT column when an extension listed has a department.
app::Outcome PrintExtensionNames(const std::string& database, const std::string& site, std::ostream& out);

// tariff add and list: a site's price per pulse from a time on (--from: a date is its first second),
// in place of one from the same time; a time, price or currency not of their form is refused
// (64). add writes for the site chosen as extension set's is, and creates the database as it
// does. list: the site's tariffs (the database's one site, else every site's, as extension list),
// by site, oldest first.
app::Outcome AddTariff(const std::string& database, const store::SiteAsked& asked, const std::string& from,
                       const std::string& price, const std::string& currency, std::ostream& out);
app::Outcome PrintTariffs(const std::string& database, const std::string& site, std::ostream& out);

// The checks of request add: the texts go into the exchange's command "EXCAC:DIR=...,CAT=...;",
// so they may hold nothing that would end or change that command. Empty when good.
std::string CheckRequest(const std::string& code, const std::string& directoryNumber, const std::string& category);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// A text cell of the CSV (an extension, a dialled number, a name, a site): as CsvField, except
// that a cell a spreadsheet would take for a formula, one beginning with "=", "+", "-", "@", a tab
// or a carriage return, gets a leading "'" and is always quoted, so the spreadsheet shows it as
// text. Numbers, times and money are written as they are.
std::string CsvText(const std::string& text);

}  // namespace reports

#endif
