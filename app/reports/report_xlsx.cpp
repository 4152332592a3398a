// The workbook of centrala report --xlsx, in libxlsxwriter's constant-memory mode: each row goes to
// a temporary file as it is written, so a report of 200,000 numbers costs no more memory than one
// of ten (rows must then be written top to bottom, which they are).
#include "reports/report_xlsx.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/utf8.h"

namespace reports {
namespace {

constexpr std::size_t kMaxCellCharacters = 32767;  // what Excel keeps of a text cell
constexpr lxw_row_t kHeadingRow = 0;
constexpr lxw_row_t kNamesRow = 2;  // the column names; a blank row between them and the heading
constexpr double kSecondsPerDay = 86400;

struct Grouping {
  store::GroupBy by;
  const char* title;   // "Calls by extension"
  const char* sheet;   // the sheet's name, at most 31 characters
  const char* header;  // the key's column
};
constexpr Grouping kGroupings[] = {
    {store::GroupBy::kExtension, "Calls by extension", "By extension", "Extension"},
    {store::GroupBy::kDay, "Calls by day", "By day", "Day"},
    {store::GroupBy::kMonth, "Calls by month", "By month", "Month"},
    {store::GroupBy::kNumber, "Calls by dialled number", "By number", "Dialled number"},
    {store::GroupBy::kSite, "Calls by site", "By site", "Site"},
    {store::GroupBy::kDepartment, "Calls by department", "By department", "Department"},
};
// The day sheet's name differs from every report's, "By day" included.
constexpr Grouping kDaySheet = {store::GroupBy::kDay, "Calls per day", "Days", "Day"};

struct Formats {
  lxw_format* heading;
  lxw_format* names;
  lxw_format* count;
  lxw_format* duration;
  lxw_format* cost;
  lxw_format* totalText;
  lxw_format* totalCount;
  lxw_format* totalDuration;
  lxw_format* totalCost;
};

lxw_format* Format(lxw_workbook* book, const char* numberFormat, bool bold) {
  lxw_format* format = workbook_add_format(book);
  if (numberFormat != nullptr) format_set_num_format(format, numberFormat);
  if (bold) format_set_bold(format);
  return format;
}

// The heading row's text: the grouping, the period (with the filter's choices), the sites, the time.
std::string Heading(const ReportView& report, const Grouping& grouping) {
  std::string heading = std::string(grouping.title) + ", " + report.period;
  if (!report.sites.empty()) {
    heading += report.sites.size() == 1 ? "; site " : "; sites ";
    for (std::size_t i = 0; i < report.sites.size(); ++i) heading += (i == 0 ? "" : ", ") + report.sites[i];
  }
  return heading + "; made " + report.made;
}

// Keeps the first error of a sheet's writes: libxlsxwriter answers each call on its own.
struct SheetWriter {
  lxw_worksheet* sheet;
  const Formats& formats;
  lxw_error error = LXW_NO_ERROR;

  void Keep(lxw_error result) {
    if (error == LXW_NO_ERROR) error = result;
  }
  void Text(lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format) {
    Keep(worksheet_write_string(sheet, row, col, CellText(text).c_str(), format));
  }
  void Number(lxw_row_t row, lxw_col_t col, double value, lxw_format* format) {
    Keep(worksheet_write_number(sheet, row, col, value, format));
  }
};

lxw_error WriteSheet(lxw_workbook* book, const Formats& formats, const ReportView& report, const Grouping& grouping,
                     const std::vector<PricedGroup>& groups) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, grouping.sheet);
  if (sheet == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  SheetWriter w{sheet, formats};
  const bool withSite = grouping.by == store::GroupBy::kExtension;
  const bool withCost = report.tariff.pricePerPulse.has_value();
  std::vector<std::pair<const char*, double>> columns = {{grouping.header, 26}};
  if (withSite) columns.insert(columns.end(), {{"Site", 16}, {"Name", 24}, {"Department", 24}});
  columns.insert(columns.end(), {{"Calls", 10}, {"Duration", 12}, {"Pulses", 10}});
  const std::string costName = "Cost (" + report.tariff.currency + ")";
  if (withCost) columns.push_back({costName.c_str(), 16});
  for (lxw_col_t col = 0; col < columns.size(); ++col)
    w.Keep(worksheet_set_column(sheet, col, col, columns[col].second, nullptr));

  // Before any row: in constant-memory mode a range may not begin above the rows written.
  worksheet_freeze_panes(sheet, kNamesRow + 1, 0);
  const auto lastCol = static_cast<lxw_col_t>(columns.size() - 1);
  if (!groups.empty()) w.Keep(worksheet_autofilter(sheet, kNamesRow, 0, kNamesRow + groups.size(), lastCol));
  w.Text(kHeadingRow, 0, Heading(report, grouping), formats.heading);
  for (lxw_col_t col = 0; col < columns.size(); ++col) w.Text(kNamesRow, col, columns[col].first, formats.names);
  const auto row = [&](lxw_row_t at, const PricedGroup& priced, bool total) {
    const store::CallGroup& g = priced.group;
    lxw_col_t col = 0;
    w.Text(at, col++, total ? std::string_view("Total") : std::string_view(g.key), total ? formats.totalText : nullptr);
    if (withSite) {
      w.Text(at, col++, total ? "" : g.site, nullptr);
      w.Text(at, col++, total ? "" : g.name, nullptr);
      w.Text(at, col++, total ? "" : g.department, nullptr);
    }
    w.Number(at, col++, static_cast<double>(g.calls), total ? formats.totalCount : formats.count);
    w.Number(at, col++, static_cast<double>(g.durationSeconds) / kSecondsPerDay,
             total ? formats.totalDuration : formats.duration);
    w.Number(at, col++, static_cast<double>(g.pulses), total ? formats.totalCount : formats.count);
    // One division of the exact cents: the double nearest the amount, as a typed "12.35" would be.
    if (withCost)
      w.Number(at, col++, static_cast<double>(priced.cents) / 100, total ? formats.totalCost : formats.cost);
  };
  lxw_row_t at = kNamesRow + 1;
  PricedGroup total;
  for (const PricedGroup& priced : groups) {
    row(at++, priced, false);
    total.group.calls += priced.group.calls;
    total.group.durationSeconds += priced.group.durationSeconds;
    total.group.pulses += priced.group.pulses;
    total.cents += priced.cents;
  }
  if (report.withTotal) row(at, grouping.by == report.by ? report.total : total, true);
  return w.error;
}

// A new file beside path, made for this writer alone (O_EXCL), with the mode a plain create
// would give it; its name in made. -1 and errno when none can be made.
int CreateBeside(const std::string& path, std::string& made) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    made = path + suffix;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The workbook into the file at temporary; the error's text, empty when it went well.
std::string WriteWorkbook(const ReportView& report, const std::string& temporary) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(temporary.c_str(), &options);
  if (book == nullptr) return "cannot start a workbook";
  const std::string costFormat =
      money::IsCurrencyCode(report.tariff.currency) ? "#,##0.00 \"" + report.tariff.currency + "\"" : "#,##0.00";
  const Formats formats{Format(book, nullptr, true),        Format(book, nullptr, true),
                        Format(book, "0", false),           Format(book, "[h]:mm:ss", false),
                        Format(book, costFormat.c_str(), false), Format(book, nullptr, true),
                        Format(book, "0", true),            Format(book, "[h]:mm:ss", true),
                        Format(book, costFormat.c_str(), true)};
  const Grouping& grouping = *std::find_if(std::begin(kGroupings), std::end(kGroupings),
                                           [&](const Grouping& g) { return g.by == report.by; });
  lxw_error error = WriteSheet(book, formats, report, grouping, report.groups);
  if (error == LXW_NO_ERROR) error = WriteSheet(book, formats, report, kDaySheet, report.days);
  const lxw_error closed = workbook_close(book);  // frees the workbook whatever it answers
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) {
    std::string text = lxw_strerror(error);
    if (errno != 0 && (error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE)) {
      text += std::string(": ") + std::strerror(errno);
    }
    return text;
  }
  return {};
}

}  // namespace

std::string CellText(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string cell;
  cell.reserve(text.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kMaxCellCharacters; ++characters) {
    char32_t code = 0;
    const std::size_t length = utf8::SequenceAt(text, i, code);
    if (length == 0) {
      cell += kReplacement;
      ++i;
    } else if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF) {
      cell += kReplacement;
      i += length;
    } else {
      cell.append(text.substr(i, length));
      i += length;
    }
  }
  return cell;
}

app::Outcome WriteXlsxReportFile(const ReportView& report, const std::string& path) {
  std::string temporary;
  const int fd = CreateBeside(path, temporary);
  if (fd < 0) return app::Failure::CantCreate("--xlsx: cannot create " + path + ": " + std::strerror(errno));
  ::close(fd);
  const auto fail = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return app::Failure::Io("--xlsx: cannot write " + path + ": " + why);
  };
  errno = 0;
  if (std::string problem = WriteWorkbook(report, temporary); !problem.empty()) return fail(problem);
  // On the disk before it takes the name: a power cut after the rename must not leave an empty file.
  const int written = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (written < 0 || ::fsync(written) != 0) {
    const std::string why = std::strerror(errno);
    if (written >= 0) ::close(written);
    return fail(why);
  }
  ::close(written);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
  return std::nullopt;
}

}  // namespace reports
