// centrala report --xlsx end to end: the workbook written by the real program is read back by
// openpyxl (Debian's python3-openpyxl, under Debian's own Python) and compared cell by cell with
// the CSV of the same report, which another writer makes; a missing openpyxl fails the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fakes/temp_dir.h"
#include "process.h"
#include "store/store.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kCompare = CENTRALA_XLSX_AGAINST_CSV;
// Debian's python3-openpyxl installs for Debian's Python, whatever else PATH may find first.
const std::string kPython = "/usr/bin/python3";

// Calls of two sites over a week with days without calls, texts a spreadsheet would take for a
// formula, a quote, a comma, a line break and a control character; one call long past a day.
const store::CallRow kCalls[] = {
    {"2026-03-01 10:00:00", 135, "201", "0915551234", 3, "2026-03-01 10:02:20", "zagreb"},
    {"2026-03-01 11:30:00", 60, "202", "+385915551234", 12, "2026-03-01 11:31:05", "zagreb"},
    {"2026-03-02 09:00:00", 605, "201", "=1+2", 7, "2026-03-02 09:10:10", "zagreb"},
    {"2026-03-04 15:00:00", 30, "203", "09\"1,\n\x01x", 1, "2026-03-04 15:00:35", "split"},
    {"2026-03-04 16:00:00", 90061, "202", "0915551234", 20, "2026-03-05 17:01:05", "split"},
    {"2026-03-07 08:00:00", 59, "-7", "@SUM(A1)", 5, "2026-03-07 08:01:00", "zagreb"},
};

void StoreCalls() {
  auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  for (const auto& call : kCalls) ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored);
  ASSERT_EQ(RunToEnd(kHost,
                     {"extension", "set", "--db", "centrala.db", "--site", "zagreb", "201",
                      "=HYPERLINK(\"http://x/\"&A1, \"Ured\")", "--department", "=Prodaja"},
                     "host.log")
                .status,
            0)
      << fakes::ReadFile("host.log");
  ASSERT_EQ(
      RunToEnd(kHost,
               {"extension", "set", "--db", "centrala.db", "--site", "split", "202", "Desk", "--department", "Ops"},
               "host.log")
          .status,
      0)
      << fakes::ReadFile("host.log");
}

TEST(XlsxReportEndToEnd, EveryCellOfBothSheetsIsTheCsvsOfTheSameReport) {
  fakes::TempDir dir;
  StoreCalls();
  struct Case {
    const char* by;
    const char* title;  // the groups' sheet's heading begins with it
    std::vector<std::string> more;
    const char* currency;
  };
  const Case cases[] = {
      {"extension", "Calls by extension", {"--price-per-pulse", "0.0125"}, "EUR"},
      {"number", "Calls by dialled number", {"--price-per-pulse", "0.12", "--currency", "HRK"}, "HRK"},
      {"day", "Calls by day", {"--price-per-pulse", "3"}, "EUR"},
      {"month", "Calls by month", {}, "EUR"},
      {"site", "Calls by site", {"--from", "2026-03-02", "--to", "2026-03-04T15:00"}, "EUR"},
      {"extension", "Calls by extension", {"--site", "split", "--price-per-pulse", "0.10"}, "EUR"},
      {"number", "Calls by dialled number", {"--number", "09", "--price-per-pulse", "0.0001"}, "EUR"},
      {"department", "Calls by department", {"--price-per-pulse", "0.0125"}, "EUR"},
      {"department", "Calls by department", {"--site", "split"}, "EUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.by) + (c.more.empty() ? "" : " " + c.more[0]));
    std::vector<std::string> report = {"report", "--db", "centrala.db", "--by", c.by};
    report.insert(report.end(), c.more.begin(), c.more.end());
    std::vector<std::string> days = report;
    days[4] = "day";
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
    std::filesystem::remove("out.xlsx");
    const Finished book = RunToEnd(kHost, with(report, {"--xlsx", "out.xlsx"}), "host.log");
    ASSERT_EQ(book.status, 0) << fakes::ReadFile("host.log");
    EXPECT_EQ(book.out, "") << "the workbook goes to the file";
    const Finished groups = RunToEnd(kHost, with(report, {"--csv"}), "host.log");
    const Finished perDay = RunToEnd(kHost, with(days, {"--csv"}), "host.log");
    ASSERT_EQ(groups.status + perDay.status, 0) << fakes::ReadFile("host.log");
    fakes::WriteFile("groups.csv", groups.out);
    fakes::WriteFile("days.csv", perDay.out);
    const Finished read = RunToEnd(
        kPython, {kCompare, "out.xlsx", "groups.csv", "days.csv", c.title, "Calls per day", c.currency}, "python.log");
    ASSERT_EQ(read.status, 0) << read.out << fakes::ReadFile("python.log")
                              << "(scripts/setup.sh installs Debian's python3-openpyxl)\n"
                              << groups.out << perDay.out;
    EXPECT_NE(read.out.find(" cells alike"), std::string::npos) << read.out;
  }
}

TEST(XlsxReportEndToEnd, ReplacesTheFileWholeAndLeavesNothingBesideIt) {
  fakes::TempDir dir;
  StoreCalls();
  fakes::WriteFile("out.xlsx", "the workbook of last month");
  const Finished book = RunToEnd(
      kHost, {"report", "--db", "centrala.db", "--by", "site", "--xlsx", "out.xlsx", "--html", "out.html"}, "host.log");
  ASSERT_EQ(book.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(fakes::ReadFile("out.xlsx").substr(0, 2), "PK") << "a zip, the workbook";
  EXPECT_NE(fakes::ReadFile("out.html").find("</html>"), std::string::npos) << "both files at once";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"centrala.db", "host.log", "out.html", "out.xlsx"}));
}

TEST(XlsxReportEndToEnd, RefusesAFileItCannotCreateOrPutInPlaceAndLeavesNoPartOfIt) {
  fakes::TempDir dir;
  StoreCalls();
  std::filesystem::create_directory("taken.xlsx");
  fakes::WriteFile("taken.xlsx/kept", "x");
  struct Case {
    const char* file;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no/such/directory/out.xlsx", 73, "--xlsx: cannot create no/such/directory/out.xlsx: "},
      {"taken.xlsx", 74, "--xlsx: cannot write taken.xlsx: "},  // a directory stands at the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Finished book = RunToEnd(kHost, {"report", "--db", "centrala.db", "--by", "day", "--xlsx", c.file}, "host.log");
    EXPECT_EQ(book.status, c.status);
    EXPECT_NE(fakes::ReadFile("host.log").find(c.message), std::string::npos) << fakes::ReadFile("host.log");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"centrala.db", "host.log", "taken.xlsx"})) << "no file left beside it";
  EXPECT_EQ(fakes::ReadFile("taken.xlsx/kept"), "x");
}

}  // namespace
