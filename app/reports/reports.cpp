// calls, report, requests, request add and extension: the database read and fed, one writer per format.
#include "reports/reports.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <set>
#include <thread>

#include "base/escaped_text.h"
#include "base/failure.h"
#include "base/path_check.h"
#include "reports/money.h"
#include "reports/report_html.h"
#include "reports/report_input.h"
#include "store/store.h"
#include "store/store_request_form.h"

namespace reports {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Reading commands never create a database file: a mistyped path is an error, not an empty report.
// site: the one the subcommand was given (empty: every site), the session's on a server.
app::Result<std::unique_ptr<store::Database>> OpenExisting(const std::string& target, const std::string& site) {
  return store::Database::OpenExisting(target, kBusyTimeoutMs, site);
}

app::Failure DatabaseError(const app::Failure& failed) { return app::Failure::Io("database: " + failed.message); }

// A report's key: its name in the CSV and JSON, its header in the table.
struct KeyName {
  store::GroupBy by;
  const char* field;
  const char* header;
};
constexpr KeyName kKeyNames[] = {{store::GroupBy::kExtension, "extension", "EXTENSION"},
                                 {store::GroupBy::kDay, "day", "DAY"},
                                 {store::GroupBy::kMonth, "month", "MONTH"},
                                 {store::GroupBy::kNumber, "number", "NUMBER"},
                                 {store::GroupBy::kSite, "site", "SITE"},
                                 {store::GroupBy::kDepartment, "department", "DEPARTMENT"}};

// The filter as the page's heading reads it: "all calls", or its ends and choices.
std::string Period(const store::CallFilter& filter) {
  std::string period;
  if (!filter.from.empty()) period = "from " + filter.from;
  if (!filter.to.empty()) period += (period.empty() ? "to " : " to ") + filter.to;
  if (period.empty()) period = "all calls";
  if (!filter.site.empty()) period += ", site " + filter.site;
  if (!filter.extension.empty()) period += ", extension " + filter.extension;
  if (!filter.numberPrefix.empty()) period += ", numbers beginning " + filter.numberPrefix;
  return period;
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvText(const std::string& text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) {
    return CsvField(text);
  }
  std::string quoted = "\"'";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

app::Result<store::CallFilter> MakeCallFilter(const std::string& site, const std::string& from, const std::string& to,
                                              const std::string& extension, const std::string& number,
                                              std::optional<std::int64_t> limit, std::string* refusedOption) {
  const auto refuse = [&](const char* option, std::string message) {
    if (refusedOption != nullptr) *refusedOption = option;
    return app::Failure::Usage(std::move(message));
  };
  store::CallFilter filter;
  filter.site = site;
  const char* kTimeForms = " is not a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM[:SS] that exists";
  if (!from.empty()) {
    auto parsed = ParseReportTime(from, End::kFrom);
    if (!parsed) return refuse("--from", "--from: \"" + from + "\"" + kTimeForms);
    filter.from = *parsed;
  }
  if (!to.empty()) {
    auto parsed = ParseReportTime(to, End::kTo);
    if (!parsed) return refuse("--to", "--to: \"" + to + "\"" + kTimeForms);
    filter.to = *parsed;
  }
  if (!filter.from.empty() && !filter.to.empty() && filter.from > filter.to) {
    return refuse("--from", "--from " + from + " is after --to " + to);
  }
  // Both reach the page's heading and the messages.
  if (std::string problem = UnshowableText(extension); !problem.empty()) {
    return refuse("--extension", "--extension must not hold " + problem);
  }
  if (std::string problem = UnshowableText(number); !problem.empty()) {
    return refuse("--number", "--number must not hold " + problem);
  }
  if (limit && *limit < 1) return refuse("--limit", "--limit must be a number of calls, 1 or more");
  filter.extension = extension;
  filter.numberPrefix = number;
  filter.limit = limit.value_or(0);
  return filter;
}

namespace {

// The calls in the format, the format's header first when header is set. named: the table gets a
// NAME column.
void WriteCalls(const std::vector<store::ListedCall>& listed, Format format, bool named, bool header,
                std::ostream& out) {
  if (format == Format::kJson) {
    for (const auto& l : listed) {
      const store::CallRow& r = l.call;
      out << "{\"start\":" << JsonString(IsoTime(r.start)) << ",\"duration_seconds\":" << r.durationSeconds
          << ",\"extension\":" << JsonString(r.extension)
          << ",\"name\":" << (l.name.empty() ? std::string("null") : JsonString(l.name))
          << ",\"dialled_number\":" << JsonString(r.dialledNumber)
          << ",\"pulses\":" << r.pulses << ",\"received_at\":" << JsonString(IsoTime(r.receivedAt))
          << ",\"site\":" << JsonString(r.site) << "}\n";
    }
    return;
  }
  if (format == Format::kCsv) {
    if (header) out << "start,duration_seconds,extension,dialled_number,pulses,received_at\n";
    for (const auto& l : listed) {
      const store::CallRow& r = l.call;
      out << CsvField(IsoTime(r.start)) << ',' << r.durationSeconds << ',' << CsvText(r.extension) << ','
          << CsvText(r.dialledNumber) << ',' << r.pulses << ',' << CsvField(IsoTime(r.receivedAt)) << '\n';
    }
    return;
  }
  if (header) {
    out << std::left << std::setw(20) << "START" << std::setw(10) << "DURATION" << std::setw(10) << "EXTENSION"
        << std::setw(26) << "DIALLED NUMBER" << std::setw(8) << "PULSES"
        << (named ? "RECEIVED            NAME\n" : "RECEIVED\n");
  }
  for (const auto& l : listed) {
    const store::CallRow& r = l.call;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%lld:%02lld", static_cast<long long>(r.durationSeconds / 60),
                  static_cast<long long>(r.durationSeconds % 60));
    out << std::left << std::setw(20) << app::TableText(r.start) << std::setw(10) << duration << std::setw(10)
        << app::TableText(r.extension) << std::setw(26) << app::TableText(r.dialledNumber) << std::setw(8) << r.pulses;
    if (named) {
      out << std::setw(20) << app::TableText(r.receivedAt) << app::TableText(l.name) << '\n';
    } else {
      out << app::TableText(r.receivedAt) << '\n';
    }
  }
}

volatile std::sig_atomic_t gFollowEnds = 0;

void EndFollowing(int) { gFollowEnds = 1; }

}  // namespace

app::Outcome PrintCalls(const std::string& database, const store::CallFilter& filter, Format format,
                        std::ostream& out) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto found = db->FindCalls(filter);
  if (!found) return DatabaseError(found.failure());
  const std::vector<store::ListedCall>& listed = *found;
  bool named = false;
  for (const auto& l : listed) named = named || !l.name.empty();
  WriteCalls(listed, format, named, true, out);
  return std::nullopt;
}

app::Outcome FollowCalls(const std::string& database, const store::CallFilter& filter, Format format,
                         std::ostream& out) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  struct sigaction action {};
  action.sa_handler = EndFollowing;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::int64_t last = 0;
  bool header = true;
  while (gFollowEnds == 0) {
    // A store that is away for a while is asked again at the next look, like a host's.
    const auto after = db->CallsStoredAfter(filter, last);
    if (after) last = after->lastId;
    if (after && (header || !after->calls.empty())) {
      WriteCalls(after->calls, format, true, header, out);
      out.flush();
      header = false;
    }
    for (int i = 0; i < 5 && gFollowEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

namespace {

// A report as every format shows it, computed once: the groups in the store's order, each with
// its cost, and their total.
struct PricedReport {
  std::vector<PricedGroup> groups;
  PricedGroup total;
};

// What the writers show besides the rows: the key's names and which columns there are.
struct ReportColumns {
  const KeyName& key;
  bool withSite;         // by extension: the extension's site and name
  bool withCost;         // a price was given
  std::string currency;  // of the cost
  bool withDepartment;   // by extension, in the table: a department is shown (CSV and JSON: always by extension)
  bool departments;      // by department: the empty key is the extensions in none
};

// A group's key as the table and the CSV show it: the extensions in no department under a label
// that no department can have.
std::string ShownKey(const store::CallGroup& g, const ReportColumns& c) {
  return c.departments && g.key.empty() ? std::string(kNoDepartment) : g.key;
}

app::Failure CostTooLarge(std::int64_t pulses) {
  return app::Failure::Data("the cost of " + std::to_string(pulses) + " pulses is too large to count");
}

// The cost of pulses in cents, 0 without a price; nothing when it cannot be counted.
std::optional<std::int64_t> Cost(std::int64_t pulses, const money::Tariff& tariff) {
  if (!tariff.pricePerPulse) return 0;
  return money::CostInCents(pulses, *tariff.pricePerPulse);
}

app::Result<PricedReport> Price(const std::vector<store::CallGroup>& groups, const money::Tariff& tariff) {
  PricedReport report;
  for (const auto& group : groups) {
    const auto cost = Cost(group.pulses, tariff);
    if (!cost || __builtin_add_overflow(report.total.cents, *cost, &report.total.cents)) {
      return CostTooLarge(group.pulses);
    }
    report.groups.push_back({group, *cost});
    report.total.group.calls += group.calls;
    report.total.group.durationSeconds += group.durationSeconds;
    report.total.group.pulses += group.pulses;
  }
  return report;
}

// A report priced, and what its cost is in.
struct Pricing {
  PricedReport report;
  bool withCost = false;
  std::string currency;
  std::string prices;  // for the page: "0.12 per pulse", or the several prices of the tariffs in force
};

// Each group's shares at the tariff in force for them, or at fallback's price where none is; the
// parts added exactly, then rounded to cents once per group. Without a stored tariff for any call
// and without fallback's price, no cost. One currency per report: 65 when the calls' prices are
// in two.
app::Result<Pricing> PriceShares(const std::vector<store::TariffedGroup>& groups, const money::Tariff& fallback) {
  Pricing priced;
  priced.withCost = fallback.pricePerPulse.has_value();
  for (const auto& g : groups) {
    for (const auto& share : g.shares) priced.withCost = priced.withCost || share.tariff.has_value();
  }
  std::set<std::string> currencies;
  std::set<std::int64_t> prices;
  PricedReport& report = priced.report;
  for (const auto& g : groups) {
    std::int64_t units = 0;  // ten-thousandths
    for (const auto& share : g.shares) {
      if (!priced.withCost) break;
      if (!share.tariff && !fallback.pricePerPulse) {
        return app::Failure::Data(
            "report: some calls started when their site had no tariff in force; add one from before them "
            "(centrala tariff add), give the price for such calls in [tariff], or price the whole report with "
            "--price-per-pulse");
      }
      const std::int64_t price = share.tariff ? share.tariff->pricePerPulse : *fallback.pricePerPulse;
      currencies.insert(share.tariff ? share.tariff->currency : fallback.currency);
      prices.insert(price);
      const std::optional<std::int64_t> part = money::ExactCost(share.pulses, price);
      if (!part || __builtin_add_overflow(units, *part, &units)) return CostTooLarge(g.group.pulses);
    }
    const std::optional<std::int64_t> cents = money::RoundedToCents(units);
    if (!cents || __builtin_add_overflow(report.total.cents, *cents, &report.total.cents)) {
      return CostTooLarge(g.group.pulses);
    }
    report.groups.push_back({g.group, *cents});
    report.total.group.calls += g.group.calls;
    report.total.group.durationSeconds += g.group.durationSeconds;
    report.total.group.pulses += g.group.pulses;
  }
  if (currencies.size() > 1) {
    std::string named;
    for (const std::string& currency : currencies) named += (named.empty() ? "" : " and ") + currency;
    return app::Failure::Data("report: the tariffs in force for these calls are in " + named +
                              "; a report adds up one currency: report each on its own (--site, --from, --to), "
                              "or price every call alike with --price-per-pulse");
  }
  priced.currency = currencies.empty() ? fallback.currency : *currencies.begin();
  if (prices.empty() && fallback.pricePerPulse) prices.insert(*fallback.pricePerPulse);
  if (prices.size() == 1) {
    priced.prices = money::FormatPrice(*prices.begin()) + " per pulse";
  } else {
    for (const std::int64_t price : prices) {
      priced.prices += (priced.prices.empty() ? "the tariffs in force: " : ", ") + money::FormatPrice(price);
    }
    priced.prices += priced.prices.empty() ? "the tariffs in force" : " per pulse";
  }
  return priced;
}

// The groups of by, priced: at the typed price alone when it overrides the stored tariffs, else
// by the tariff in force at each call's start (PriceShares).
app::Result<Pricing> PriceGroups(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                                 const money::Tariff& tariff) {
  if (!tariff.overridesStored) {
    const auto tariffed = db.CallTotalsByTariff(filter, by);
    if (!tariffed) return DatabaseError(tariffed.failure());
    return PriceShares(*tariffed, tariff);
  }
  const auto groups = db.CallTotals(filter, by);
  if (!groups) return DatabaseError(groups.failure());
  auto report = Price(*groups, tariff);
  if (!report) return report.failure();
  const bool withCost = tariff.pricePerPulse.has_value();
  return Pricing{std::move(*report), withCost, tariff.currency,
                 withCost ? money::FormatPrice(*tariff.pricePerPulse) + " per pulse" : std::string()};
}

// Columns with a header line; the total's row is "TOTAL".
void WriteReportTable(const PricedReport& report, const ReportColumns& c, std::ostream& out) {
  out << std::left << std::setw(26) << c.key.header;
  if (c.withSite) out << std::setw(16) << "SITE" << std::setw(24) << "NAME";
  if (c.withDepartment) out << std::setw(24) << "DEPARTMENT";
  out << std::setw(8) << "CALLS" << std::setw(12) << "DURATION" << std::setw(10) << "PULSES"
      << (c.withCost ? "COST" : "") << '\n';
  const auto row = [&](const std::string& key, const PricedGroup& priced) {
    const store::CallGroup& g = priced.group;
    out << std::left << std::setw(26) << key;
    if (c.withSite) out << std::setw(16) << app::TableText(g.site) << std::setw(24) << app::TableText(g.name);
    if (c.withDepartment) out << std::setw(24) << app::TableText(g.department);
    out << std::setw(8) << g.calls << std::setw(12) << Hms(g.durationSeconds) << std::setw(10) << g.pulses;
    if (c.withCost) out << money::FormatCents(priced.cents) << ' ' << c.currency;
    out << '\n';
  };
  for (const PricedGroup& priced : report.groups) row(app::TableText(ShownKey(priced.group, c)), priced);
  row("TOTAL", report.total);
}

// A header row, then a row per group; the total's row has an empty key.
void WriteReportCsv(const PricedReport& report, const ReportColumns& c, std::ostream& out) {
  out << c.key.field << (c.withSite ? ",site,name,department" : "") << ",calls,duration_seconds,pulses"
      << (c.withCost ? ",cost,currency" : "") << '\n';
  const auto row = [&](const PricedGroup& priced) {
    const store::CallGroup& g = priced.group;
    // The total's key stays empty, as the extensions in no department never are.
    out << CsvText(&priced == &report.total ? g.key : ShownKey(g, c));
    if (c.withSite) out << ',' << CsvText(g.site) << ',' << CsvText(g.name) << ',' << CsvText(g.department);
    out << ',' << g.calls << ',' << g.durationSeconds << ',' << g.pulses;
    if (c.withCost) out << ',' << money::FormatCents(priced.cents) << ',' << c.currency;
    out << '\n';
  };
  for (const PricedGroup& priced : report.groups) row(priced);
  row(report.total);
}

// An object per group, then the total's ("total": true in place of the key).
void WriteReportJson(const PricedReport& report, const ReportColumns& c, std::ostream& out) {
  const auto object = [&](const PricedGroup& priced, bool total) {
    const store::CallGroup& g = priced.group;
    out << '{';
    if (total) {
      out << "\"total\":true";
    } else {
      out << '"' << c.key.field << "\":" << (c.departments && g.key.empty() ? std::string("null") : JsonString(g.key));
      if (c.withSite) {
        out << ",\"site\":" << JsonString(g.site)
            << ",\"name\":" << (g.name.empty() ? std::string("null") : JsonString(g.name))
            << ",\"department\":" << (g.department.empty() ? std::string("null") : JsonString(g.department));
      }
    }
    out << ",\"calls\":" << g.calls << ",\"duration_seconds\":" << g.durationSeconds << ",\"pulses\":" << g.pulses;
    if (c.withCost) {
      out << ",\"cost\":\"" << money::FormatCents(priced.cents) << "\",\"currency\":" << JsonString(c.currency);
    }
    out << "}\n";
  };
  for (const PricedGroup& priced : report.groups) object(priced, false);
  object(report.total, true);
}

// The page, with the chart's days asked of the store as a report by day of the same filter.
app::Outcome WriteReportPage(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                             const money::Tariff& tariff, Pricing priced, const std::string& path) {
  HtmlReport page;
  page.period = Period(filter);
  page.by = by;
  page.tariff.currency = priced.currency;
  if (priced.withCost) page.tariff.pricePerPulse = tariff.pricePerPulse.value_or(0);
  page.prices = priced.prices;
  page.groups = std::move(priced.report.groups);
  page.total = priced.report.total;
  if (by == store::GroupBy::kDepartment) {
    for (PricedGroup& row : page.groups) {
      if (row.group.key.empty()) row.group.key = kNoDepartment;
    }
  }
  auto days = PriceGroups(db, filter, store::GroupBy::kDay, tariff);
  if (!days) return days.failure();
  page.days = std::move(days->report.groups);
  return WriteHtmlReportFile(page, path);
}

}  // namespace

app::Outcome PrintReport(const std::string& database, const store::CallFilter& filter, store::GroupBy by,
                         const money::Tariff& tariff, Format format, std::ostream& out, const std::string& htmlFile) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  auto priced = PriceGroups(*db, filter, by, tariff);
  if (!priced) return priced.failure();
  if (!htmlFile.empty()) return WriteReportPage(*db, filter, by, tariff, std::move(*priced), htmlFile);
  const PricedReport* report = &priced->report;
  const KeyName& key = *std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                     [by](const KeyName& name) { return name.by == by; });
  bool departmentShown = false;
  for (const PricedGroup& row : report->groups) departmentShown = departmentShown || !row.group.department.empty();
  const ReportColumns columns{key,
                              by == store::GroupBy::kExtension,
                              priced->withCost,
                              priced->currency,
                              by == store::GroupBy::kExtension && departmentShown,
                              by == store::GroupBy::kDepartment};
  switch (format) {
    case Format::kTable:
      WriteReportTable(*report, columns, out);
      break;
    case Format::kCsv:
      WriteReportCsv(*report, columns, out);
      break;
    case Format::kJson:
      WriteReportJson(*report, columns, out);
      break;
  }
  return std::nullopt;
}

app::Outcome PrintRequests(const std::string& database, const std::string& site, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto requests = db->Requests(site);
  if (!requests) return DatabaseError(requests.failure());
  const std::vector<store::RequestRow>& rows = *requests;
  out << std::left << std::setw(6) << "ID" << std::setw(6) << "CODE" << std::setw(12) << "DIRECTORY" << std::setw(10)
      << "CATEGORY" << std::setw(10) << "STATE" << std::setw(8) << "STATUS" << std::setw(10) << "ATTEMPTS"
      << std::setw(20) << "CREATED" << "UPDATED\n";
  for (const auto& r : rows) {
    out << std::left << std::setw(6) << r.id << std::setw(6) << app::TableText(r.commandCode) << std::setw(12)
        << app::TableText(r.directoryNumber) << std::setw(10) << app::TableText(r.category) << std::setw(10)
        << app::TableText(r.state) << std::setw(8) << (r.status.empty() ? "-" : app::TableText(r.status)) << std::setw(10)
        << r.attempts << std::setw(20) << app::TableText(r.createdAt) << app::TableText(r.updatedAt) << '\n';
  }
  return std::nullopt;
}

app::Outcome SetExtensionName(const std::string& database, const std::string& site, const std::string& extension,
                              const std::string& name, const std::optional<std::string>& department,
                              std::ostream& out) {
  // Both are shown in the table, the CSV and the page; none of them may be made to read otherwise.
  if (const std::string problem = UnshowableText(extension); extension.empty() || !problem.empty()) {
    return app::Failure::Usage("extension set: the extension must be given and hold no " +
                               (problem.empty() ? std::string("control characters") : problem));
  }
  if (const std::string problem = UnshowableText(name); name.empty() || !problem.empty()) {
    return app::Failure::Usage("extension set: the name must be given and hold no " +
                               (problem.empty() ? std::string("control characters") : problem));
  }
  // The label of the extensions in no department begins with "(": no department may look like it.
  if (department && !department->empty()) {
    if (const std::string problem = UnshowableText(*department); !problem.empty() || department->front() == '(') {
      return app::Failure::Usage("extension set: --department must not " +
                                 (problem.empty() ? std::string("begin with \"(\"") : "hold " + problem));
    }
  }
  auto opened = store::Database::Open(database, store::Database::OpenMode::kCreate, kBusyTimeoutMs, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const app::Outcome failed = department ? db->SetExtensionWithDepartment(site, extension, name, *department)
                                         : db->SetExtensionName(site, extension, name);
  if (failed) return DatabaseError(*failed);
  out << "extension " << extension << " of site " << site << " is named " << name;
  if (department) out << (department->empty() ? ", in no department" : ", in department " + *department);
  out << '\n';
  return std::nullopt;
}

app::Outcome RemoveExtensionName(const std::string& database, const std::string& site, const std::string& extension,
                                 std::ostream& out) {
  // Looser than set: a name that an older host let in must still be removable.
  if (extension.empty() || HoldsControl(extension)) {
    return app::Failure::Usage("extension remove: the extension must be given and hold no control characters");
  }
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const app::Result<bool> removed = db->RemoveExtensionName(site, extension);
  if (!removed) return DatabaseError(removed.failure());
  out << "extension " << extension << " of site " << site << (*removed ? ": name removed" : " had no name") << '\n';
  return std::nullopt;
}

app::Outcome PrintExtensionNames(const std::string& database, const std::string& site, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto listedNames = db->ExtensionNames(site);
  if (!listedNames) return DatabaseError(listedNames.failure());
  const std::vector<store::ExtensionName>& names = *listedNames;
  bool departments = false;
  for (const auto& n : names) departments = departments || !n.department.empty();
  out << std::left << std::setw(12) << "EXTENSION";
  if (departments) {
    out << std::setw(24) << "NAME"
        << "DEPARTMENT\n";
  } else {
    out << "NAME\n";
  }
  for (const auto& n : names) {
    out << std::left << std::setw(12) << app::TableText(n.extension);
    if (departments) {
      out << std::setw(24) << app::TableText(n.name) << app::TableText(n.department) << '\n';
    } else {
      out << app::TableText(n.name) << '\n';
    }
  }
  return std::nullopt;
}

app::Outcome AddTariff(const std::string& database, const std::string& site, const std::string& from,
                       const std::string& price, const std::string& currency, std::ostream& out) {
  store::TariffRow tariff;
  tariff.site = site;
  const std::optional<std::string> start = ParseReportTime(from, End::kFrom);
  if (!start) {
    return app::Failure::Usage("tariff add: --from: \"" + from +
                               "\" is not a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM[:SS] that exists");
  }
  tariff.from = *start;
  const std::optional<std::int64_t> parsed = money::ParsePrice(price);
  if (!parsed) {
    return app::Failure::Usage("tariff add: --price-per-pulse: \"" + price +
                               "\" is not an amount like 0.12 (digits, then \".\" and at most 4 decimal places)");
  }
  tariff.pricePerPulse = *parsed;
  if (!money::IsCurrencyCode(currency)) {
    return app::Failure::Usage("tariff add: --currency: \"" + currency + "\" is not three capital letters, as EUR");
  }
  tariff.currency = currency;
  auto opened = store::Database::Open(database, store::Database::OpenMode::kCreate, kBusyTimeoutMs, site);
  if (!opened) return opened.failure();
  if (app::Outcome failed = (*opened)->AddTariff(tariff)) return DatabaseError(*failed);
  out << "tariff of site " << site << " from " << tariff.from << ": " << money::FormatPrice(tariff.pricePerPulse) << ' '
      << tariff.currency << " per pulse\n";
  return std::nullopt;
}

app::Outcome PrintTariffs(const std::string& database, const std::string& site, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  const auto tariffs = (*opened)->Tariffs(site);
  if (!tariffs) return DatabaseError(tariffs.failure());
  out << std::left << std::setw(16) << "SITE" << std::setw(21) << "FROM" << std::setw(14) << "PRICE"
      << "CURRENCY\n";
  for (const store::TariffRow& t : *tariffs) {
    out << std::left << std::setw(16) << app::TableText(t.site) << std::setw(21) << app::TableText(t.from)
        << std::setw(14) << money::FormatPrice(t.pricePerPulse) << app::TableText(t.currency) << '\n';
  }
  return std::nullopt;
}

std::string CheckRequest(const std::string& code, const std::string& directoryNumber, const std::string& category) {
  switch (store::MalformedField(code, directoryNumber, category)) {
    case store::RequestField::kCommandCode:
      return "--code must be 1 to 4 digits";
    case store::RequestField::kDirectoryNumber:
      return "--dir must be a directory number of 1 to 16 digits";
    case store::RequestField::kCategory:
      return "--cat must be 1 to 8 letters or digits";
    case store::RequestField::kNone:
      break;
  }
  return {};
}

app::Outcome AddRequest(const std::string& database, const std::string& site, const std::string& code,
                        const std::string& directoryNumber, const std::string& category, bool create,
                        std::ostream& out) {
  if (std::string problem = CheckRequest(code, directoryNumber, category); !problem.empty()) {
    return app::Failure::Usage(problem);
  }
  // A mistyped --db would otherwise make a database of its own that no host ever reads.
  if (!create && !store::Database::IsServer(database)) {
    if (app::Outcome absent = app::CheckPresent(database, "database", app::PathKind::kAny, "give --create to make it")) {
      return *absent;
    }
  }
  auto opened = store::Database::Open(database, store::Database::OpenMode::kCreate, kBusyTimeoutMs, site);
  if (!opened) return opened.failure();
  std::unique_ptr<store::Database>& db = *opened;
  const app::Result<std::int64_t> id = db->AddRequest(site, code, directoryNumber, category);
  if (!id) return DatabaseError(id.failure());
  out << "request " << *id << " queued: code " << code << ", directory number " << directoryNumber << ", category "
      << category << '\n';
  return std::nullopt;
}

}  // namespace reports
