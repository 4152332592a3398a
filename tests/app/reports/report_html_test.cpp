// The HTML page of centrala report: texts from the database escaped wherever they land, nothing
// fetched from outside the page, its policy ahead of everything it governs, and an unwritable file
// refused with 73.
#include <gtest/gtest.h>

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
  reports::HtmlReport report;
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

TEST(HtmlReport, RefusesAFileThatCannotBeCreatedWith73) {
  reports::HtmlReport report;
  const app::Outcome failed = reports::WriteHtmlReportFile(report, "/nonexistent-directory/report.html");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 73);
  EXPECT_NE(failed->message.find("cannot create /nonexistent-directory/report.html"), std::string::npos)
      << failed->message;
}

TEST(HtmlReport, RefusesAFileThatCannotBeWrittenWith74) {
  reports::HtmlReport report;
  const app::Outcome failed = reports::WriteHtmlReportFile(report, "/dev/full");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 74);
  EXPECT_NE(failed->message.find("cannot write /dev/full"), std::string::npos) << failed->message;
}

}  // namespace
