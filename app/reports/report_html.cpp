// The page of centrala report --html: markup written in order, texts from the database escaped,
// the chart's geometry in whole tenths of a pixel.
#include "reports/report_html.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "reports/money.h"
#include "reports/report_input.h"
#include "reports/report_sort_script.h"

namespace reports {
namespace {

// The chart: one slot per day, its bars rising from the base line against value axes whose top
// line is a round number at or above the busiest day; calls on the left axis, cost on the right.
constexpr int kPlotHeight = 160;
constexpr int kPlotTop = 30;          // room above for the axes' names and the legend
constexpr int kLabelSpace = 30;       // below the base line, for the days
constexpr int kChartWidth = 900;      // the slots share it, within the limits below
constexpr int kMinSlot10 = 20;        // a slot's width in tenths of a pixel
constexpr int kMaxSlot10 = 640;
constexpr int kLabelWidth = 66;       // a day "2026-03-01" at the labels' size, with a gap
constexpr int kCharWidth = 6;         // a digit at the labels' size, rounded up
constexpr int kMinChartWidth = 420;   // room for the legend
constexpr int kMinMargin = 36;        // half a day's label, so the first and the last fit
constexpr int kAimedTicks = 4;        // lines across the plot, about
// The day labels stand every so many days: each is the one before doubled or a week's multiple,
// so that they keep to the same weekdays.
constexpr int kLabelSteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364, 728, 1456};

// A page that stays small enough for a browser to open at once, however many groups the report
// has: at most so many rows in its table, rows by cost when they do not all fit; the CSV and the
// workbook keep every row. A text from the database is shown up to kShownCharacters.
constexpr std::size_t kPageRows = 2000;
constexpr std::size_t kTableBytes = 1000000;
constexpr int kMaxChartDays = 1100;
constexpr std::size_t kShownCharacters = 200;
constexpr std::size_t kShownSites = 20;

struct Grouping {
  store::GroupBy by;
  const char* title;   // "Calls by extension"
  const char* header;  // the key's column
  const char* plural;  // "extensions"
};
constexpr Grouping kGroupings[] = {{store::GroupBy::kExtension, "extension", "Extension", "extensions"},
                                   {store::GroupBy::kDay, "day", "Day", "days"},
                                   {store::GroupBy::kMonth, "month", "Month", "months"},
                                   {store::GroupBy::kNumber, "dialled number", "Dialled number", "dialled numbers"},
                                   {store::GroupBy::kSite, "site", "Site", "sites"},
                                   {store::GroupBy::kDepartment, "department", "Department", "departments"}};

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 2em; color: #111; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.15em; margin-top: 1.5em; }
header p { color: #444; margin: 0.1em 0; }
#totals { display: flex; flex-wrap: wrap; gap: 0.5em 2.5em; margin: 1em 0; }
#totals div { display: flex; flex-direction: column; }
#totals dt { font-size: 0.85em; color: #555; }
#totals dd { margin: 0; font-size: 1.3em; font-weight: bold; }
#top { display: flex; flex-wrap: wrap; gap: 0 3em; }
#top h2 { margin-top: 0.5em; }
ol.top { padding-left: 1.8em; margin: 0; min-width: 22em; }
ol.top li { padding: 0.15em 0; border-bottom: 1px solid #eee; }
ol.top li span { display: inline-block; }
.top-key { min-width: 8em; font-weight: bold; }
.top-about { min-width: 10em; color: #555; }
.top-value { min-width: 7em; text-align: right; }
svg.chart { max-width: 100%; height: auto; }
svg.chart text { font-size: 10px; fill: #333; }
svg.chart text.axis-name { font-weight: bold; }
line.grid { stroke: #ddd; }
rect.calls { fill: #3b6fb6; }
rect.cost { fill: #e08a1e; }
rect.no-calls { fill: #fbe0e0; }
table { border-collapse: collapse; min-width: 50%; }
th, td { padding: 0.25em 0.8em; border-bottom: 1px solid #ccc; text-align: left; }
td.num, th.num { text-align: right; }
thead th { cursor: pointer; user-select: none; background: #eee; }
thead th[aria-sort=ascending]::after { content: " \25B2"; }
thead th[aria-sort=descending]::after { content: " \25BC"; }
tfoot th, tfoot td { font-weight: bold; border-top: 2px solid #333; }
tr.department th { background: #f4f4f4; border-top: 2px solid #999; }
tr.subtotal th, tr.subtotal td { font-weight: bold; }
#rest-row th, #rest-row td { font-weight: normal; font-style: italic; border-top: 1px solid #333; }
.hint { color: #666; font-size: 0.85em; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; font-size: 10pt; }
  thead { display: table-header-group; }
  tr, svg.chart, ol.top { break-inside: avoid; }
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

// A text from the database as the page shows it: escaped, and cut after kShownCharacters
// characters (never inside one) with an ellipsis.
std::string Shown(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == kShownCharacters) return EscapeHtml(text.substr(0, i)) + "\u2026";
  }
  return EscapeHtml(text);
}

// 1234567 as "1,234,567".
std::string Thousands(std::int64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Tenths of a pixel as "12.3".
std::string Px(std::int64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

std::string Cost(std::int64_t cents, const money::Tariff& tariff) {
  return money::FormatCents(cents) + " " + EscapeHtml(tariff.currency);
}

// Days since 1970-01-01 of a date YYYY-MM-DD, and back (the proleptic Gregorian calendar).
std::optional<std::int64_t> DayNumber(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  int parts[3] = {};
  const std::size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = at[p][0]; i < at[p][0] + at[p][1]; ++i) {
      if (date[i] < '0' || date[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (date[i] - '0');
    }
  }
  const int month = parts[1];
  const int day = parts[2];
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t year = parts[0] - (month <= 2);
  const std::int64_t era = year / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::string DayText(std::int64_t number) {
  const std::int64_t z = number + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), month, day);
  return text;
}

// The chart's days: every day from the period's first to its last, a day without calls as a zero
// (at most the last kMaxChartDays of them); the days with calls as they are when the period's days
// cannot be read as dates.
struct ChartDays {
  std::vector<PricedGroup> days;
  std::int64_t left = 0;  // days of the period before the first one charted
};

ChartDays DaysOfPeriod(const ReportView& report) {
  ChartDays chart;
  const std::string& firstKey = report.firstDay.empty() ? report.days.front().group.key : report.firstDay;
  const std::string& lastKey = report.lastDay.empty() ? report.days.back().group.key : report.lastDay;
  std::optional<std::int64_t> first = DayNumber(firstKey);
  const std::optional<std::int64_t> last = DayNumber(lastKey);
  bool dates = first && last && *first <= *last;
  for (const PricedGroup& day : report.days) dates = dates && DayNumber(day.group.key);
  if (!dates) {
    chart.days = report.days;
    return chart;
  }
  if (*last - *first + 1 > kMaxChartDays) {
    chart.left = *last - kMaxChartDays + 1 - *first;
    first = *last - kMaxChartDays + 1;
  }
  auto next = report.days.begin();
  for (std::int64_t number = *first; number <= *last; ++number) {
    while (next != report.days.end() && *DayNumber(next->group.key) < number) ++next;
    if (next != report.days.end() && *DayNumber(next->group.key) == number) {
      chart.days.push_back(*next);
    } else {
      PricedGroup none;
      none.group.key = DayText(number);
      chart.days.push_back(none);
    }
  }
  return chart;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least value / kAimedTicks, so that
// about kAimedTicks lines cover value; 1 at the least.
std::int64_t TickStep(std::int64_t value) {
  const std::int64_t wanted = (value + kAimedTicks - 1) / kAimedTicks;
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t step : {power, 2 * power, 5 * power}) {
      if (step >= wanted) return step;
    }
    if (power > std::numeric_limits<std::int64_t>::max() / 100) return wanted;
  }
}

// value of top as a bar's height in tenths of a pixel, rounded.
std::int64_t BarHeight(std::int64_t value, std::int64_t top) {
  if (top <= 0 || value <= 0) return 0;
  __extension__ using Wide = __int128;  // value times the height's tenths may pass 64 bits
  return static_cast<std::int64_t>((static_cast<Wide>(value) * kPlotHeight * 10 * 2 + top) /
                                   (2 * static_cast<Wide>(top)));
}

void WriteChart(const ReportView& report, std::ostream& out) {
  const bool withCost = report.tariff.pricePerPulse.has_value();
  if (report.days.empty()) {
    out << "<p id=\"chart-empty\">No calls in this period.</p>\n";
    return;
  }
  const ChartDays chart = DaysOfPeriod(report);
  const std::vector<PricedGroup>& days = chart.days;
  const int count = static_cast<int>(days.size());
  std::int64_t maxCalls = 0;
  std::int64_t maxCents = 0;
  bool anyEmpty = false;
  for (const PricedGroup& day : days) {
    maxCalls = std::max(maxCalls, day.group.calls);
    maxCents = std::max(maxCents, day.cents);
    anyEmpty = anyEmpty || day.group.calls == 0;
  }
  // Both axes share their lines: as many steps of each as the larger of the two needs.
  const std::int64_t callsStep = TickStep(maxCalls);
  const std::int64_t centsStep = TickStep(maxCents);
  const std::int64_t ticks = std::max<std::int64_t>(
      {1, (maxCalls + callsStep - 1) / callsStep, withCost ? (maxCents + centsStep - 1) / centsStep : 0});
  const std::int64_t callsTop = ticks * callsStep;
  const std::int64_t centsTop = ticks * centsStep;
  const int left = std::max<int>(kMinMargin, static_cast<int>(std::to_string(callsTop).size()) * kCharWidth + 10);
  const int right =
      withCost ? std::max<int>(kMinMargin, static_cast<int>(money::FormatCents(centsTop).size()) * kCharWidth + 10)
               : kMinMargin;
  const int slot10 = std::clamp(kChartWidth * 10 / count, kMinSlot10, kMaxSlot10);
  const int plot = (slot10 * count + 9) / 10;
  const int width = std::max(left + plot + right, kMinChartWidth);
  const int plotRight = width - right;
  const int base = kPlotTop + kPlotHeight;
  const int bars = withCost ? 2 : 1;
  const int barWidth10 = slot10 * 8 / 10 / bars;  // the bars fill 8 tenths of a slot
  const int wantedEvery = (kLabelWidth * 10 + slot10 - 1) / slot10;
  int labelEvery = kLabelSteps[std::size(kLabelSteps) - 1];
  for (const int step : kLabelSteps) {
    if (step >= wantedEvery) {
      labelEvery = step;
      break;
    }
  }

  out << "<svg class=\"chart\" id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
      << base + kLabelSpace << "\" viewBox=\"0 0 " << width << ' ' << base + kLabelSpace
      << "\" role=\"img\" aria-label=\"Calls" << (withCost ? " and cost" : "") << " per day, " << count
      << (count == 1 ? " day" : " days") << "\" data-calls-top=\"" << callsTop << "\""
      << (withCost ? " data-cost-top=\"" + money::FormatCents(centsTop) + "\"" : "") << ">\n";
  out << "<text class=\"axis-name\" x=\"" << left - 4 << "\" y=\"" << kPlotTop - 12
      << "\" text-anchor=\"end\">calls</text>\n";
  if (withCost) {
    out << "<text class=\"axis-name\" x=\"" << plotRight + 4 << "\" y=\"" << kPlotTop - 12 << "\">"
        << EscapeHtml(report.tariff.currency) << "</text>\n";
  }
  for (std::int64_t i = 0; i <= ticks; ++i) {
    const std::int64_t y10 = base * 10 - i * kPlotHeight * 10 / ticks;
    out << "<line class=\"grid\" x1=\"" << left << "\" y1=\"" << Px(y10) << "\" x2=\"" << plotRight << "\" y2=\""
        << Px(y10) << "\"/><text class=\"tick calls\" x=\"" << left - 4 << "\" y=\"" << Px(y10 + 35)
        << "\" text-anchor=\"end\">" << i * callsStep << "</text>";
    if (withCost) {
      out << "<text class=\"tick cost\" x=\"" << plotRight + 4 << "\" y=\"" << Px(y10 + 35) << "\">"
          << money::FormatCents(i * centsStep) << "</text>";
    }
    out << '\n';
  }
  for (int i = 0; i < count; ++i) {
    const PricedGroup& day = days[i];
    const std::string key = Shown(day.group.key);
    const std::int64_t slotLeft10 = left * 10 + static_cast<std::int64_t>(i) * slot10;
    const std::int64_t x10 = slotLeft10 + slot10 / 10;  // a tenth of the slot's margin
    if (day.group.calls == 0) {
      out << "<rect class=\"no-calls\" data-day=\"" << key << "\" x=\"" << Px(slotLeft10) << "\" y=\"" << kPlotTop
          << "\" width=\"" << Px(slot10) << "\" height=\"" << kPlotHeight << "\"><title>" << key
          << ": no calls</title></rect>\n";
    }
    const std::int64_t callsHeight = BarHeight(day.group.calls, callsTop);
    out << "<rect class=\"bar calls\" data-day=\"" << key << "\" data-value=\"" << day.group.calls << "\" x=\""
        << Px(x10) << "\" y=\"" << Px(base * 10 - callsHeight) << "\" width=\"" << Px(barWidth10) << "\" height=\""
        << Px(callsHeight) << "\"><title>" << key << ": " << day.group.calls
        << (day.group.calls == 1 ? " call" : " calls") << "</title></rect>\n";
    if (withCost) {
      const std::int64_t costHeight = BarHeight(day.cents, centsTop);
      out << "<rect class=\"bar cost\" data-day=\"" << key << "\" data-value=\"" << money::FormatCents(day.cents)
          << "\" x=\"" << Px(x10 + barWidth10) << "\" y=\"" << Px(base * 10 - costHeight) << "\" width=\""
          << Px(barWidth10) << "\" height=\"" << Px(costHeight) << "\"><title>" << key << ": "
          << Cost(day.cents, report.tariff) << "</title></rect>\n";
    }
    if (i % labelEvery == 0) {
      const std::int64_t middle10 = slotLeft10 + slot10 / 2;
      out << "<line class=\"grid\" x1=\"" << Px(middle10) << "\" y1=\"" << base << "\" x2=\"" << Px(middle10)
          << "\" y2=\"" << base + 4 << "\" stroke=\"#333\"/><text class=\"day\" x=\"" << Px(middle10) << "\" y=\""
          << base + 16 << "\" text-anchor=\"middle\">" << key << "</text>\n";
    }
  }
  out << "<line x1=\"" << left << "\" y1=\"" << base << "\" x2=\"" << plotRight << "\" y2=\"" << base
      << "\" stroke=\"#333\"/>\n";
  // The legend ends where the plot does, clear of the right axis's name.
  int legend = plotRight - 4 - 60 * (1 + (withCost ? 1 : 0) + (anyEmpty ? 1 : 0)) + 10;
  out << "<rect class=\"calls\" x=\"" << legend << "\" y=\"4\" width=\"10\" height=\"10\"/><text x=\"" << legend + 14
      << "\" y=\"13\">calls</text>\n";
  legend += 60;
  if (withCost) {
    out << "<rect class=\"cost\" x=\"" << legend << "\" y=\"4\" width=\"10\" height=\"10\"/><text x=\"" << legend + 14
        << "\" y=\"13\">cost</text>\n";
    legend += 60;
  }
  if (anyEmpty) {
    out << "<rect class=\"no-calls\" x=\"" << legend << "\" y=\"4\" width=\"10\" height=\"10\"/><text x=\""
        << legend + 14 << "\" y=\"13\">no calls</text>\n";
  }
  out << "</svg>\n";
  if (chart.left > 0) {
    out << "<p class=\"hint\" id=\"chart-cut\">The last " << Thousands(count) << " days of the period; the "
        << Thousands(chart.left) << " before them are in the table.</p>\n";
  }
}

// The costliest extensions and numbers, as two numbered lists; nothing when there are none.
void WriteTop(const ReportView& report, std::ostream& out) {
  if (report.topExtensions.empty() && report.topNumbers.empty()) return;
  const bool withCost = report.tariff.pricePerPulse.has_value();
  const auto list = [&](const char* id, const char* what, const std::vector<PricedGroup>& top, bool extensions) {
    out << "<div><h2>The " << top.size() << ' ' << what << (withCost ? " that cost the most" : " with the most pulses")
        << "</h2>\n<ol class=\"top\" id=\"" << id << "\">\n";
    for (const PricedGroup& priced : top) {
      const store::CallGroup& g = priced.group;
      out << "<li><span class=\"top-key\">" << Shown(g.key) << "</span><span class=\"top-about\">";
      if (extensions) {
        out << Shown(g.name.empty() ? g.site : g.name + ", " + g.site);
      } else {
        out << g.calls << (g.calls == 1 ? " call" : " calls");
      }
      out << "</span><span class=\"top-value\">"
          << (withCost ? Cost(priced.cents, report.tariff) : std::to_string(g.pulses) + " pulses") << "</span></li>\n";
    }
    out << "</ol></div>\n";
  };
  out << "<section id=\"top\">\n";
  if (!report.topExtensions.empty()) list("top-extensions", "extensions", report.topExtensions, true);
  if (!report.topNumbers.empty()) list("top-numbers", "dialled numbers", report.topNumbers, false);
  out << "</section>\n";
}

// A cell of the table: its text shown, its value for sorting.
void Cell(std::ostream& out, const std::string& shown, const std::string& sortValue, bool numeric) {
  out << "<td" << (numeric ? " class=\"num\"" : "") << " data-sort=\"" << sortValue << "\">" << shown << "</td>";
}

std::string Row(const PricedGroup& row, bool withSite, bool withCost) {
  std::ostringstream out;
  const store::CallGroup& g = row.group;
  out << "<tr>";
  const std::string key = Shown(g.key);
  Cell(out, key, key, false);
  if (withSite) {
    const std::string site = Shown(g.site);
    const std::string name = Shown(g.name);
    Cell(out, site, site, false);
    Cell(out, name, name, false);
  }
  Cell(out, std::to_string(g.calls), std::to_string(g.calls), true);
  Cell(out, Hms(g.durationSeconds), std::to_string(g.durationSeconds), true);
  Cell(out, std::to_string(g.pulses), std::to_string(g.pulses), true);
  if (withCost) Cell(out, money::FormatCents(row.cents), std::to_string(row.cents), true);
  out << "</tr>\n";
  return out.str();
}

// The table's rows: every group in the store's order when they fit the page; else the costliest
// that fit, the costliest first. How many were left out, and their sums, in rest.
std::string Rows(const ReportView& report, bool withSite, bool withCost, PricedGroup& rest, std::size_t& restCount) {
  const auto fill = [&](const std::vector<const PricedGroup*>& order, std::string& rows) {
    std::size_t shown = 0;
    for (const PricedGroup* group : order) {
      std::string row = Row(*group, withSite, withCost);
      if (shown == kPageRows || rows.size() + row.size() > kTableBytes) return false;
      rows += row;
      ++shown;
    }
    return true;
  };
  std::vector<const PricedGroup*> order;
  order.reserve(report.groups.size());
  for (const PricedGroup& group : report.groups) order.push_back(&group);
  std::string rows;
  if (fill(order, rows)) return rows;
  std::sort(order.begin(), order.end(), [](const PricedGroup* a, const PricedGroup* b) { return CostsMore(*a, *b); });
  rows.clear();
  fill(order, rows);
  const std::size_t shown = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
  restCount = order.size() - shown;
  for (std::size_t i = shown; i < order.size(); ++i) {
    rest.group.calls += order[i]->group.calls;
    rest.group.durationSeconds += order[i]->group.durationSeconds;
    rest.group.pulses += order[i]->group.pulses;
    rest.cents += order[i]->cents;
  }
  return rows;
}

// The table; whether all its groups fit the page (else the rows cut is said above it).
bool WriteTable(const ReportView& report, const Grouping& grouping, std::ostream& out) {
  const bool withSite = report.by == store::GroupBy::kExtension;
  const bool withCost = report.tariff.pricePerPulse.has_value();
  PricedGroup rest;
  std::size_t restCount = 0;
  const std::string rows = Rows(report, withSite, withCost, rest, restCount);
  if (restCount > 0) {
    out << "<p id=\"rows-cut\">The " << Thousands(static_cast<std::int64_t>(report.groups.size() - restCount)) << ' '
        << grouping.plural << (withCost ? " that cost the most" : " with the most pulses") << " of "
        << Thousands(static_cast<std::int64_t>(report.groups.size())) << "; the other "
        << Thousands(static_cast<std::int64_t>(restCount))
        << " are added up in one row above the total. The CSV and the workbook hold every row.</p>\n";
  }
  out << "<table id=\"groups\">\n<thead><tr><th data-type=\"text\">" << grouping.header << "</th>";
  if (withSite) out << "<th data-type=\"text\">Site</th><th data-type=\"text\">Name</th>";
  out << "<th class=\"num\" data-type=\"num\">Calls</th><th class=\"num\" data-type=\"num\">Duration</th>"
      << "<th class=\"num\" data-type=\"num\">Pulses</th>";
  if (withCost) out << "<th class=\"num\" data-type=\"num\">Cost (" << EscapeHtml(report.tariff.currency) << ")</th>";
  out << "</tr></thead>\n<tbody>\n" << rows << "</tbody>\n<tfoot>";
  const auto sums = [&](const char* id, const std::string& label, const PricedGroup& priced) {
    const store::CallGroup& t = priced.group;
    out << "<tr id=\"" << id << "\"><th" << (withSite ? " colspan=\"3\"" : "") << ">" << label
        << "</th><td class=\"num\">" << t.calls << "</td><td class=\"num\">" << Hms(t.durationSeconds)
        << "</td><td class=\"num\">" << t.pulses << "</td>";
    if (withCost) out << "<td class=\"num\">" << money::FormatCents(priced.cents) << "</td>";
    out << "</tr>";
  };
  if (restCount > 0) {
    sums("rest-row", "The other " + Thousands(static_cast<std::int64_t>(restCount)) + " " + grouping.plural, rest);
  }
  if (report.withTotal) sums("total-row", "Total", report.total);
  for (const PricedGroup& left : report.leftOut) {
    const store::CallGroup& l = left.group;
    out << "\n<tr class=\"left-out\"><th" << (withSite ? " colspan=\"3\"" : "") << ">Left out: " << EscapeHtml(l.key)
        << "</th><td class=\"num\">" << l.calls << "</td><td class=\"num\">" << Hms(l.durationSeconds)
        << "</td><td class=\"num\">" << l.pulses << "</td>";
    if (withCost) {
      out << "<td class=\"num\">" << (report.leftOutCosted ? money::FormatCents(left.cents) : std::string()) << "</td>";
    }
    out << "</tr>";
  }
  out << "</tfoot>\n</table>\n";
  out << "<p class=\"hint\">Click a column's header to sort by it; click again for the other way.</p>\n";
  return restCount == 0;
}

// By extension, when an extension has a department: each department's extensions under its name,
// then their subtotal (the sum of their rounded costs, as the total is); the extensions in none
// last, under kNoDepartment; --top's other row after them all. A table of its own, so that sorting
// the groups leaves it as it is. withRows false (the groups did not all fit the page): the
// departments' subtotals alone, so the page stays as small.
void WriteDepartments(const ReportView& report, bool withRows, std::ostream& out) {
  if (report.by != store::GroupBy::kExtension) return;
  std::vector<const PricedGroup*> rows;
  const PricedGroup* other = nullptr;
  for (const PricedGroup& row : report.groups) rows.push_back(&row);
  if (report.lastIsOther && !rows.empty()) {
    other = rows.back();
    rows.pop_back();
  }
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
  const auto line = [&](const store::CallGroup& g, std::int64_t cents) {
    out << "<tr><td>" << Shown(g.key) << "</td><td>" << Shown(g.site) << "</td><td>" << Shown(g.name) << "</td>";
    numbers(g, cents);
    out << "</tr>\n";
  };
  out << "<h2>Per department</h2>\n<table id=\"departments\">\n<thead><tr><th>Extension</th><th>Site</th>"
      << "<th>Name</th><th class=\"num\">Calls</th><th class=\"num\">Duration</th><th class=\"num\">Pulses</th>";
  if (withCost) out << "<th class=\"num\">Cost (" << EscapeHtml(report.tariff.currency) << ")</th>";
  out << "</tr></thead>\n";
  const int columns = withCost ? 7 : 6;
  for (std::size_t first = 0; first < rows.size();) {
    const std::string& department = rows[first]->group.department;
    const std::string shown = Shown(department.empty() ? std::string(kNoDepartment) : department);
    out << "<tbody>\n";
    if (withRows) out << "<tr class=\"department\"><th colspan=\"" << columns << "\">" << shown << "</th></tr>\n";
    PricedGroup subtotal;
    std::size_t next = first;
    for (; next < rows.size() && rows[next]->group.department == department; ++next) {
      const store::CallGroup& g = rows[next]->group;
      if (withRows) line(g, rows[next]->cents);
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
  if (other != nullptr) {
    out << "<tbody>\n";
    line(other->group, other->cents);
    out << "</tbody>\n";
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

void WriteHtmlReport(const ReportView& report, std::ostream& out) {
  const Grouping& grouping = *std::find_if(std::begin(kGroupings), std::end(kGroupings),
                                           [&](const Grouping& g) { return g.by == report.by; });
  const bool withCost = report.tariff.pricePerPulse.has_value();
  const store::CallGroup& t = report.total.group;
  std::string sites;
  for (std::size_t i = 0; i < report.sites.size() && i < kShownSites; ++i) {
    sites += (i == 0 ? "" : ", ") + Shown(report.sites[i]);
  }
  if (report.sites.size() > kShownSites)
    sites += " and " + Thousands(static_cast<std::int64_t>(report.sites.size() - kShownSites)) + " more";
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << ContentSecurityPolicy() << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Calls by " << grouping.title << ", " << EscapeHtml(report.period) << "</title>\n"
      << "<style>" << kStyle << "</style>\n</head>\n<body>\n"
      << "<header>\n<h1>Calls by " << grouping.title << "</h1>\n"
      << "<p id=\"period\">" << EscapeHtml(report.period) << "</p>\n"
      << "<p id=\"sites\">" << (report.sites.size() == 1 ? "Site: " : "Sites: ")
      << (report.sites.empty() ? std::string("none") : sites) << "</p>\n"
      << "<p id=\"made\">Made " << EscapeHtml(report.made) << "</p>\n</header>\n"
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
  out << "</dl>\n";
  WriteTop(report, out);
  out << "<h2>Calls" << (withCost ? " and cost" : "") << " per day</h2>\n";
  WriteChart(report, out);
  out << "<h2>Per " << grouping.title << "</h2>\n";
  const bool allRows = WriteTable(report, grouping, out);
  WriteDepartments(report, allRows, out);
  out << "<script>" << kSortScript << "</script>\n</body>\n</html>\n";
}

app::Outcome WriteHtmlReportFile(const ReportView& report, const std::string& path) {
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
