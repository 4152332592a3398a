// centrala report and calls end to end on the order and shape of their rows: the natural order,
// --sort and --top with the other row, the total labelled and left out, in the table, the CSV, the
// JSON and the page; --month and --last-month; the cost of each call listed; and the refusals.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "ordered_calls.h"
#include "process.h"

namespace {

using namespace e2e;

// Runs the real program on a small database of known calls and compares what it prints, mostly as
// whole texts, so that a changed column, width or row order fails. Host starts each run and Report
// puts the common start of a report command before a test's own options. Each test makes its
// temporary directory first and then fills calls.db, since the runs name their files relative to
// it. The last test goes through a table of refused command lines and configuration files.
const std::string kHost = CENTRALA_HOST_BINARY;

// Every run sends its standard error to the same host.log, which is why the checks read that file
// right after the run they are about.
Finished Host(const std::vector<std::string>& args) { return RunToEnd(kHost, args, "host.log"); }

// The list is taken by value and the database name is fixed here, so a test has to store its calls
// in calls.db. The calls command does not go through this helper; its tests write the arguments in
// full.
std::vector<std::string> Report(std::vector<std::string> more) {
  std::vector<std::string> args = {"report", "--db", "calls.db"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ReportOrderEndToEnd, ShowsTheGroupsInTheNaturalOrderInEveryFormat) {
  fakes::TempDir dir;
  StoreOrderedCalls("calls.db");
  const Finished csv = Host(Report({"--by", "extension", "--csv"}));
  ASSERT_EQ(csv.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(csv.out, kOrderedByExtensionCsv);
  const Finished table = Host(Report({"--by", "extension"}));
  // Extensions go by their value as numbers: sorted as plain text they would come out as 1005,
  // 104, 105, 99.
  EXPECT_EQ(table.out,
            "EXTENSION                 SITE            NAME                    CALLS   DURATION    PULSES    \n"
            "99                        zagreb                                  1       0:05:00     5         \n"
            "104                       zagreb                                  3       0:01:35     5         \n"
            "105                       zagreb                                  3       0:01:10     4         \n"
            "1005                      zagreb                                  1       0:02:00     4         \n"
            "TOTAL                                                             8       0:09:45     18        \n");
  const Finished json = Host(Report({"--by", "number", "--json"}));
  // Text order would put 0038591000 first. The numbers stay strings in the JSON, which keeps their
  // leading zeros, and the last line is told from a group by its "total" key.
  EXPECT_EQ(json.out,
            "{\"number\":\"0123456\",\"calls\":4,\"duration_seconds\":355,\"pulses\":8}\n"
            "{\"number\":\"0038591000\",\"calls\":1,\"duration_seconds\":10,\"pulses\":1}\n"
            "{\"number\":\"0915551234\",\"calls\":3,\"duration_seconds\":220,\"pulses\":9}\n"
            "{\"total\":true,\"calls\":8,\"duration_seconds\":585,\"pulses\":18}\n");
  const Finished days = Host(Report({"--by", "day", "--csv", "--from", "2026-03-31"}));
  // With --from alone the period has no end: the day named is included and so is the call of 1
  // April, which gives 2 calls, 45 seconds and 3 pulses.
  EXPECT_EQ(days.out, "day,calls,duration_seconds,pulses\n2026-03-31,1,40,2\n2026-04-01,1,5,1\nTOTAL,2,45,3\n");
  ASSERT_EQ(Host(Report({"--by", "extension", "--html", "page.html"})).status, 0) << fakes::ReadFile("host.log");
  const std::string page = fakes::ReadFile("page.html");
  // Each search starts where the previous key was found, so a key that stands too early in the
  // page is reported just like a missing one. The closing quote and the cell's end make the match
  // cover the whole key.
  std::size_t at = 0;
  for (const char* key : {"99", "104", "105", "1005"}) {
    const std::size_t next = page.find("data-sort=\"" + std::string(key) + "\">" + key + "</td>", at);
    ASSERT_NE(next, std::string::npos) << key << " not after the one before it:\n" << page;
    at = next;
  }
  EXPECT_NE(page.find("id=\"total-row\""), std::string::npos);
}

TEST(ReportOrderEndToEnd, SortsCutsAtTheTopAndLabelsTheOtherRowAndTheTotalInEveryFormat) {
  fakes::TempDir dir;
  StoreOrderedCalls("calls.db");
  // 104 and 105 have 3 calls each; 99 and 1005 one each, added up as the other row.
  const std::vector<std::string> top = {"--by", "extension", "--sort", "calls", "--top", "2", "--price-per-pulse",
                                        "0.125"};
  // The list grows from run to run: --csv stays in it when --no-total is added below.
  std::vector<std::string> args = Report(top);
  args.push_back("--csv");
  const Finished csv = Host(args);
  ASSERT_EQ(csv.status, 0) << fakes::ReadFile("host.log");
  // Costs are rounded for each row: 5 pulses at 0.125 are 0.625, shown as 0.63, and the other
  // row's 9 pulses are 1.125, shown as 1.13. The total is the sum of the rounded rows, 0.63 + 0.50
  // + 1.13 = 2.26, and not 18 pulses at 0.125, which would be 2.25. 104 and 105 tie on calls and
  // keep their natural order.
  EXPECT_EQ(csv.out,
            "extension,site,name,department,calls,duration_seconds,pulses,cost,currency\n"
            "104,zagreb,,,3,95,5,0.63,EUR\n"
            "105,zagreb,,,3,70,4,0.50,EUR\n"
            "OTHER (2 groups),,,,2,420,9,1.13,EUR\n"
            "TOTAL,,,,8,585,18,2.26,EUR\n");
  args.push_back("--no-total");
  // Only the total goes; the other row stays, since it stands for groups that would otherwise be
  // lost from the report.
  EXPECT_EQ(Host(args).out,
            "extension,site,name,department,calls,duration_seconds,pulses,cost,currency\n"
            "104,zagreb,,,3,95,5,0.63,EUR\n"
            "105,zagreb,,,3,70,4,0.50,EUR\n"
            "OTHER (2 groups),,,,2,420,9,1.13,EUR\n");
  // Built afresh, so that --csv and --no-total do not carry over into the JSON run.
  args = Report(top);
  args.push_back("--json");
  const Finished json = Host(args);
  // An unknown name or department is null here where the CSV has an empty field. The cost is a
  // string with two decimals, and the other row gives its number of groups as a field of its own
  // instead of inside a label.
  EXPECT_EQ(
      json.out,
      "{\"extension\":\"104\",\"site\":\"zagreb\",\"name\":null,\"department\":null,\"calls\":3,\"duration_seconds\":"
      "95,\"pulses\":5,"
      "\"cost\":\"0.63\",\"currency\":\"EUR\"}\n"
      "{\"extension\":\"105\",\"site\":\"zagreb\",\"name\":null,\"department\":null,\"calls\":3,\"duration_seconds\":"
      "70,\"pulses\":4,"
      "\"cost\":\"0.50\",\"currency\":\"EUR\"}\n"
      "{\"other\":true,\"groups\":2,\"calls\":2,\"duration_seconds\":420,\"pulses\":9,\"cost\":\"1.13\","
      "\"currency\":\"EUR\"}\n"
      "{\"total\":true,\"calls\":8,\"duration_seconds\":585,\"pulses\":18,\"cost\":\"2.26\",\"currency\":\"EUR\"}\n");
  args.push_back("--no-total");
  EXPECT_EQ(Host(args).out.find("\"total\""), std::string::npos);
  const Finished table = Host(Report(top));
  EXPECT_EQ(table.out,
            "EXTENSION                 SITE            NAME                    CALLS   DURATION    PULSES    COST\n"
            "104                       zagreb                                  3       0:01:35     5         0.63 EUR\n"
            "105                       zagreb                                  3       0:01:10     4         0.50 EUR\n"
            "OTHER (2 groups)                                                  2       0:07:00     9         1.13 EUR\n"
            "TOTAL                                                             8       0:09:45     18        2.26 EUR\n");
  args = Report(top);
  args.push_back("--no-total");
  EXPECT_EQ(Host(args).out.find("TOTAL"), std::string::npos);
  args.insert(args.end(), {"--html", "page.html"});
  ASSERT_EQ(Host(args).status, 0) << fakes::ReadFile("host.log");
  const std::string page = fakes::ReadFile("page.html");
  const std::size_t first = page.find("data-sort=\"104\">104</td>");
  const std::size_t second = page.find("data-sort=\"105\">105</td>");
  const std::size_t other = page.find(">OTHER (2 groups)</td>");
  // npos is the largest value of its type, so the chain of comparisons with the last check on
  // other proves that all three were found, and in this order.
  EXPECT_TRUE(first < second && second < other && other != std::string::npos) << page;
  EXPECT_EQ(page.find("data-sort=\"99\">"), std::string::npos) << "99 is in the other row";
  EXPECT_EQ(page.find("id=\"total-row\""), std::string::npos) << "--no-total";
  // A top past the groups: every group, no other row.
  const Finished all = Host(Report({"--by", "number", "--sort", "pulses", "--top", "10", "--csv"}));
  // Sorting by pulses puts the largest first, 9, 8 and 1, where the natural order would begin with
  // 0123456.
  EXPECT_EQ(all.out,
            "number,calls,duration_seconds,pulses\n"
            "0915551234,3,220,9\n"
            "0123456,4,355,8\n"
            "0038591000,1,10,1\n"
            "TOTAL,8,585,18\n");
}

TEST(ReportOrderEndToEnd, TakesAMonthAsThePeriod) {
  fakes::TempDir dir;
  StoreOrderedCalls("calls.db");
  const Finished month = Host(Report({"--by", "month", "--month", "2026-03", "--json"}));
  ASSERT_EQ(month.status, 0) << fakes::ReadFile("host.log");
  // Of the 8 calls the one of 28 February and the one of 1 April drop out: 585 - 300 - 5 = 280
  // seconds and 18 - 5 - 1 = 12 pulses. The call that began on 31 March at 23:59:59 counts for
  // March although it was received in April, so the start decides.
  EXPECT_EQ(month.out,
            "{\"month\":\"2026-03\",\"calls\":6,\"duration_seconds\":280,\"pulses\":12}\n"
            "{\"total\":true,\"calls\":6,\"duration_seconds\":280,\"pulses\":12}\n");
  const Finished calls = Host({"calls", "--db", "calls.db", "--month", "2026-02", "--csv"});
  // Without a price the list has no cost columns, and it ends with the last call, with no total.
  EXPECT_EQ(calls.out,
            "start,duration_seconds,extension,dialled_number,pulses,received_at\n"
            "2026-02-28T08:00:00,300,99,0123456,5,2026-02-28T08:05:05\n");
}

TEST(ReportOrderEndToEnd, TakesLastMonthByTheLocalDateToday) {
  fakes::TempDir dir;
  // The month before this one, worked out here from the C library's local time.
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  int year = local.tm_year + 1900, month = local.tm_mon;  // tm_mon counts from 0: it is already last month's number
  // In January tm_mon is 0 and turns into 12 of the year before. The year in local itself stays
  // unchanged, and the text for this month below depends on that.
  if (month == 0) month = 12, --year;
  char last[32], inLast[64], thisMonth[64];
  std::snprintf(last, sizeof last, "%04d-%02d", year, month);
  // The 15th exists in every month and lies far from both ends, so this call is in last month
  // beyond doubt.
  std::snprintf(inLast, sizeof inLast, "%s-15 12:00:00", last);
  // The first second of this month is the closest call that --last-month must still leave out.
  std::snprintf(thisMonth, sizeof thisMonth, "%04d-%02d-01 00:00:00", local.tm_year + 1900, local.tm_mon + 1);
  {
    // The inner block ends the test's own hold on the database before the program opens the same
    // file.
    auto opened = store::Database::Open("calls.db", store::Database::OpenMode::kCreate, 1000);
    ASSERT_TRUE(opened) << opened.failure().message;
    ASSERT_EQ((*opened)->StoreCall({inLast, 60, "201", "0123", 2, inLast, "zagreb"}), store::Stored::kStored);
    ASSERT_EQ((*opened)->StoreCall({thisMonth, 60, "201", "0123", 3, thisMonth, "zagreb"}), store::Stored::kStored);
  }
  const Finished byLast = Host(Report({"--by", "month", "--last-month", "--csv"}));
  ASSERT_EQ(byLast.status, 0) << fakes::ReadFile("host.log");
  // The two calls differ in pulses, 2 and 3, so the figures show which one was counted: if this
  // month's call slipped in there would be a second row and a total of 5.
  EXPECT_EQ(byLast.out, "month,calls,duration_seconds,pulses\n" + std::string(last) + ",1,60,2\nTOTAL,1,60,2\n");
}

TEST(ReportOrderEndToEnd, ShowsTheCostOfEachCallWithAPriceInTheTableTheCsvAndTheJson) {
  fakes::TempDir dir;
  StoreOrderedCalls("calls.db");
  const Finished csv =
      Host({"calls", "--db", "calls.db", "--extension", "105", "--csv", "--price-per-pulse", "0.125"});
  ASSERT_EQ(csv.status, 0) << fakes::ReadFile("host.log");
  // Here each call is a row and is rounded by itself: 0.13 + 0.13 + 0.25 make 0.51, while the
  // report by extension shows 0.50 for the same 4 pulses of 105.
  EXPECT_EQ(csv.out,
            "start,duration_seconds,extension,dialled_number,pulses,received_at,cost,currency\n"
            "2026-03-11T09:00:00,10,105,0038591000,1,2026-03-11T09:00:15,0.13,EUR\n"
            "2026-03-12T09:00:00,20,105,0123456,1,2026-03-12T09:00:25,0.13,EUR\n"
            "2026-03-31T23:59:59,40,105,0915551234,2,2026-04-01T00:00:45,0.25,EUR\n");
  const Finished table =
      Host({"calls", "--db", "calls.db", "--extension", "1005", "--price-per-pulse", "0.125", "--currency", "HRK"});
  // The currency changes only the label: 4 pulses at 0.125 are 0.50, with no conversion.
  EXPECT_EQ(table.out,
            "START               DURATION  EXTENSION DIALLED NUMBER            PULSES  COST            RECEIVED\n"
            "2026-03-10 09:00:00 2:00      1005      0915551234                4       0.50 HRK        2026-03-10 09:02:05\n");
  // The configuration file's tariff applies to calls as to report.
  fakes::WriteFile("tariff.toml", "[tariff]\nprice-per-pulse = \"0.5\"\ncurrency = \"USD\"\n");
  const Finished json = Host({"calls", "--config", "tariff.toml", "--db", "calls.db", "--extension", "1005", "--json"});
  ASSERT_EQ(json.status, 0) << fakes::ReadFile("host.log");
  // 4 pulses at the file's price of 0.5 are 2.00. Neither price nor currency is on the command
  // line, so both can only come from tariff.toml.
  EXPECT_EQ(json.out,
            "{\"start\":\"2026-03-10T09:00:00\",\"duration_seconds\":120,\"extension\":\"1005\",\"name\":null,"
            "\"dialled_number\":\"0915551234\",\"pulses\":4,\"received_at\":\"2026-03-10T09:02:05\",\"site\":\"zagreb\","
            "\"cost\":\"2.00\",\"currency\":\"USD\"}\n");
}

// One refused run. The text in mentions is only searched for in standard error, so a case can pin
// the whole message or just the option's name.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* config;  // written to bad.toml; nullptr: none
  int status;
  const char* mentions;
};

TEST(ReportOrderEndToEnd, RefusesASortByCostWithoutAPriceATopBelowOneAndTwoPeriodsAtOnce) {
  fakes::TempDir dir;
  StoreOrderedCalls("calls.db");
  // A fault on the command line gives 64 and the same fault in the configuration file 78, with the
  // file and key put before the command line's wording. The negative top is joined with an equals
  // sign, so that its dash cannot be taken for the start of another option.
  const Refusal cases[] = {
      {"cost without a price", {"report", "--db", "calls.db", "--by", "day", "--sort", "cost"}, nullptr, 64,
       "centrala: --sort cost needs a price"},
      {"an unknown sort", {"report", "--db", "calls.db", "--by", "day", "--sort", "name"}, nullptr, 64, "--sort"},
      {"top 0", {"report", "--db", "calls.db", "--by", "day", "--top", "0"}, nullptr, 64,
       "centrala: --top must be a number of groups, 1 or more"},
      {"a negative top", {"report", "--db", "calls.db", "--by", "day", "--top=-2"}, nullptr, 64, "--top"},
      {"a month that is not one", {"report", "--db", "calls.db", "--by", "day", "--month", "2026-13"}, nullptr, 64,
       "--month: \"2026-13\" is not a month YYYY-MM"},
      {"a month and --from", {"report", "--db", "calls.db", "--by", "day", "--month", "2026-03", "--from", "2026-03-01"},
       nullptr, 64, "excludes"},
      {"the last month and --to", {"calls", "--db", "calls.db", "--last-month", "--to", "2026-03-01"}, nullptr, 64,
       "excludes"},
      {"a month and the last month", {"calls", "--db", "calls.db", "--last-month", "--month", "2026-03"}, nullptr, 64,
       "excludes"},
      {"cost without a price in the file", {"report", "--config", "bad.toml", "--db", "calls.db", "--by", "day"},
       "[report]\nsort = \"cost\"\n", 78, "configuration file bad.toml: report.sort: --sort cost needs a price"},
      {"top 0 in the file", {"report", "--config", "bad.toml", "--db", "calls.db", "--by", "day"}, "[report]\ntop = 0\n",
       78, "configuration file bad.toml: report.top: --top must be a number of groups"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A null config leaves bad.toml as it is, which does not matter because those cases do not
    // pass --config.
    if (c.config != nullptr) fakes::WriteFile("bad.toml", c.config);
    const Finished refused = Host(c.args);
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(refused.status, c.status) << log;
    EXPECT_NE(log.find(c.mentions), std::string::npos) << log;
    // A refused run must print nothing on standard output, so that whatever reads it never gets
    // part of a report.
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
