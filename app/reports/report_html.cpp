// The page of centrala report --html: markup written in order, texts from the database escaped,
// the chart's geometry in whole tenths of a pixel.
#include "reports/report_html.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "reports/money.h"
#include "reports/report_input.h"
#include "reports/report_sort_script.h"

namespace reports {
namespace {

// The chart: one slot per day, its bars rising from the base line; the tallest bar of each kind is
// kPlotHeight high.
constexpr int kPlotHeight = 160;
constexpr int kPlotTop = 24;
constexpr int kPlotLeft = 8;
constexpr int kLabelSpace = 28;       // below the base line, for the days
constexpr int kChartWidth = 900;      // the slots share it, within the limits below
constexpr int kMinSlot = 6;
constexpr int kMaxSlot = 64;
constexpr int kLabelWidth = 64;       // a day "2026-03-01" at the labels' size
constexpr int kMinChartWidth = 420;   // room for the line above the bars and the legend

struct Grouping {
  store::GroupBy by;
  const char* title;   // "Calls by extension"
  const char* header;  // the key's column
};
constexpr Grouping kGroupings[] = {{store::GroupBy::kExtension, "extension", "Extension"},
                                   {store::GroupBy::kDay, "day", "Day"},
                                   {store::GroupBy::kMonth, "month", "Month"},
                                   {store::GroupBy::kNumber, "dialled number", "Dialled number"},
                                   {store::GroupBy::kSite, "site", "Site"},
                                   {store::GroupBy::kDepartment, "department", "Department"}};

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 2em; color: #111; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.15em; margin-top: 1.5em; }
#period { color: #444; margin-top: 0; }
#totals { display: flex; flex-wrap: wrap; gap: 0.5em 2.5em; margin: 1em 0; }
#totals div { display: flex; flex-direction: column; }
#totals dt { font-size: 0.85em; color: #555; }
#totals dd { margin: 0; font-size: 1.3em; font-weight: bold; }
svg.chart { max-width: 100%; height: auto; }
svg.chart text { font-size: 10px; fill: #333; }
rect.calls { fill: #3b6fb6; }
rect.cost { fill: #e08a1e; }
table { border-collapse: collapse; min-width: 50%; }
th, td { padding: 0.25em 0.8em; border-bottom: 1px solid #ccc; text-align: left; }
td.num, th.num { text-align: right; }
thead th { cursor: pointer; user-select: none; background: #eee; }
thead th[aria-sort=ascending]::after { content: " \25B2"; }
thead th[aria-sort=descending]::after { content: " \25BC"; }
tfoot th, tfoot td { font-weight: bold; border-top: 2px solid #333; }
tr.department th { background: #f4f4f4; border-top: 2px solid #999; }
tr.subtotal th, tr.subtotal td { font-weight: bold; }
.hint { color: #666; font-size: 0.85em; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; font-size: 10pt; }
  thead { display: table-header-group; }
  tr, svg.chart { break-inside: avoid; }
  thead th { cursor: auto; background: none; }
  .hint { display: none; }
}
)";

// The bytes that hex (two digits a byte) stands for, in base64 with its padding.
std::string Base64OfHex(std::string_view hex) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  }
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    encoded += kDigits[group >> 18 & 63];
    encoded += kDigits[group >> 12 & 63];
    encoded += left > 1 ? kDigits[group >> 6 & 63] : '=';
    encoded += left > 2 ? kDigits[group & 63] : '=';
  }
  return encoded;
}

// Tenths of a pixel as "12.3".
std::string Px(std::int64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// value of max as a bar's height in tenths of a pixel, rounded.
std::int64_t BarHeight(std::int64_t value, std::int64_t max) {
  if (max <= 0 || value <= 0) return 0;
  return (value * kPlotHeight * 10 * 2 + max) / (2 * max);
}

std::string Cost(std::int64_t cents, const money::Tariff& tariff) {
  return money::FormatCents(cents) + " " + EscapeHtml(tariff.currency);
}

void WriteChart(const HtmlReport& report, std::ostream& out) {
  const bool withCost = report.tariff.pricePerPulse.has_value();
  if (report.days.empty()) {
    out << "<p id=\"chart-empty\">No calls in this period.</p>\n";
    return;
  }
  const int days = static_cast<int>(report.days.size());
  const int slot = std::clamp(kChartWidth / days, kMinSlot, kMaxSlot);
  const int bars = withCost ? 2 : 1;
  const int barWidth10 = slot * 10 * 8 / 10 / bars;  // the bars fill 8 tenths of a slot
  const int labelEvery = (kLabelWidth + slot - 1) / slot;
  const int width = std::max(kPlotLeft * 2 + slot * days, kMinChartWidth);
  const int base = kPlotTop + kPlotHeight;
  std::int64_t maxCalls = 0;
  std::int64_t maxCents = 0;
  for (const PricedGroup& day : report.days) {
    maxCalls = std::max(maxCalls, day.group.calls);
    maxCents = std::max(maxCents, day.cents);
  }
  out << "<svg class=\"chart\" id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
      << base + kLabelSpace << "\" viewBox=\"0 0 " << width << ' ' << base + kLabelSpace
      << "\" role=\"img\" aria-label=\"Calls" << (withCost ? " and cost" : "") << " per day\">\n";
  out << "<text x=\"" << kPlotLeft << "\" y=\"12\">tallest bar: " << maxCalls << " calls";
  if (withCost) out << ", " << Cost(maxCents, report.tariff);
  out << "</text>\n";
  out << "<line x1=\"" << kPlotLeft << "\" y1=\"" << base << "\" x2=\"" << width - kPlotLeft << "\" y2=\"" << base
      << "\" stroke=\"#333\"/>\n";
  for (int i = 0; i < days; ++i) {
    const PricedGroup& day = report.days[i];
    const std::string key = EscapeHtml(day.group.key);
    const std::int64_t x10 = (kPlotLeft + i * slot) * 10 + slot;  // a tenth of the slot's margin
    const std::int64_t callsHeight = BarHeight(day.group.calls, maxCalls);
    out << "<rect class=\"bar calls\" data-day=\"" << key << "\" data-value=\"" << day.group.calls << "\" x=\""
        << Px(x10) << "\" y=\"" << Px(base * 10 - callsHeight) << "\" width=\"" << Px(barWidth10) << "\" height=\""
        << Px(callsHeight) << "\"><title>" << key << ": " << day.group.calls << (day.group.calls == 1 ? " call" : " calls") << "</title></rect>\n";
    if (withCost) {
      const std::int64_t costHeight = BarHeight(day.cents, maxCents);
      out << "<rect class=\"bar cost\" data-day=\"" << key << "\" data-value=\"" << money::FormatCents(day.cents)
          << "\" x=\"" << Px(x10 + barWidth10) << "\" y=\"" << Px(base * 10 - costHeight) << "\" width=\""
          << Px(barWidth10) << "\" height=\"" << Px(costHeight) << "\"><title>" << key << ": "
          << Cost(day.cents, report.tariff) << "</title></rect>\n";
    }
    if (i % labelEvery == 0) {
      out << "<text x=\"" << Px(x10) << "\" y=\"" << base + 14 << "\">" << key << "</text>\n";
    }
  }
  out << "<rect class=\"calls\" x=\"" << width - kPlotLeft - 150 << "\" y=\"4\" width=\"10\" height=\"10\"/>"
      << "<text x=\"" << width - kPlotLeft - 136 << "\" y=\"13\">calls</text>\n";
  if (withCost) {
    out << "<rect class=\"cost\" x=\"" << width - kPlotLeft - 90 << "\" y=\"4\" width=\"10\" height=\"10\"/>"
        << "<text x=\"" << width - kPlotLeft - 76 << "\" y=\"13\">cost</text>\n";
  }
  out << "</svg>\n";
}

// A cell of the table: its text shown, its value for sorting.
void Cell(std::ostream& out, const std::string& shown, const std::string& sortValue, bool numeric) {
  out << "<td" << (numeric ? " class=\"num\"" : "") << " data-sort=\"" << sortValue << "\">" << shown << "</td>";
}

void WriteTable(const HtmlReport& report, const Grouping& grouping, std::ostream& out) {
  const bool withSite = report.by == store::GroupBy::kExtension;
  const bool withCost = report.tariff.pricePerPulse.has_value();
  out << "<table id=\"groups\">\n<thead><tr><th data-type=\"text\">" << grouping.header << "</th>";
  if (withSite) out << "<th data-type=\"text\">Site</th><th data-type=\"text\">Name</th>";
  out << "<th class=\"num\" data-type=\"num\">Calls</th><th class=\"num\" data-type=\"num\">Duration</th>"
      << "<th class=\"num\" data-type=\"num\">Pulses</th>";
  if (withCost) out << "<th class=\"num\" data-type=\"num\">Cost (" << EscapeHtml(report.tariff.currency) << ")</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (const PricedGroup& row : report.groups) {
    const store::CallGroup& g = row.group;
    out << "<tr>";
    const std::string key = EscapeHtml(g.key);
    Cell(out, key, key, false);
    if (withSite) {
      const std::string site = EscapeHtml(g.site);
      const std::string name = EscapeHtml(g.name);
      Cell(out, site, site, false);
      Cell(out, name, name, false);
    }
    Cell(out, std::to_string(g.calls), std::to_string(g.calls), true);
    Cell(out, Hms(g.durationSeconds), std::to_string(g.durationSeconds), true);
    Cell(out, std::to_string(g.pulses), std::to_string(g.pulses), true);
    if (withCost) Cell(out, money::FormatCents(row.cents), std::to_string(row.cents), true);
    out << "</tr>\n";
  }
  const store::CallGroup& t = report.total.group;
  out << "</tbody>\n<tfoot><tr id=\"total-row\"><th" << (withSite ? " colspan=\"3\"" : "") << ">Total</th><td class=\"num\">"
      << t.calls << "</td><td class=\"num\">" << Hms(t.durationSeconds) << "</td><td class=\"num\">" << t.pulses
      << "</td>";
  if (withCost) out << "<td class=\"num\">" << money::FormatCents(report.total.cents) << "</td>";
  out << "</tr></tfoot>\n</table>\n";
  out << "<p class=\"hint\">Click a column's header to sort by it; click again for the other way.</p>\n";
}

// By extension, when an extension has a department: each department's extensions under its name,
// then their subtotal (the sum of their rounded costs, as the total is); the extensions in none
// last, under kNoDepartment. A table of its own, so that sorting the groups leaves it as it is.
void WriteDepartments(const HtmlReport& report, std::ostream& out) {
  if (report.by != store::GroupBy::kExtension) return;
  std::vector<const PricedGroup*> rows;
  for (const PricedGroup& row : report.groups) rows.push_back(&row);
  if (std::none_of(rows.begin(), rows.end(), [](const PricedGroup* row) { return !row->group.department.empty(); })) {
    return;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const PricedGroup* a, const PricedGroup* b) {
    if (a->group.department.empty() != b->group.department.empty()) return b->group.department.empty();
    return a->group.department < b->group.department;
  });
  const bool withCost = report.tariff.pricePerPulse.has_value();
  const auto numbers = [&](const store::CallGroup& g, std::int64_t cents) {
    out << "<td class=\"num\">" << g.calls << "</td><td class=\"num\">" << Hms(g.durationSeconds)
        << "</td><td class=\"num\">" << g.pulses << "</td>";
    if (withCost) out << "<td class=\"num\">" << money::FormatCents(cents) << "</td>";
  };
  out << "<h2>Per department</h2>\n<table id=\"departments\">\n<thead><tr><th>Extension</th><th>Site</th>"
      << "<th>Name</th><th class=\"num\">Calls</th><th class=\"num\">Duration</th><th class=\"num\">Pulses</th>";
  if (withCost) out << "<th class=\"num\">Cost (" << EscapeHtml(report.tariff.currency) << ")</th>";
  out << "</tr></thead>\n";
  const int columns = withCost ? 7 : 6;
  for (std::size_t first = 0; first < rows.size();) {
    const std::string& department = rows[first]->group.department;
    const std::string shown = EscapeHtml(department.empty() ? std::string(kNoDepartment) : department);
    out << "<tbody>\n<tr class=\"department\"><th colspan=\"" << columns << "\">" << shown << "</th></tr>\n";
    PricedGroup subtotal;
    std::size_t next = first;
    for (; next < rows.size() && rows[next]->group.department == department; ++next) {
      const store::CallGroup& g = rows[next]->group;
      out << "<tr><td>" << EscapeHtml(g.key) << "</td><td>" << EscapeHtml(g.site) << "</td><td>" << EscapeHtml(g.name)
          << "</td>";
      numbers(g, rows[next]->cents);
      out << "</tr>\n";
      subtotal.group.calls += g.calls;
      subtotal.group.durationSeconds += g.durationSeconds;
      subtotal.group.pulses += g.pulses;
      subtotal.cents += rows[next]->cents;
    }
    out << "<tr class=\"subtotal\"><th colspan=\"3\">Subtotal " << shown << "</th>";
    numbers(subtotal.group, subtotal.cents);
    out << "</tr>\n</tbody>\n";
    first = next;
  }
  out << "</table>\n";
}

}  // namespace

std::string ContentSecurityPolicy() {
  return "default-src 'none'; script-src 'sha256-" + Base64OfHex(kSortScriptSha256) +
         "'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default:
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
          char reference[8];
          std::snprintf(reference, sizeof reference, "&#x%X;", byte);
          escaped += reference;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

void WriteHtmlReport(const HtmlReport& report, std::ostream& out) {
  const Grouping& grouping = *std::find_if(std::begin(kGroupings), std::end(kGroupings),
                                           [&](const Grouping& g) { return g.by == report.by; });
  const bool withCost = report.tariff.pricePerPulse.has_value();
  const store::CallGroup& t = report.total.group;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << ContentSecurityPolicy() << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Calls by " << grouping.title << ", " << EscapeHtml(report.period) << "</title>\n"
      << "<style>" << kStyle << "</style>\n</head>\n<body>\n"
      << "<h1>Calls by " << grouping.title << "</h1>\n"
      << "<p id=\"period\">" << EscapeHtml(report.period) << "</p>\n"
      << "<dl id=\"totals\">"
      << "<div><dt>Calls</dt><dd id=\"total-calls\">" << t.calls << "</dd></div>"
      << "<div><dt>Duration</dt><dd id=\"total-duration\">" << Hms(t.durationSeconds) << "</dd></div>"
      << "<div><dt>Pulses</dt><dd id=\"total-pulses\">" << t.pulses << "</dd></div>";
  if (withCost) {
    out << "<div><dt>Cost at "
        << (report.prices.empty() ? money::FormatPrice(*report.tariff.pricePerPulse) + " per pulse"
                                  : EscapeHtml(report.prices))
        << "</dt>"
        << "<dd id=\"total-cost\">" << Cost(report.total.cents, report.tariff) << "</dd></div>";
  }
  out << "</dl>\n<h2>Calls" << (withCost ? " and cost" : "") << " per day</h2>\n";
  WriteChart(report, out);
  out << "<h2>Per " << grouping.title << "</h2>\n";
  WriteTable(report, grouping, out);
  WriteDepartments(report, out);
  out << "<script>" << kSortScript << "</script>\n</body>\n</html>\n";
}

app::Outcome WriteHtmlReportFile(const HtmlReport& report, const std::string& path) {
  std::ostringstream page;
  WriteHtmlReport(report, page);
  const std::string bytes = page.str();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return app::Failure::CantCreate("--html: cannot create " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int writeError = errno;
  if (std::fclose(file) != 0 || !written) {
    return app::Failure::Io("--html: cannot write " + path + ": " + std::strerror(written ? errno : writeError));
  }
  return std::nullopt;
}

}  // namespace reports
