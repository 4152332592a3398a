// calls, report, requests, request add and extension: the database read and fed, one writer per format.
#include "reports/reports.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <thread>

#include "base/escaped_text.h"
#include "base/failure.h"
#include "base/path_check.h"
#include "callrecords/record_files.h"
#include "reports/money.h"
#include "reports/report_html.h"
#include "reports/report_input.h"
#include "reports/report_order.h"
#include "reports/report_view.h"
#include "reports/report_xlsx.h"
#include "store/site_choice.h"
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

// A read's site: the one given, else the database's one site, else every site (store/site_choice.h).
// Only extension list asks: the calls and requests of the database's one site are all it holds, so
// calls, report, requests and status read every site, as they always did.
app::Result<std::string> ReadSite(store::Database& db, const std::string& database, const std::string& given) {
  return store::ChooseSite(db, {given, false, false}, "database " + database);
}

// A database opened to write for a site, and the site, chosen by the rules of store/site_choice.h.
struct OpenedForSite {
  std::unique_ptr<store::Database> db;
  std::string site;
};

// A SQLite file that is not there yet has no sites: a write refused for that is refused before the
// file is made. mode kExisting refuses a missing file (66) first, as the reading commands do.
app::Result<OpenedForSite> OpenToWrite(const std::string& database, const store::SiteAsked& asked,
                                       store::Database::OpenMode mode) {
  const std::string named = "database " + database;
  OpenedForSite opened;
  const bool missing = mode == store::Database::OpenMode::kCreate && store::Database::IsMissingFile(database);
  if (missing) {
    auto site = store::ChooseSite(std::vector<store::SiteCount>{}, asked, named);
    if (!site) return site.failure();
    opened.site = *site;
  }
  auto db = mode == store::Database::OpenMode::kCreate
                ? store::Database::Open(database, mode, kBusyTimeoutMs, asked.site)
                : store::Database::OpenExisting(database, kBusyTimeoutMs, asked.site);
  if (!db) return db.failure();
  opened.db = std::move(*db);
  if (!missing) {
    auto site = store::ChooseSite(*opened.db, asked, named);
    if (!site) return site.failure();
    opened.site = *site;
  }
  return opened;
}

// What a status means, for people. "0001" and "0003" are the module's, reported through
// ReportRequestStatus; "malformed" is the host's own (FetchDue), for a request never handed out.
struct StatusWords {
  const char* status;
  const char* words;
};
constexpr StatusWords kStatusWords[] = {
    {store::kStatusUnanswered, "the exchange left it unanswered more times than the retry limit allows"},
    {store::kStatusCodeRefused, "the command code is not the category change 63"},
    {store::kStatusMalformed, "its texts break the form of a request, so it was never sent to the exchange"},
};

bool Failed(const store::RequestRow& r) { return !r.status.empty() && r.status != store::kStatusOk; }

// A request's state with its status: "queued", "finished, ok", "finished, failed: 0001 (...)".
std::string StateInWords(const store::RequestRow& r) {
  std::string text = app::TableText(r.state);
  if (r.status.empty()) return text;
  if (!Failed(r)) return text + ", " + store::kStatusOk;
  text += ", failed: " + app::TableText(r.status);
  for (const StatusWords& known : kStatusWords) {
    if (r.status == known.status) return text + " (" + known.words + ")";
  }
  return text;
}

// A site in a table's cell; the empty site of the rows stored before sites is "-".
std::string SiteCell(const std::string& site) { return site.empty() ? "-" : app::TableText(site); }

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

app::Result<store::CallFilter> MakeCallFilter(const std::string& site, const PeriodText& period,
                                              const std::string& extension, const std::string& number,
                                              std::optional<std::int64_t> limit, std::string* refusedOption) {
  const auto refuse = [&](const char* option, std::string message) {
    if (refusedOption != nullptr) *refusedOption = option;
    return app::Failure::Usage(std::move(message));
  };
  store::CallFilter filter;
  filter.site = site;
  const std::string& from = period.from;
  const std::string& to = period.to;
  const bool byEnds = !from.empty() || !to.empty();
  if (!period.month.empty() && (byEnds || period.lastMonth)) {
    return refuse("--month", "--month takes the place of --from, --to and --last-month: give one of them");
  }
  if (period.lastMonth && byEnds) {
    return refuse("--last-month", "--last-month takes the place of --from and --to: give one of them");
  }
  if (!period.month.empty() || period.lastMonth) {
    std::optional<Month> month = period.lastMonth ? MonthBefore(ThisMonth()) : ParseMonth(period.month);
    if (!month) return refuse("--month", "--month: \"" + period.month + "\" is not a month YYYY-MM, as 2026-11");
    filter.from = FirstSecond(*month);
    filter.to = LastSecond(*month);
  }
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
  if (!from.empty() && !to.empty() && filter.from > filter.to) {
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

// The cost of pulses in cents, 0 without a price; nothing when it cannot be counted.
std::optional<std::int64_t> Cost(std::int64_t pulses, const money::Tariff& tariff) {
  if (!tariff.pricePerPulse) return 0;
  return money::CostInCents(pulses, *tariff.pricePerPulse);
}

// The calls in the format, the format's header first when header is set. named: the table gets a
// NAME column. With a price each call has its cost, rounded to cents on its own: after the pulses
// in the table, the last two columns of the CSV (cost, currency) and of the JSON's object. A cost
// too large to count stops it before anything is written.
app::Outcome WriteCalls(const std::vector<store::ListedCall>& listed, Format format, bool named, bool header,
                        const money::Tariff& tariff, std::ostream& out) {
  const bool withCost = tariff.pricePerPulse.has_value();
  std::vector<std::int64_t> cents;
  for (const auto& l : listed) {
    const auto cost = Cost(l.call.pulses, tariff);
    if (!cost) return CostTooLarge(l.call.pulses);
    cents.push_back(*cost);
  }
  if (format == Format::kJson) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const store::ListedCall& l = listed[i];
      const store::CallRow& r = l.call;
      out << "{\"start\":" << JsonString(IsoTime(r.start)) << ",\"duration_seconds\":" << r.durationSeconds
          << ",\"extension\":" << JsonString(r.extension)
          << ",\"name\":" << (l.name.empty() ? std::string("null") : JsonString(l.name))
          << ",\"dialled_number\":" << JsonString(r.dialledNumber)
          << ",\"pulses\":" << r.pulses << ",\"received_at\":" << JsonString(IsoTime(r.receivedAt))
          << ",\"site\":" << JsonString(r.site);
      if (withCost) {
        out << ",\"cost\":\"" << money::FormatCents(cents[i]) << "\",\"currency\":" << JsonString(tariff.currency);
      }
      out << "}\n";
    }
    return std::nullopt;
  }
  if (format == Format::kCsv) {
    if (header) {
      out << "start,duration_seconds,extension,dialled_number,pulses,received_at" << (withCost ? ",cost,currency" : "")
          << '\n';
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const store::CallRow& r = listed[i].call;
      out << CsvField(IsoTime(r.start)) << ',' << r.durationSeconds << ',' << CsvText(r.extension) << ','
          << CsvText(r.dialledNumber) << ',' << r.pulses << ',' << CsvField(IsoTime(r.receivedAt));
      if (withCost) out << ',' << money::FormatCents(cents[i]) << ',' << tariff.currency;
      out << '\n';
    }
    return std::nullopt;
  }
  if (header) {
    out << std::left << std::setw(20) << "START" << std::setw(10) << "DURATION" << std::setw(10) << "EXTENSION"
        << std::setw(26) << "DIALLED NUMBER" << std::setw(8) << "PULSES";
    if (withCost) out << std::setw(16) << "COST";
    out << (named ? "RECEIVED            NAME\n" : "RECEIVED\n");
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const store::ListedCall& l = listed[i];
    const store::CallRow& r = l.call;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%lld:%02lld", static_cast<long long>(r.durationSeconds / 60),
                  static_cast<long long>(r.durationSeconds % 60));
    out << std::left << std::setw(20) << app::TableText(r.start) << std::setw(10) << duration << std::setw(10)
        << app::TableText(r.extension) << std::setw(26) << app::TableText(r.dialledNumber) << std::setw(8) << r.pulses;
    if (withCost) out << std::setw(16) << money::FormatCents(cents[i]) + " " + tariff.currency;
    if (named) {
      out << std::setw(20) << app::TableText(r.receivedAt) << app::TableText(l.name) << '\n';
    } else {
      out << app::TableText(r.receivedAt) << '\n';
    }
  }
  return std::nullopt;
}

volatile std::sig_atomic_t gFollowEnds = 0;

void EndFollowing(int) { gFollowEnds = 1; }

}  // namespace

app::Outcome PrintCalls(const std::string& database, const store::CallFilter& filter, Format format,
                        std::ostream& out, const money::Tariff& tariff) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto found = db->FindCalls(filter);
  if (!found) return DatabaseError(found.failure());
  const std::vector<store::ListedCall>& listed = *found;
  bool named = false;
  for (const auto& l : listed) named = named || !l.name.empty();
  return WriteCalls(listed, format, named, true, tariff, out);
}

app::Outcome FollowCalls(const std::string& database, const store::CallFilter& filter, Format format,
                         std::ostream& out, const money::Tariff& tariff) {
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
      if (app::Outcome failed = WriteCalls(after->calls, format, true, header, tariff, out)) return failed;
      out.flush();
      header = false;
    }
    for (int i = 0; i < 5 && gFollowEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

namespace {

// What the writers show besides the rows: the key's names, which columns and rows there are.
struct ReportColumns {
  const KeyName& key;
  bool withSite;         // by extension: the extension's site and name
  bool withCost;         // a price was given
  std::string currency;  // of the cost
  bool withTotal;        // the total's row at the end
  bool withDepartment;   // by extension, in the table: a department is shown (CSV and JSON: always by extension)
  bool departments;      // by department: the empty key is the extensions in none
};

// A group's key as the table and the CSV show it: the extensions in no department under a label
// that no department can have.
std::string ShownKey(const store::CallGroup& g, const ReportColumns& c) {
  return c.departments && g.key.empty() ? std::string(kNoDepartment) : g.key;
}

// The calls set aside of the filter added up per file, PACKET.BAD first; a file with none has no
// row. Each call is costed on its own, as report --by setaside lists it, and a file's cost is the
// sum of its calls' cents, so both add up to the same.
app::Result<std::vector<PricedGroup>> PriceLeftOut(const std::vector<store::SetAsideCall>& calls,
                                                   const money::Tariff& tariff) {
  std::vector<PricedGroup> files;
  for (const char* file : {callrecords::kBadDateFile, callrecords::kErrorFile}) {
    PricedGroup priced;
    priced.group.key = file;
    for (const store::SetAsideCall& call : calls) {
      if (call.file != file) continue;
      const auto cost = Cost(call.pulses, tariff);
      if (!cost || __builtin_add_overflow(priced.cents, *cost, &priced.cents)) return CostTooLarge(call.pulses);
      ++priced.group.calls;
      priced.group.durationSeconds += call.durationSeconds;
      priced.group.pulses += call.pulses;
    }
    if (priced.group.calls > 0) files.push_back(priced);
  }
  return files;
}

// A left-out row's key in the table and the CSV. No group's key can be it: a site, a day, a month,
// an extension and a number hold no space, and no department may begin with "left out: ".
std::string LeftOutKey(const store::CallGroup& group) { return kLeftOutLabel + group.key; }

// What a report leaves out, below its total (or where the total would be): a row per file. Costed
// at the report's typed (or configured) price; a set-aside call's start has no year and may not
// exist, so no stored tariff is in force at it, and without such a price its cost is not shown.
struct LeftOutFoot {
  std::vector<PricedGroup> files;
  bool costed = false;  // the cents are at the price of the report's currency
};

// Columns with a header line; the other row is OtherLabel's, the total's "TOTAL".
void WriteReportTable(const ArrangedReport& report, const LeftOutFoot& foot, const ReportColumns& c,
                      std::ostream& out) {
  out << std::left << std::setw(26) << c.key.header;
  if (c.withSite) out << std::setw(16) << "SITE" << std::setw(24) << "NAME";
  if (c.withDepartment) out << std::setw(24) << "DEPARTMENT";
  out << std::setw(8) << "CALLS" << std::setw(12) << "DURATION" << std::setw(10) << "PULSES"
      << (c.withCost ? "COST" : "") << '\n';
  const auto row = [&](const std::string& key, const PricedGroup& priced, bool costed = true) {
    const store::CallGroup& g = priced.group;
    out << std::left << std::setw(26) << key;
    if (c.withSite) out << std::setw(16) << app::TableText(g.site) << std::setw(24) << app::TableText(g.name);
    if (c.withDepartment) out << std::setw(24) << app::TableText(g.department);
    out << std::setw(8) << g.calls << std::setw(12) << Hms(g.durationSeconds) << std::setw(10) << g.pulses;
    if (c.withCost && costed) out << money::FormatCents(priced.cents) << ' ' << c.currency;
    out << '\n';
  };
  for (const PricedGroup& priced : report.groups) row(app::TableText(ShownKey(priced.group, c)), priced);
  if (report.other) row(OtherLabel(report.otherGroups), *report.other);
  if (c.withTotal) row("TOTAL", report.total);
  for (const PricedGroup& left : foot.files) row(LeftOutKey(left.group), left, foot.costed);
}

// A header row, then a row per group; the other row's key is OtherLabel's, the total's "TOTAL".
void WriteReportCsv(const ArrangedReport& report, const LeftOutFoot& foot, const ReportColumns& c, std::ostream& out) {
  out << c.key.field << (c.withSite ? ",site,name,department" : "") << ",calls,duration_seconds,pulses"
      << (c.withCost ? ",cost,currency" : "") << '\n';
  const auto row = [&](const std::string& key, const PricedGroup& priced, bool costed = true) {
    const store::CallGroup& g = priced.group;
    out << CsvText(key);
    if (c.withSite) out << ',' << CsvText(g.site) << ',' << CsvText(g.name) << ',' << CsvText(g.department);
    out << ',' << g.calls << ',' << g.durationSeconds << ',' << g.pulses;
    if (c.withCost) out << ',' << (costed ? money::FormatCents(priced.cents) : std::string()) << ',' << c.currency;
    out << '\n';
  };
  for (const PricedGroup& priced : report.groups) row(ShownKey(priced.group, c), priced);
  if (report.other) row(OtherLabel(report.otherGroups), *report.other);
  if (c.withTotal) row("TOTAL", report.total);
  for (const PricedGroup& left : foot.files) row(LeftOutKey(left.group), left, foot.costed);
}

// An object per group, then the other row's ("other": true and "groups", its number of groups, in
// place of the key), then the total's ("total": true).
void WriteReportJson(const ArrangedReport& report, const LeftOutFoot& foot, const ReportColumns& c, std::ostream& out) {
  enum class Kind { kGroup, kOther, kTotal };
  const auto object = [&](const PricedGroup& priced, Kind kind) {
    const store::CallGroup& g = priced.group;
    out << '{';
    if (kind == Kind::kTotal) {
      out << "\"total\":true";
    } else if (kind == Kind::kOther) {
      out << "\"other\":true,\"groups\":" << report.otherGroups;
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
  for (const PricedGroup& priced : report.groups) object(priced, Kind::kGroup);
  if (report.other) object(*report.other, Kind::kOther);
  if (c.withTotal) object(report.total, Kind::kTotal);
  for (const PricedGroup& left : foot.files) {
    const store::CallGroup& g = left.group;
    out << "{\"left_out\":" << JsonString(g.key) << ",\"calls\":" << g.calls
        << ",\"duration_seconds\":" << g.durationSeconds << ",\"pulses\":" << g.pulses;
    if (c.withCost) {
      out << ",\"cost\":" << (foot.costed ? "\"" + money::FormatCents(left.cents) + "\"" : std::string("null"))
          << ",\"currency\":" << JsonString(c.currency);
    }
    out << "}\n";
  }
}

// The page and the workbook, with what they show besides the groups asked of the store by the same
// filter and priced the same way (report_view.h). They get the groups in the report's order, the
// extensions in no department under kNoDepartment, the other row last under OtherLabel.
app::Outcome WriteReportFiles(store::Database& db, const store::CallFilter& filter, store::GroupBy by,
                              const money::Tariff& tariff, PricedReport priced, ArrangedReport report, LeftOutFoot foot,
                              bool withTotal, const std::string& htmlFile, const std::string& xlsxFile) {
  priced.groups = std::move(report.groups);
  if (by == store::GroupBy::kDepartment) {
    for (PricedGroup& row : priced.groups) {
      if (row.group.key.empty()) row.group.key = kNoDepartment;
    }
  }
  if (report.other) {
    priced.groups.push_back(*report.other);
    priced.groups.back().group.key = OtherLabel(report.otherGroups);
  }
  priced.total = report.total;
  auto view = GatherReportView(db, filter, by, tariff, Period(filter), std::move(priced), !htmlFile.empty());
  if (!view) return view.failure();
  view->withTotal = withTotal;
  view->lastIsOther = report.other.has_value();
  view->leftOut = std::move(foot.files);
  view->leftOutCosted = foot.costed;
  if (!htmlFile.empty()) {
    if (app::Outcome failed = WriteHtmlReportFile(*view, htmlFile)) return failed;
  }
  if (!xlsxFile.empty()) return WriteXlsxReportFile(*view, xlsxFile);
  return std::nullopt;
}

}  // namespace

app::Outcome PrintReport(const std::string& database, const store::CallFilter& filter, store::GroupBy by,
                         const money::Tariff& tariff, Format format, std::ostream& out, const std::string& htmlFile,
                         const std::string& xlsxFile, const ReportLayout& layout) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  auto priced = PriceFromStore(*db, filter, by, tariff);
  if (!priced) return priced.failure();
  // Known only now: whether a stored tariff prices the calls when no price was given.
  if (layout.sort == SortBy::kCost && !priced->withCost) return app::Failure::Usage(kSortCostNeedsAPrice);
  ArrangedReport report = Arrange(std::move(priced->groups), priced->total, layout);
  // The foot, whether or not the total is shown: it is no part of the total, and its rows are labelled.
  const auto setAside = db->SetAsideCalls(filter);
  if (!setAside) return DatabaseError(setAside.failure());
  LeftOutFoot foot;
  foot.costed = priced->withCost && tariff.pricePerPulse.has_value() && tariff.currency == priced->currency;
  auto leftOut = PriceLeftOut(*setAside, foot.costed ? tariff : money::Tariff{});
  if (!leftOut) return leftOut.failure();
  foot.files = std::move(*leftOut);
  if (!htmlFile.empty() || !xlsxFile.empty()) {
    return WriteReportFiles(*db, filter, by, tariff, std::move(*priced), std::move(report), std::move(foot),
                            layout.withTotal, htmlFile, xlsxFile);
  }
  const KeyName& key = *std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                     [by](const KeyName& name) { return name.by == by; });
  bool departmentShown = false;
  for (const PricedGroup& row : report.groups) departmentShown = departmentShown || !row.group.department.empty();
  const ReportColumns columns{key,
                              by == store::GroupBy::kExtension,
                              priced->withCost,
                              priced->currency,
                              layout.withTotal,
                              by == store::GroupBy::kExtension && departmentShown,
                              by == store::GroupBy::kDepartment};
  switch (format) {
    case Format::kTable:
      WriteReportTable(report, foot, columns, out);
      break;
    case Format::kCsv:
      WriteReportCsv(report, foot, columns, out);
      break;
    case Format::kJson:
      WriteReportJson(report, foot, columns, out);
      break;
  }
  return std::nullopt;
}

app::Outcome PrintSetAside(const std::string& database, const store::CallFilter& filter, const money::Tariff& tariff,
                           Format format, std::ostream& out) {
  auto opened = OpenExisting(database, filter.site);
  if (!opened) return opened.failure();
  const auto calls = (*opened)->SetAsideCalls(filter);
  if (!calls) return DatabaseError(calls.failure());
  auto leftOut = PriceLeftOut(*calls, tariff);
  if (!leftOut) return leftOut.failure();
  const bool withCost = tariff.pricePerPulse.has_value();
  const auto cents = [&](const store::SetAsideCall& call) { return Cost(call.pulses, tariff).value_or(0); };
  switch (format) {
    case Format::kTable: {
      out << std::left << std::setw(20) << "SEEN" << std::setw(16) << "SITE" << std::setw(12) << "FILE" << std::setw(13)
          << "START" << std::setw(10) << "DURATION" << std::setw(8) << "PULSES" << std::setw(11) << "EXTENSION"
          << std::setw(27) << "DIALLED" << (withCost ? "COST" : "") << '\n';
      for (const store::SetAsideCall& call : *calls) {
        out << std::left << std::setw(20) << app::TableText(call.seenAt) << std::setw(16) << app::TableText(call.site)
            << std::setw(12) << app::TableText(call.file) << std::setw(13) << app::TableText(call.start)
            << std::setw(10) << Hms(call.durationSeconds) << std::setw(8) << call.pulses << std::setw(11)
            << app::TableText(call.extension) << std::setw(27) << app::TableText(call.dialledNumber);
        if (withCost) out << money::FormatCents(cents(call)) << ' ' << tariff.currency;
        out << '\n';
      }
      for (const PricedGroup& left : *leftOut) {
        const store::CallGroup& g = left.group;
        out << "TOTAL " << g.key << ": " << g.calls << " calls, " << Hms(g.durationSeconds) << ", " << g.pulses
            << " pulses";
        if (withCost) out << ", " << money::FormatCents(left.cents) << ' ' << tariff.currency;
        out << '\n';
      }
      break;
    }
    case Format::kCsv:
      out << "seen_at,site,file,start,duration_seconds,pulses,extension,dialled_number"
          << (withCost ? ",cost,currency" : "") << '\n';
      for (const store::SetAsideCall& call : *calls) {
        out << IsoTime(call.seenAt) << ',' << CsvText(call.site) << ',' << CsvText(call.file) << ','
            << CsvText(call.start) << ',' << call.durationSeconds << ',' << call.pulses << ','
            << CsvText(call.extension) << ',' << CsvText(call.dialledNumber);
        if (withCost) out << ',' << money::FormatCents(cents(call)) << ',' << tariff.currency;
        out << '\n';
      }
      break;
    case Format::kJson:
      for (const store::SetAsideCall& call : *calls) {
        out << "{\"seen_at\":" << JsonString(IsoTime(call.seenAt)) << ",\"site\":" << JsonString(call.site)
            << ",\"file\":" << JsonString(call.file) << ",\"start\":" << JsonString(call.start)
            << ",\"duration_seconds\":" << call.durationSeconds << ",\"pulses\":" << call.pulses
            << ",\"extension\":" << JsonString(call.extension)
            << ",\"dialled_number\":" << JsonString(call.dialledNumber);
        if (withCost) {
          out << ",\"cost\":\"" << money::FormatCents(cents(call)) << "\",\"currency\":" << JsonString(tariff.currency);
        }
        out << "}\n";
      }
      for (const PricedGroup& left : *leftOut) {
        const store::CallGroup& g = left.group;
        out << "{\"left_out\":" << JsonString(g.key) << ",\"calls\":" << g.calls
            << ",\"duration_seconds\":" << g.durationSeconds << ",\"pulses\":" << g.pulses;
        if (withCost) {
          out << ",\"cost\":\"" << money::FormatCents(left.cents) << "\",\"currency\":" << JsonString(tariff.currency);
        }
        out << "}\n";
      }
      break;
  }
  return std::nullopt;
}

app::Outcome PrintRequests(const std::string& database, const std::string& site, bool failedOnly, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  const auto requests = db->Requests(site);
  if (!requests) return DatabaseError(requests.failure());
  const std::vector<store::RequestRow>& rows = *requests;
  out << std::left << std::setw(6) << "ID" << std::setw(16) << "SITE" << std::setw(6) << "CODE" << std::setw(12)
      << "DIRECTORY" << std::setw(10) << "CATEGORY" << std::setw(10) << "ATTEMPTS" << std::setw(20) << "CREATED"
      << std::setw(20) << "UPDATED"
      << "STATE\n";
  for (const auto& r : rows) {
    if (failedOnly && (r.state != store::kFinished || !Failed(r))) continue;
    out << std::left << std::setw(6) << r.id << std::setw(16) << SiteCell(r.site) << std::setw(6)
        << app::TableText(r.commandCode) << std::setw(12) << app::TableText(r.directoryNumber) << std::setw(10)
        << app::TableText(r.category) << std::setw(10) << r.attempts << std::setw(20) << app::TableText(r.createdAt)
        << std::setw(20) << app::TableText(r.updatedAt) << StateInWords(r) << '\n';
  }
  return std::nullopt;
}

app::Outcome SetExtensionName(const std::string& database, const store::SiteAsked& asked, const std::string& extension,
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
  // A report's foot rows begin with kLeftOutLabel: no department may either.
  if (department && !department->empty()) {
    if (const std::string problem = UnshowableText(*department); !problem.empty() || department->front() == '(') {
      return app::Failure::Usage("extension set: --department must not " +
                                 (problem.empty() ? std::string("begin with \"(\"") : "hold " + problem));
    }
    if (department->rfind(kLeftOutLabel, 0) == 0) {
      return app::Failure::Usage(std::string("extension set: --department must not begin with \"") + kLeftOutLabel +
                                 "\"");
    }
  }
  auto opened = OpenToWrite(database, asked, store::Database::OpenMode::kCreate);
  if (!opened) return opened.failure();
  const std::string& site = opened->site;
  store::Database& db = *opened->db;
  const app::Outcome failed = department ? db.SetExtensionWithDepartment(site, extension, name, *department)
                                         : db.SetExtensionName(site, extension, name);
  if (failed) return DatabaseError(*failed);
  out << "extension " << extension << " of site " << site << " is named " << name;
  if (department) out << (department->empty() ? ", in no department" : ", in department " + *department);
  out << '\n';
  return std::nullopt;
}

app::Outcome RemoveExtensionName(const std::string& database, const store::SiteAsked& asked,
                                 const std::string& extension, std::ostream& out) {
  // Looser than set: a name that an older host let in must still be removable.
  if (extension.empty() || HoldsControl(extension)) {
    return app::Failure::Usage("extension remove: the extension must be given and hold no control characters");
  }
  auto opened = OpenToWrite(database, asked, store::Database::OpenMode::kExisting);
  if (!opened) return opened.failure();
  const std::string& site = opened->site;
  const app::Result<bool> removed = opened->db->RemoveExtensionName(site, extension);
  if (!removed) return DatabaseError(removed.failure());
  out << "extension " << extension << " of site " << site << (*removed ? ": name removed" : " had no name") << '\n';
  return std::nullopt;
}

app::Outcome PrintExtensionNames(const std::string& database, const std::string& site, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  auto chosen = ReadSite(*db, database, site);
  if (!chosen) return chosen.failure();
  const auto listedNames = db->ExtensionNames(*chosen);
  if (!listedNames) return DatabaseError(listedNames.failure());
  const std::vector<store::ExtensionName>& names = *listedNames;
  const bool everySite = chosen->empty();  // then each name's site is shown too
  bool departments = false;
  for (const auto& n : names) departments = departments || !n.department.empty();
  out << std::left << (everySite ? "SITE            " : "") << std::setw(12) << "EXTENSION";
  if (departments) {
    out << std::setw(24) << "NAME"
        << "DEPARTMENT\n";
  } else {
    out << "NAME\n";
  }
  for (const auto& n : names) {
    if (everySite) out << std::left << std::setw(16) << SiteCell(n.site);
    out << std::left << std::setw(12) << app::TableText(n.extension);
    if (departments) {
      out << std::setw(24) << app::TableText(n.name) << app::TableText(n.department) << '\n';
    } else {
      out << app::TableText(n.name) << '\n';
    }
  }
  return std::nullopt;
}

app::Outcome AddTariff(const std::string& database, const store::SiteAsked& asked, const std::string& from,
                       const std::string& price, const std::string& currency, std::ostream& out) {
  store::TariffRow tariff;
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
  auto opened = OpenToWrite(database, asked, store::Database::OpenMode::kCreate);
  if (!opened) return opened.failure();
  tariff.site = opened->site;
  if (app::Outcome failed = opened->db->AddTariff(tariff)) return DatabaseError(*failed);
  out << "tariff of site " << tariff.site << " from " << tariff.from << ": " << money::FormatPrice(tariff.pricePerPulse)
      << ' ' << tariff.currency << " per pulse\n";
  return std::nullopt;
}

app::Outcome PrintTariffs(const std::string& database, const std::string& site, std::ostream& out) {
  auto opened = OpenExisting(database, site);
  if (!opened) return opened.failure();
  auto& db = *opened;
  auto chosen = ReadSite(*db, database, site);
  if (!chosen) return chosen.failure();
  const auto tariffs = db->Tariffs(*chosen);
  if (!tariffs) return DatabaseError(tariffs.failure());
  out << std::left << std::setw(16) << "SITE" << std::setw(21) << "FROM" << std::setw(14) << "PRICE"
      << "CURRENCY\n";
  for (const store::TariffRow& t : *tariffs) {
    out << std::left << std::setw(16) << SiteCell(t.site) << std::setw(21) << app::TableText(t.from) << std::setw(14)
        << money::FormatPrice(t.pricePerPulse) << app::TableText(t.currency) << '\n';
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

app::Outcome AddRequest(const std::string& database, const store::SiteAsked& asked, const std::string& code,
                        const std::string& directoryNumber, const std::string& category, bool create,
                        std::ostream& out) {
  if (std::string problem = CheckRequest(code, directoryNumber, category); !problem.empty()) {
    return app::Failure::Usage(problem);
  }
  // A mistyped --db would otherwise make a database of its own that no host ever reads.
  if (!create && !store::Database::IsServer(database)) {
    if (app::Outcome absent =
            app::CheckPresent(database, "database", app::PathKind::kAny, "give --create to make it")) {
      return *absent;
    }
  }
  auto opened = OpenToWrite(database, asked, store::Database::OpenMode::kCreate);
  if (!opened) return opened.failure();
  const app::Result<std::int64_t> id = opened->db->AddRequest(opened->site, code, directoryNumber, category);
  if (!id) return DatabaseError(id.failure());
  out << "request " << *id << " queued: code " << code << ", directory number " << directoryNumber << ", category "
      << category << '\n';
  return std::nullopt;
}

}  // namespace reports
