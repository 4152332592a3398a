// centrala report --html end to end: calls replayed from a capture into a fresh database, the page
// written by the real program, then opened by headless Chromium from the local file. The expected
// totals are added up here from the calls the test made, not by the store's SQL. Every browser run
// is bounded and killed when it overstays; a missing browser fails the test, it does not skip it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
constexpr auto kBrowserTimeout = 60s;

// The calls the exchange prints, and what the test knows of each.
struct Call {
  const char* monthDay;   // MM-DD
  const char* start;      // the line's field: month, day, hour, minute
  const char* duration;   // minutes, seconds
  std::int64_t seconds;
  int pulses;
  const char* extension;
};
constexpr Call kCalls[] = {
    {"03-01", "03011000", "0215", 135, 3, "201"},  {"03-01", "03011130", "0100", 60, 12, "202"},
    {"03-02", "03020900", "1005", 605, 7, "201"},  {"03-03", "03031500", "0030", 30, 1, "203"},
    {"03-03", "03031600", "0412", 252, 20, "202"},
};
// A name that would add an element to the page if it reached it as markup.
const std::string kHostileName = "<script>document.body.insertAdjacentHTML('beforeend','<p id=injected>')</script> \"Ured\" & co";

struct Sums {
  std::int64_t calls = 0;
  std::int64_t seconds = 0;
  std::int64_t pulses = 0;
};

std::string HoursMinutesSeconds(std::int64_t s) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// At 0.10 a pulse every cost is a whole number of cents: pulses times ten.
std::string CostAtTenCents(std::int64_t pulses) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(pulses * 10 / 100),
                static_cast<long long>(pulses * 10 % 100));
  return text;
}

// A database of kCalls, through centrala run on a capture, and kHostileName for extension 201.
void MakeDatabase() {
  std::string capture;
  for (const Call& call : kCalls) {
    char pulses[8];
    std::snprintf(pulses, sizeof pulses, "%04d", call.pulses);
    capture += fakes::CallLine({.start = call.start,
                                .duration = call.duration,
                                .pulses = pulses,
                                .dialled = "0915551234",
                                .extension = std::string(" ") + call.extension}) +
               "\r\n";
  }
  fakes::WriteFile("capture.bin", capture);
  ASSERT_EQ(RunToEnd(kHost, {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle", "0"},
                     "host.log")
                .status,
            0)
      << fakes::ReadFile("host.log");
  ASSERT_EQ(RunToEnd(kHost, {"extension", "set", "--db", "centrala.db", "201", kHostileName}, "host.log").status, 0)
      << fakes::ReadFile("host.log");
}

// The year the host inferred for the calls of that database, from its first day; empty when the
// report could not be had.
std::string YearOfTheCalls() {
  const Finished days = RunToEnd(kHost, {"report", "--db", "centrala.db", "--by", "day", "--csv"}, "host.log");
  EXPECT_EQ(days.status, 0) << fakes::ReadFile("host.log");
  return days.status == 0 ? days.out.substr(days.out.find('\n') + 1, 4) : std::string();
}

// centrala report of that database by extension at 0.10 a pulse, the page to out.html.
Finished WriteReportPage() {
  return RunToEnd(
      kHost, {"report", "--db", "centrala.db", "--by", "extension", "--price-per-pulse", "0.10", "--html", "out.html"},
      "host.log");
}

// Headless Chromium with args after its own, within kBrowserTimeout (killed after it); its standard
// output. A missing browser or one that does not finish fails the test.
std::string RunChromium(const std::vector<std::string>& args) {
  const std::string chromium = FindOnPath("chromium");
  if (chromium.empty()) {
    ADD_FAILURE() << "chromium is not installed or not on PATH: the HTML report's test needs it "
                     "(scripts/setup.sh installs Debian's chromium package)";
    return {};
  }
  const std::string profile = (std::filesystem::current_path() / "chromium-profile").string();
  std::vector<std::string> all = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                  "--no-first-run", "--user-data-dir=" + profile};
  all.insert(all.end(), args.begin(), args.end());
  Process browser(chromium, all, "chromium.log");
  const auto started = std::chrono::steady_clock::now();
  std::string out = browser.ReadAll(kBrowserTimeout);
  const auto left = kBrowserTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started);
  const std::optional<int> status = browser.Wait(std::max<std::chrono::milliseconds>(left, 1000ms));
  if (!status) {
    ADD_FAILURE() << "chromium did not finish within 60 s and was killed; its log:\n"
                  << fakes::ReadFile("chromium.log");
  } else if (*status != 0) {
    ADD_FAILURE() << "chromium could not be started or failed (status " << *status << "); its log:\n"
                  << fakes::ReadFile("chromium.log");
  }
  return out;  // the browser, if still running, is killed and reaped here
}

std::string FileUrl(const std::string& name) { return "file://" + (std::filesystem::current_path() / name).string(); }

std::string Attribute(const std::string& tag, const std::string& name) {
  const std::regex pattern(" " + name + "=\"([^\"]*)\"");
  std::smatch found;
  return std::regex_search(tag, found, pattern) ? found[1].str() : std::string();
}

std::vector<std::string> Tags(const std::string& dom, const std::string& pattern) {
  std::vector<std::string> tags;
  const std::regex tag(pattern);
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator(); ++it) {
    tags.push_back(it->str());
  }
  return tags;
}

// The text of each cell of each row of the table's body, in the order the DOM holds them.
std::vector<std::vector<std::string>> BodyRows(const std::string& dom) {
  const auto begin = dom.find("<tbody>");
  const auto end = dom.find("</tbody>");
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string body = dom.substr(begin, end - begin);
  std::vector<std::vector<std::string>> rows;
  const std::regex row("<tr>(.*?)</tr>");
  const std::regex cell("<td[^>]*>(.*?)</td>");
  for (auto r = std::sregex_iterator(body.begin(), body.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string cells = (*r)[1].str();
    std::vector<std::string> texts;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c) {
      texts.push_back((*c)[1].str());
    }
    rows.push_back(texts);
  }
  return rows;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HtmlReportEndToEnd, ChromiumShowsTheTotalsTheTableAndTheBarsOfTheCallsMade) {
  fakes::TempDir dir;
  MakeDatabase();
  const Finished report = WriteReportPage();
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(report.out, "") << "the page goes to the file";

  Sums total;
  std::map<std::string, Sums> byExtension;
  std::map<std::string, Sums> byDay;
  for (const Call& call : kCalls) {
    for (Sums* sums : {&total, &byExtension[call.extension], &byDay[call.monthDay]}) {
      sums->calls += 1;
      sums->seconds += call.seconds;
      sums->pulses += call.pulses;
    }
  }

  const std::string dom = RunChromium({"--dump-dom", FileUrl("out.html")});
  ASSERT_TRUE(Holds(dom, "</html>")) << dom;
  EXPECT_TRUE(Holds(dom, "<p id=\"period\">all calls</p>")) << dom;
  EXPECT_TRUE(Holds(dom, "<dd id=\"total-calls\">" + std::to_string(total.calls) + "</dd>")) << dom;
  EXPECT_TRUE(Holds(dom, "<dd id=\"total-duration\">" + HoursMinutesSeconds(total.seconds) + "</dd>")) << dom;
  EXPECT_TRUE(Holds(dom, "<dd id=\"total-pulses\">" + std::to_string(total.pulses) + "</dd>")) << dom;
  EXPECT_TRUE(Holds(dom, "<dd id=\"total-cost\">" + CostAtTenCents(total.pulses) + " EUR</dd>")) << dom;

  // The stored name stays text: the browser shows it, and its script neither exists nor ran.
  EXPECT_FALSE(Holds(dom, "id=\"injected\"")) << dom;
  EXPECT_FALSE(Holds(dom, "<p id=injected")) << dom;
  EXPECT_EQ(Tags(dom, "<script").size(), 1u) << "only the page's own script";
  EXPECT_TRUE(Holds(dom, "&lt;script&gt;document.body.insertAdjacentHTML")) << dom;

  const auto rows = BodyRows(dom);
  ASSERT_EQ(rows.size(), byExtension.size()) << dom;
  auto expected = byExtension.begin();
  for (const auto& cells : rows) {
    SCOPED_TRACE(expected->first);
    ASSERT_EQ(cells.size(), 7u);  // extension, site, name, calls, duration, pulses, cost
    EXPECT_EQ(cells[0], expected->first);
    EXPECT_EQ(cells[3], std::to_string(expected->second.calls));
    EXPECT_EQ(cells[4], HoursMinutesSeconds(expected->second.seconds));
    EXPECT_EQ(cells[5], std::to_string(expected->second.pulses));
    EXPECT_EQ(cells[6], CostAtTenCents(expected->second.pulses));
    ++expected;
  }

  // One bar of calls and one of cost per day, each as tall as its value against the top of its axis:
  // a round number of calls, and of cost, at or above the day with the most, on the top line.
  const auto chart = Tags(dom, "<svg class=\"chart\"[^>]*>");
  ASSERT_EQ(chart.size(), 1u) << dom;
  const auto callBars = Tags(dom, "<rect class=\"bar calls\"[^>]*>");
  const auto costBars = Tags(dom, "<rect class=\"bar cost\"[^>]*>");
  ASSERT_EQ(callBars.size(), byDay.size()) << dom;
  ASSERT_EQ(costBars.size(), byDay.size()) << dom;
  std::int64_t mostCalls = 0;
  std::int64_t mostPulses = 0;
  for (const auto& [day, sums] : byDay) {
    mostCalls = std::max(mostCalls, sums.calls);
    mostPulses = std::max(mostPulses, sums.pulses);
  }
  const double callsTop = std::stod(Attribute(chart[0], "data-calls-top"));
  const double costTop = std::stod(Attribute(chart[0], "data-cost-top"));
  EXPECT_GE(callsTop, mostCalls);
  EXPECT_LT(callsTop, 3.0 * mostCalls) << "the bars are drawn at a visible size";
  EXPECT_GE(costTop * 100, mostPulses * 10.0);
  EXPECT_LT(costTop * 100, 3.0 * mostPulses * 10) << "the bars are drawn at a visible size";
  EXPECT_TRUE(Holds(dom, ">" + std::to_string(static_cast<long long>(callsTop)) + "</text>")) << "the calls' top line";
  EXPECT_TRUE(Holds(dom, ">" + Attribute(chart[0], "data-cost-top") + "</text>")) << "the cost's top line";
  double tallest = 0;
  for (const auto& bar : callBars) tallest = std::max(tallest, std::stod(Attribute(bar, "height")));
  ASSERT_GT(tallest, 50.0) << "the bars are drawn at a visible size";
  constexpr double kPlotHeight = 160;
  std::size_t i = 0;
  for (const auto& [day, sums] : byDay) {
    SCOPED_TRACE(day);
    const std::string& calls = callBars[i];
    const std::string& cost = costBars[i];
    ++i;
    EXPECT_TRUE(Attribute(calls, "data-day").ends_with("-" + day)) << calls;
    EXPECT_EQ(Attribute(calls, "data-value"), std::to_string(sums.calls));
    EXPECT_NEAR(std::stod(Attribute(calls, "height")), kPlotHeight * sums.calls / callsTop, 0.15) << calls;
    EXPECT_TRUE(Attribute(cost, "data-day").ends_with("-" + day)) << cost;
    EXPECT_EQ(Attribute(cost, "data-value"), CostAtTenCents(sums.pulses));
    EXPECT_NEAR(std::stod(Attribute(cost, "height")), kPlotHeight * sums.pulses * 10 / 100 / costTop, 0.15) << cost;
  }

  // The page's script sorts: by pulses, the most first (column 5, asked for by the address).
  const std::string sorted = RunChromium({"--dump-dom", FileUrl("out.html") + "#sort=5-desc"});
  std::vector<std::pair<std::int64_t, std::string>> byPulses;
  for (const auto& [extension, sums] : byExtension) byPulses.emplace_back(sums.pulses, extension);
  std::sort(byPulses.rbegin(), byPulses.rend());
  const auto sortedRows = BodyRows(sorted);
  ASSERT_EQ(sortedRows.size(), byPulses.size()) << sorted;
  for (std::size_t r = 0; r < sortedRows.size(); ++r) EXPECT_EQ(sortedRows[r][0], byPulses[r].second) << sorted;
  EXPECT_TRUE(Holds(sorted, "aria-sort=\"descending\">Pulses</th>")) << sorted;
}

// page with markup put in before its </body>, as a text that slipped through unescaped would be;
// withPolicy false: its Content-Security-Policy taken out too, to show that the markup runs there.
std::string Injected(std::string page, const std::string& markup, bool withPolicy) {
  page.insert(page.rfind("</body>"), markup);
  if (!withPolicy) {
    const std::regex policy("<meta http-equiv=\"Content-Security-Policy\"[^>]*>");
    page = std::regex_replace(page, policy, "");
  }
  return page;
}

TEST(HtmlReportEndToEnd, ThePagesPolicyLetsItsOwnScriptRunAndNoOtherScriptOrFetch) {
  fakes::TempDir dir;
  MakeDatabase();
  ASSERT_EQ(WriteReportPage().status, 0) << fakes::ReadFile("host.log");
  const std::string page = fakes::ReadFile("out.html");
  ASSERT_TRUE(Holds(page, "<meta http-equiv=\"Content-Security-Policy\"")) << page;
  fakes::WriteFile("other.js", "document.documentElement.setAttribute('data-ran', 'file');\n");
  fakes::WriteFile("other.css", "body { color: red; }\n");
  struct Injection {
    const char* what;
    std::string markup;
    const char* mark;     // in the DOM once the markup ran; nullptr: a load only the console tells
    const char* refusal;  // in the browser's console, beside "Content Security Policy", under the policy
  };
  const Injection injections[] = {
      {"an inline script", "<script>document.documentElement.setAttribute('data-ran','inline')</script>",
       "data-ran=\"inline\"", "inline script"},
      {"an event handler",
       "<img src=\"data:,\" onerror=\"document.documentElement.setAttribute('data-ran','handler')\">",
       "data-ran=\"handler\"", "inline event handler"},
      {"a script from a file", "<script src=\"" + FileUrl("other.js") + "\"></script>", "data-ran=\"file\"",
       "script 'file://"},
      {"a style sheet from a file", "<link rel=\"stylesheet\" href=\"" + FileUrl("other.css") + "\">", nullptr,
       "stylesheet 'file://"},
  };
  for (const Injection& injection : injections) {
    SCOPED_TRACE(injection.what);
    for (const bool withPolicy : {false, true}) {
      SCOPED_TRACE(withPolicy ? "with the policy" : "without the policy");
      fakes::WriteFile("injected.html", Injected(page, injection.markup, withPolicy));
      std::filesystem::remove("chromium.log");
      const std::string dom = RunChromium({"--enable-logging=stderr", "--v=0", "--dump-dom",
                                           FileUrl("injected.html") + "#sort=5-desc"});
      const std::string console = fakes::ReadFile("chromium.log");
      ASSERT_TRUE(Holds(dom, "</html>")) << dom;
      // The page's own script sorts under the policy as without it: the policy names its hash.
      EXPECT_TRUE(Holds(dom, "aria-sort=\"descending\">Pulses</th>")) << dom;
      if (injection.mark != nullptr) {
        EXPECT_EQ(Holds(dom, injection.mark), !withPolicy) << dom;
      }
      EXPECT_EQ(Holds(console, "Content Security Policy"), withPolicy) << console;
      if (withPolicy) {
        EXPECT_TRUE(Holds(console, injection.refusal)) << console;
      }
    }
  }
}

// The sum of the lengths of a PNG's IDAT chunks, or -1 when the file is not a PNG.
long long ImageDataSize(const std::string& png) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (png.compare(0, signature.size(), signature) != 0) return -1;
  long long size = 0;
  for (std::size_t at = signature.size(); at + 12 <= png.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned long long>(static_cast<unsigned char>(png[k])); };
    const unsigned long long length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (png.compare(at + 4, 4, "IDAT") == 0) size += static_cast<long long>(length);
    at += 12 + length;
  }
  return size;
}

TEST(HtmlReportEndToEnd, AScreenshotOfThePageHoldsFarMoreThanOneOfAnEmptyPage) {
  fakes::TempDir dir;
  MakeDatabase();
  ASSERT_EQ(WriteReportPage().status, 0) << fakes::ReadFile("host.log");
  fakes::WriteFile("empty.html", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>\n");
  const std::string here = std::filesystem::current_path().string();
  RunChromium({"--screenshot=" + here + "/empty.png", "--window-size=1000,1400", FileUrl("empty.html")});
  RunChromium({"--screenshot=" + here + "/shot.png", "--window-size=1000,1400", FileUrl("out.html")});
  const long long empty = ImageDataSize(fakes::ReadFile("empty.png"));
  const long long shot = ImageDataSize(fakes::ReadFile("shot.png"));
  ASSERT_GT(empty, 0) << "the empty page's screenshot is a PNG";
  ASSERT_GT(shot, 0) << "the report's screenshot is a PNG";
  EXPECT_GT(shot, 4 * empty) << "a page of text, a chart and a table compresses far worse than a blank one";
}

TEST(HtmlReportEndToEnd, ShowsTheChosenGroupingAndPeriod) {
  fakes::TempDir dir;
  MakeDatabase();
  // The year of the calls is the one the host inferred; the period is given with it.
  const std::string year = YearOfTheCalls();
  ASSERT_FALSE(year.empty());
  const Finished report = RunToEnd(kHost,
                                   {"report", "--db", "centrala.db", "--by", "day", "--from", year + "-03-02", "--to",
                                    year + "-03-03", "--html", "days.html"},
                                   "host.log");
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("host.log");
  const std::string dom = RunChromium({"--dump-dom", FileUrl("days.html")});
  EXPECT_TRUE(Holds(dom, "<p id=\"period\">from " + year + "-03-02 00:00:00 to " + year + "-03-03 23:59:59</p>"))
      << dom;
  EXPECT_TRUE(Holds(dom, "<th data-type=\"text\">Day</th>")) << dom;
  EXPECT_FALSE(Holds(dom, "total-cost")) << "no price, no cost";
  const auto rows = BodyRows(dom);
  ASSERT_EQ(rows.size(), 2u) << dom;
  EXPECT_EQ(rows[0][0], year + "-03-02");
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[1][0], year + "-03-03");
  EXPECT_EQ(rows[1][1], "2");
  EXPECT_EQ(Tags(dom, "<rect class=\"bar calls\"").size(), 2u) << dom;
  EXPECT_EQ(Tags(dom, "<rect class=\"bar cost\"").size(), 0u) << dom;
}

TEST(HtmlReportEndToEnd, OpensWithTheSiteTheTimeAndTheCostliestAndChartsTheDaysWithoutCallsAsZeros) {
  fakes::TempDir dir;
  MakeDatabase();
  const std::string year = YearOfTheCalls();
  ASSERT_FALSE(year.empty());
  const Finished report = RunToEnd(kHost,
                                   {"report", "--db", "centrala.db", "--by", "number", "--from", year + "-03-01", "--to",
                                    year + "-03-06", "--price-per-pulse", "0.10", "--html", "out.html"},
                                   "host.log");
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("host.log");
  const std::string dom = RunChromium({"--dump-dom", FileUrl("out.html")});
  EXPECT_TRUE(std::regex_search(dom, std::regex("<p id=\"sites\">Site: [^<]+</p>"))) << dom;
  EXPECT_TRUE(std::regex_search(dom, std::regex("<p id=\"made\">Made 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}</p>")))
      << dom;
  // Extension 202 made 32 pulses, 201 10 and 203 1; the one number all of them.
  std::vector<std::string> top;
  const std::regex item("<li><span class=\"top-key\">([^<]*)</span>");
  const std::string extensions = dom.substr(dom.find("id=\"top-extensions\""), dom.find("id=\"top-numbers\"") - dom.find("id=\"top-extensions\""));
  for (auto it = std::sregex_iterator(extensions.begin(), extensions.end(), item); it != std::sregex_iterator(); ++it) {
    top.push_back((*it)[1].str());
  }
  EXPECT_EQ(top, (std::vector<std::string>{"202", "201", "203"})) << dom;
  EXPECT_TRUE(Holds(dom, "<span class=\"top-key\">0915551234</span><span class=\"top-about\">5 calls</span>"
                         "<span class=\"top-value\">4.30 EUR</span>")) << dom;
  EXPECT_LT(dom.find("id=\"top-numbers\""), dom.find("<svg class=\"chart\""));
  EXPECT_LT(dom.find("<svg class=\"chart\""), dom.find("<table id=\"groups\">"));
  // Six days, three of them with calls, each with its bars.
  EXPECT_EQ(Tags(dom, "<rect class=\"bar calls\"").size(), 6u) << dom;
  EXPECT_EQ(Tags(dom, "<rect class=\"no-calls\" data-day=").size(), 3u) << dom;
  for (const char* day : {"-03-04", "-03-05", "-03-06"}) {
    EXPECT_TRUE(Holds(dom, "<rect class=\"bar calls\" data-day=\"" + year + day + "\" data-value=\"0\"")) << day;
  }
}

TEST(HtmlReportEndToEnd, RefusesAPageThatCannotBeCreatedWith73) {
  fakes::TempDir dir;
  MakeDatabase();
  const Finished report = RunToEnd(
      kHost, {"report", "--db", "centrala.db", "--by", "site", "--html", "no/such/directory/out.html"}, "host.log");
  EXPECT_EQ(report.status, 73);
  EXPECT_TRUE(Holds(fakes::ReadFile("host.log"), "--html: cannot create no/such/directory/out.html"))
      << fakes::ReadFile("host.log");
}

}  // namespace
