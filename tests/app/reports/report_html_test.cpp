// The HTML page of centrala report: texts from the database escaped wherever they land, nothing
// fetched from outside the page, its policy ahead of everything it governs, and an unwritable file
// refused with 73.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <sstream>

#include "reports/report_html.h"

namespace {

TEST(EscapeHtml, TurnsEveryMarkupCharacterIntoAReference) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "0915551234", "0915551234"},
      {"script", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"ampersand first", "&lt;", "&amp;lt;"},
      {"double quote", "a\"b", "a&quot;b"},
      {"attribute break", "\" onmouseover=\"alert(1)", "&quot; onmouseover=&quot;alert(1)"},
      {"controls", std::string("0\x01" "9\x7F", 4), "0&#x1;9&#x7F;"},
      {"nul", std::string("1\0" "2", 3), "1&#x0;2"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"utf-8 stays", "Ured \u010cakovec", "Ured \u010cakovec"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::EscapeHtml(c.text), c.escaped) << c.name;
}

store::CallGroup Group(std::string key, std::string site, std::string name, std::int64_t calls) {
  store::CallGroup group;
  group.key = std::move(key);
  group.site = std::move(site);
  group.name = std::move(name);
  group.calls = calls;
  group.durationSeconds = 60 * calls;
  group.pulses = 2 * calls;
  return group;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Page(store::GroupBy by, const std::vector<store::CallGroup>& groups) {
  reports::ReportView report;
  report.period = "from 2026-03-01 00:00:00, extension <b>'";
  report.by = by;
  report.tariff.pricePerPulse = 1000;
  for (const auto& g : groups) report.groups.push_back({g, g.pulses * 10});
  report.total = {Group("", "", "", 3), 60};
  report.days.push_back({Group("2026-03-01\"><script>x()</script>", "", "", 3), 60});
  std::ostringstream out;
  reports::WriteHtmlReport(report, out);
  return out.str();
}

TEST(HtmlReport, EscapesStoredNamesAndNumbersSoTheyCannotAddMarkup) {
  const std::string hostile = "<script>alert(\"x\")</script>";
  const std::string quoted = "O'Brien \"&\" <img src=x onerror=alert(1)>";
  const std::string byExtension =
      Page(store::GroupBy::kExtension, {Group("20<1", "zag'reb", hostile, 1), Group("202", "zagreb", quoted, 2)});
  EXPECT_EQ(Count(byExtension, "<script"), 1u) << "only the page's own script";
  EXPECT_EQ(Count(byExtension, "<img"), 0u);
  EXPECT_EQ(Count(byExtension, "<b>"), 0u) << "the period is escaped too";
  EXPECT_NE(byExtension.find("<td data-sort=\"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;\">"
                             "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</td>"),
            std::string::npos);
  EXPECT_NE(byExtension.find("O&#39;Brien &quot;&amp;&quot; &lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(byExtension.find(">20&lt;1</td>"), std::string::npos);
  EXPECT_NE(byExtension.find(">zag&#39;reb</td>"), std::string::npos);
  EXPECT_NE(byExtension.find("data-day=\"2026-03-01&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos)
      << "a day's key in the chart's attributes";

  const std::string byNumber = Page(store::GroupBy::kNumber, {Group("09\"1'\\<\x01", "", "", 3)});
  EXPECT_EQ(Count(byNumber, "<script"), 1u);
  EXPECT_NE(byNumber.find("<td data-sort=\"09&quot;1&#39;\\&lt;&#x1;\">09&quot;1&#39;\\&lt;&#x1;</td>"),
            std::string::npos);
}

// By extension, each department's extensions come under its name with their subtotal, the
// extensions in none last under a label no department can have; names escaped as everywhere.
TEST(HtmlReport, PutsEachDepartmentsExtensionsUnderItWithTheirSubtotal) {
  std::vector<store::CallGroup> groups = {Group("201", "zagreb", "Reception", 1), Group("202", "zagreb", "Desk", 2),
                                          Group("203", "split", "Boss", 3), Group("204", "zagreb", "", 4)};
  groups[0].department = "<b>Sales</b>";
  groups[1].department = "Ops";
  groups[2].department = "<b>Sales</b>";
  const std::string page = Page(store::GroupBy::kExtension, groups);
  const std::size_t table = page.find("<table id=\"departments\">");
  ASSERT_NE(table, std::string::npos);
  const std::string departments = page.substr(table, page.find("</table>", table) - table);
  // Costs: Page gives each group 10 cents per pulse, 2 pulses per call.
  const char* expected[] = {
      "<tr class=\"department\"><th colspan=\"7\">&lt;b&gt;Sales&lt;/b&gt;</th></tr>",
      "<tr><td>201</td><td>zagreb</td><td>Reception</td><td class=\"num\">1</td><td class=\"num\">0:01:00</td>"
      "<td class=\"num\">2</td><td class=\"num\">0.20</td></tr>",
      "<tr><td>203</td><td>split</td><td>Boss</td>",
      "<tr class=\"subtotal\"><th colspan=\"3\">Subtotal &lt;b&gt;Sales&lt;/b&gt;</th><td class=\"num\">4</td>"
      "<td class=\"num\">0:04:00</td><td class=\"num\">8</td><td class=\"num\">0.80</td></tr>",
      "<tr class=\"department\"><th colspan=\"7\">Ops</th></tr>",
      "<tr class=\"subtotal\"><th colspan=\"3\">Subtotal Ops</th><td class=\"num\">2</td>",
      "<tr class=\"department\"><th colspan=\"7\">(no department)</th></tr>",
      "<tr><td>204</td><td>zagreb</td><td></td>",
      "<tr class=\"subtotal\"><th colspan=\"3\">Subtotal (no department)</th><td class=\"num\">4</td>",
  };
  std::size_t at = 0;
  for (const char* part : expected) {
    const std::size_t found = departments.find(part, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << part << "\nin:\n" << departments;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(Count(page, "<b>"), 0u);
  EXPECT_EQ(Page(store::GroupBy::kExtension, {Group("201", "zagreb", "Reception", 1)}).find("id=\"departments\""),
            std::string::npos)
      << "no departments, no such table";
  EXPECT_EQ(Page(store::GroupBy::kSite, {Group("zagreb", "", "", 1)}).find("id=\"departments\""), std::string::npos);
}

TEST(HtmlReport, NeedsNothingFromOutsideThePage) {
  const std::string page = Page(store::GroupBy::kDay, {Group("2026-03-01", "", "", 3)});
  for (const char* outside : {"src=", "href=", "@import", "url(", "<link", "https:"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  // The one address in the page names SVG's namespace; nothing is fetched from it.
  EXPECT_EQ(Count(page, "http:"), 1u);
  EXPECT_EQ(Count(page, "xmlns=\"http://www.w3.org/2000/svg\""), 1u);
  EXPECT_NE(page.find("@page { size: A4;"), std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);
}

TEST(HtmlReport, StatesItsPolicyBeforeAnyStyleOrScriptAndAllowsOnlyItsOwnScriptByItsHash) {
  const std::string page = Page(store::GroupBy::kExtension, {Group("201", "zagreb", "Reception", 1)});
  const std::regex policy(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'sha256-[A-Za-z0-9+/]{43}='; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, policy)) << page.substr(0, 400);
  const auto at = static_cast<std::size_t>(found.position(0));
  EXPECT_EQ(page.rfind("<meta charset=\"utf-8\">\n", at), at - 23) << "right after the character set";
  EXPECT_LT(at, page.find("<style>"));
  EXPECT_LT(at, page.find("<script>"));
  EXPECT_EQ(Count(page, "Content-Security-Policy"), 1u);
  EXPECT_NE(found.str().find(reports::ContentSecurityPolicy()), std::string::npos);
}

reports::PricedGroup Priced(store::CallGroup group, std::int64_t cents) { return {std::move(group), cents}; }

std::vector<std::string> Attributes(const std::string& page, const std::string& tag, const std::string& name) {
  std::vector<std::string> values;
  const std::regex pattern(tag + "[^>]* " + name + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), pattern); it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1].str());
  }
  return values;
}

TEST(HtmlReport, OpensWithThePeriodTheSitesTheTimeAndTheCostliestBeforeTheChartAndTheTable) {
  reports::ReportView report;
  report.period = "from 2026-03-01 00:00:00 to 2026-03-31 23:59:59";
  report.sites = {"split", "zagreb"};
  report.made = "2026-04-01 08:15";
  report.tariff.pricePerPulse = 1000;
  report.groups = {Priced(Group("201", "zagreb", "Reception", 1), 20)};
  report.total = report.groups[0];
  report.days = {Priced(Group("2026-03-05", "", "", 1), 20)};
  report.topExtensions = {Priced(Group("201", "zagreb", "Reception", 1), 20)};
  report.topNumbers = {Priced(Group("0915551234", "", "", 1), 20)};
  std::ostringstream out;
  reports::WriteHtmlReport(report, out);
  const std::string page = out.str();
  std::size_t at = 0;
  for (const char* part : {"<h1>Calls by extension</h1>", "<p id=\"period\">from 2026-03-01 00:00:00 to 2026-03-31",
                           "<p id=\"sites\">Sites: split, zagreb</p>", "<p id=\"made\">Made 2026-04-01 08:15</p>",
                           "<dl id=\"totals\">", "The 1 extensions that cost the most", "<ol class=\"top\" id=\"top-extensions\">",
                           "<span class=\"top-key\">201</span><span class=\"top-about\">Reception, zagreb</span>"
                           "<span class=\"top-value\">0.20 EUR</span>",
                           "<ol class=\"top\" id=\"top-numbers\">", "<svg class=\"chart\"", "<table id=\"groups\">"}) {
    const std::size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after byte " << at;
    at = found;
  }
}

TEST(HtmlReport, ChartsEveryDayOfThePeriodWithTheDaysWithoutCallsAsZerosAndLabelsThatDoNotMeet) {
  struct Case {
    const char* name;
    std::string first, last;
    std::vector<std::string> withCalls;
    std::size_t days;        // charted
    std::string firstShown;  // the first day charted
  };
  const Case cases[] = {
      {"a week with a gap", "2026-03-01", "2026-03-07", {"2026-03-02", "2026-03-05"}, 7, "2026-03-01"},
      {"one day", "2026-03-05", "2026-03-05", {"2026-03-05"}, 1, "2026-03-05"},
      {"across February of a leap year", "2028-02-27", "2028-03-02", {"2028-02-29"}, 5, "2028-02-27"},
      {"a year", "2026-01-01", "2026-12-31", {"2026-06-30"}, 365, "2026-01-01"},
      {"across a year's end", "2025-12-30", "2026-01-02", {"2026-01-01"}, 4, "2025-12-30"},
      {"ten years: the last 1100 days", "2016-01-01", "2025-12-31", {"2025-12-31"}, 1100, "2022-12-28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports::ReportView report;
    report.by = store::GroupBy::kDay;
    report.tariff.pricePerPulse = 1000;
    report.firstDay = c.first;
    report.lastDay = c.last;
    for (const std::string& day : c.withCalls) report.days.push_back(Priced(Group(day, "", "", 7), 140));
    report.groups = report.days;
    std::ostringstream out;
    reports::WriteHtmlReport(report, out);
    const std::string page = out.str();
    const auto days = Attributes(page, "<rect class=\"bar calls\"", "data-day");
    ASSERT_EQ(days.size(), c.days);
    EXPECT_EQ(days.front(), c.firstShown);
    EXPECT_EQ(days.back(), c.last);
    EXPECT_EQ(Attributes(page, "<rect class=\"no-calls\"", "data-day").size(), c.days - c.withCalls.size());
    const auto values = Attributes(page, "<rect class=\"bar calls\"", "data-value");
    for (std::size_t i = 0; i < days.size(); ++i) {
      const bool called = std::find(c.withCalls.begin(), c.withCalls.end(), days[i]) != c.withCalls.end();
      EXPECT_EQ(values[i], called ? "7" : "0") << days[i];
    }
    // The days' labels at least a label's width apart, the first and the last inside the chart.
    const double width = std::stod(Attributes(page, "<svg class=\"chart\"", "width").at(0));
    const auto labels = Attributes(page, "<text class=\"day\"", "x");
    ASSERT_FALSE(labels.empty());
    EXPECT_GE(std::stod(labels.front()), 33.0);
    EXPECT_LE(std::stod(labels.back()), width - 33.0);
    for (std::size_t i = 1; i < labels.size(); ++i) EXPECT_GE(std::stod(labels[i]) - std::stod(labels[i - 1]), 60.0);
    EXPECT_EQ(Attributes(page, "<svg class=\"chart\"", "data-calls-top").at(0), "8") << "1, 2, 5 steps over 7";
    EXPECT_EQ(Attributes(page, "<svg class=\"chart\"", "data-cost-top").at(0), "2.00") << "four lines of 0.50 over 1.40, as the calls have";
    EXPECT_LT(page.size(), 2u << 20);
  }
}

// A year of a busy site by number: far more groups than a page shows.
TEST(HtmlReport, ShowsTheCostliestGroupsAndTheRestInOneRowSoAPageStaysUnderTwoMegabytes) {
  reports::ReportView report;
  report.by = store::GroupBy::kExtension;
  report.tariff.pricePerPulse = 1000;
  report.made = "2026-04-01 08:15";
  const std::string hostileName(300, '"');  // six bytes each once escaped; cut to 200 on the page
  std::int64_t calls = 0;
  std::int64_t cents = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t pulses = (i * 7919) % 1000;
    report.groups.push_back(Priced(Group(std::to_string(100000 + i), "zagreb", hostileName, 1), pulses * 10));
    report.groups.back().group.pulses = pulses;
    calls += 1;
    cents += pulses * 10;
  }
  report.total = Priced(Group("", "", "", calls), cents);
  report.days = {Priced(Group("2026-03-05", "", "", calls), cents)};
  std::ostringstream out;
  reports::WriteHtmlReport(report, out);
  const std::string page = out.str();
  EXPECT_LT(page.size(), 2u << 20);
  EXPECT_EQ(page.find(std::string(201, '"')), std::string::npos);
  EXPECT_EQ(Count(page, std::string(200, '"')), 0u) << "every quote escaped";
  const auto body = page.substr(page.find("<tbody>"), page.find("</tbody>") - page.find("<tbody>"));
  const std::size_t shown = Count(body, "<tr>");
  ASSERT_GT(shown, 100u);
  ASSERT_LE(shown, 2000u);
  // The shown rows are the costliest, the costliest first; the rest adds up to the total with them.
  const auto sorts = Attributes(body, "<td class=\"num\" data-sort=\"[0-9]+\">[0-9]+</td><td class=\"num\" data-sort=\"[0-9]+\">"
                                      "[^<]+</td><td class=\"num\"", "data-sort");
  std::int64_t shownCents = 0;
  std::int64_t previous = std::numeric_limits<std::int64_t>::max();
  const std::regex cost("data-sort=\"([0-9]+)\">[0-9]+\\.[0-9]{2}</td></tr>");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), cost); it != std::sregex_iterator(); ++it) {
    const std::int64_t c = std::stoll((*it)[1].str());
    EXPECT_LE(c, previous);
    previous = c;
    shownCents += c;
  }
  std::vector<std::int64_t> everyCost;
  for (const auto& g : report.groups) everyCost.push_back(g.cents);
  std::sort(everyCost.rbegin(), everyCost.rend());
  EXPECT_EQ(previous, everyCost[shown - 1]) << "none left out costs more than the last shown";
  const std::size_t rest = page.find("<tr id=\"rest-row\">");
  ASSERT_NE(rest, std::string::npos);
  const std::string restRow = page.substr(rest, page.find("</tr>", rest) - rest);
  EXPECT_NE(restRow.find("The other " + std::to_string(200000 - shown).insert(std::to_string(200000 - shown).size() - 3, ",") +
                         " extensions"),
            std::string::npos)
      << restRow;
  const std::int64_t restCents = cents - shownCents;
  EXPECT_NE(restRow.find(">" + std::to_string(restCents / 100) + "." + std::to_string(100 + restCents % 100).substr(1) +
                         "</td>"),
            std::string::npos)
      << restRow << " holds the rest's cost";
  EXPECT_NE(page.find("<p id=\"rows-cut\">"), std::string::npos);
}

TEST(HtmlReport, RefusesAFileThatCannotBeCreatedWith73) {
  reports::ReportView report;
  const app::Outcome failed = reports::WriteHtmlReportFile(report, "/nonexistent-directory/report.html");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 73);
  EXPECT_NE(failed->message.find("cannot create /nonexistent-directory/report.html"), std::string::npos)
      << failed->message;
}

TEST(HtmlReport, RefusesAFileThatCannotBeWrittenWith74) {
  reports::ReportView report;
  const app::Outcome failed = reports::WriteHtmlReportFile(report, "/dev/full");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 74);
  EXPECT_NE(failed->message.find("cannot write /dev/full"), std::string::npos) << failed->message;
}

}  // namespace
