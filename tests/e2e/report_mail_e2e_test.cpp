// centrala report --output-dir and --mail-to end to end: the real program writes the month's
// three files and hands the mail to a sendmail of the test's own, a script that keeps its
// arguments and its standard input in the test's directory; Python's email module (Debian's, at
// /usr/bin/python3) reads the message back (check_report_mail.py). Then the names of the files and
// what happens when sendmail fails or is missing, and the monthly unit's command line with a
// configuration file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "fakes/temp_dir.h"
#include "process.h"
#include "store/store.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kCheckMail = CENTRALA_CHECK_REPORT_MAIL;
const std::string kPython = "/usr/bin/python3";

// Two sites in March 2026, one call in April that no report of March may hold, and one call in
// the month before today's for --last-month.
void StoreCalls(const std::string& lastMonthDay) {
  // An ASSERT returns only from this helper, not from the test that called it. When opening or
  // storing fails the failure is recorded and the test still goes on, so the first message in the
  // output is the one to read.
  auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  // The extensions tell the rows apart in a report: 202 occurs only in zagreb's March, 203 only at
  // split and 204 only in last month's call. 201 has a call in March and another in the first
  // second of April. A change to these values has to keep the searches for 203 and 204 in the
  // tests below meaningful.
  const store::CallRow calls[] = {
      {"2026-03-01 10:00:00", 135, "201", "0915551234", 3, "2026-03-01 10:02:20", "zagreb"},
      {"2026-03-02 09:00:00", 605, "202", "=1+2", 7, "2026-03-02 09:10:10", "zagreb"},
      {"2026-03-31 23:59:59", 30, "203", "0038512345", 1, "2026-04-01 00:00:35", "split"},
      {"2026-04-01 00:00:00", 60, "201", "0915551234", 2, "2026-04-01 00:01:05", "zagreb"},
      {lastMonthDay + " 12:00:00", 61, "204", "0915550000", 4, lastMonthDay + " 12:01:05", "zagreb"},
  };
  for (const auto& call : calls) ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored);
}

// The first day of the month before today's, by the local date: "2026-12-01".
std::string FirstOfLastMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  int month = local.tm_mon;  // 0-based this month, so the month before is 1-based
  // In January tm_mon is 0, so the month before is December of the previous year: a run in January
  // 2027 starts from 2027 and 0 and gives 2026-12-01.
  if (month == 0) {
    month = 12;
    --year;
  }
  char text[32];
  // Zero padding keeps the text at a fixed width, so its first seven characters are the month,
  // which the last test cuts out for the file names.
  std::snprintf(text, sizeof text, "%04d-%02d-01", year, month);
  return text;
}

// A sendmail that keeps its arguments in NAME.argv and the message in NAME.eml, then exits with
// status (or is killed with SIGKILL for status -9).
std::string Sendmail(const std::string& name, int status) {
  // The path is absolute because --sendmail refuses any other kind. It is also written into the
  // script, so the two files land beside the script whatever directory it is started in.
  const std::string path = std::filesystem::absolute(name).string();
  // The script reads its whole input before it ends, so the message is kept even when it then
  // fails. A status of 75 becomes "exit 75"; any negative one makes the shell kill itself, which
  // the program sees as death by a signal and not as an exit status. The mode set afterwards makes
  // the file executable.
  fakes::WriteFile(name,
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" >'" +
                       path +
                       ".argv'\n"
                       "cat >'" +
                       path + ".eml'\n" +
                       (status < 0 ? std::string("kill -9 $$\n") : "exit " + std::to_string(status) + "\n"));
  ::chmod(name.c_str(), 0755);
  return path;
}

// A directory that does not exist gives the same empty list as an empty one, so a refused run
// passes whether or not it created the directory. The names are sorted because directory_iterator
// promises no order.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The names stand in the order that Listed sorts them into; the tests compare the two vectors
// element by element.
std::vector<std::string> FilesOf(const std::string& stem) { return {stem + ".csv", stem + ".html", stem + ".xlsx"}; }

// The first list is taken by value, so the options are appended to a copy and the caller's lists
// stay as they were.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ReportMailEndToEnd, TheMailCarriesTheThreeFilesAsWritten) {
  fakes::TempDir dir;
  StoreCalls(FirstOfLastMonth());
  const std::string sendmail = Sendmail("sendmail", 0);
  const Finished report =
      RunToEnd(kHost,
               {"report", "--db", "centrala.db", "--by", "extension", "--month", "2026-03", "--site", "zagreb",
                "--price-per-pulse", "0.12", "--output-dir", "out", "--mail-to", "ops@example.org", "--mail-to",
                "boss+calls@mail.example.hr", "--sendmail", sendmail},
               "host.log");
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("host.log");
  EXPECT_NE(report.out.find("mailed to ops@example.org, boss+calls@mail.example.hr"), std::string::npos) << report.out;
  const std::string stem = "centrala-report-zagreb-2026-03";
  // Nothing in the test creates out/, so this also shows that the program makes the directory
  // itself. An extra file would fail the comparison as much as a missing one.
  EXPECT_EQ(Listed("out"), FilesOf(stem));
  EXPECT_NE(fakes::ReadFile("out/" + stem + ".csv").find("202"), std::string::npos);
  EXPECT_EQ(fakes::ReadFile("out/" + stem + ".csv").find("203"), std::string::npos) << "split's call is not zagreb's";
  // The checker gets the kept arguments, the kept message, the directory and stem of the files,
  // and then the recipients in the order they were given to --mail-to.
  const Finished checked = RunToEnd(
      kPython,
      {kCheckMail, "sendmail.argv", "sendmail.eml", "out", stem, "ops@example.org", "boss+calls@mail.example.hr"},
      "python.log");
  EXPECT_EQ(checked.status, 0) << checked.out << fakes::ReadFile("python.log") << fakes::ReadFile("sendmail.eml");
  EXPECT_EQ(checked.out, "ok\n");

  // The same files again: the mail is checked against the CSV that --csv prints.
  const Finished csv = RunToEnd(kHost,
                                {"report", "--db", "centrala.db", "--by", "extension", "--month", "2026-03", "--site",
                                 "zagreb", "--price-per-pulse", "0.12", "--csv"},
                                "host.log");
  // This compares byte for byte. Month, site, grouping and price must therefore stay the same in
  // both command lines, or the two texts would differ for a reason that has nothing to do with the
  // mail.
  EXPECT_EQ(csv.out, fakes::ReadFile("out/" + stem + ".csv"));
}

TEST(ReportMailEndToEnd, NamesTheFilesByMonthAndSiteAndKeepsThemWhenSendmailFails) {
  fakes::TempDir dir;
  StoreCalls(FirstOfLastMonth());
  const std::string ok = Sendmail("sendmail-ok", 0);
  // The program ends with 69 and only quotes the 75 in its message, so the two numbers must differ
  // to show that sendmail's status is not passed on.
  const std::string fails = Sendmail("sendmail-fails", 75);
  const std::string killed = Sendmail("sendmail-killed", -9);
  const std::string missing = std::filesystem::absolute("no-such-sendmail").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after report --db centrala.db --by extension
    int status;
    std::string message;             // in standard error; empty: nothing there
    std::vector<std::string> files;  // in out/ afterwards
    const char* mail;                // the sendmail whose message must exist; nullptr: none ran
  };
  const std::string all = "centrala-report-2026-03";
  const std::string zagreb = "centrala-report-zagreb-2026-03";
  // The statuses fall into two kinds of failure. With 64 the command line is refused before
  // anything is written, so out/ stays empty and no script runs. With 69 the report was made and
  // only the mailing failed, so all three files remain. The relative name sendmail-ok does exist
  // in the directory, which shows that the form of the path is refused and not a missing file.
  const Case cases[] = {
      {"files alone, every site", {"--month", "2026-03", "--output-dir", "out"}, 0, "", FilesOf(all), nullptr},
      {"files alone, one site",
       {"--month", "2026-03", "--site", "zagreb", "--output-dir", "out/"},
       0,
       "",
       FilesOf(zagreb),
       nullptr},
      {"mailed",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org", "--sendmail", ok},
       0,
       "",
       FilesOf(all),
       "sendmail-ok"},
      {"sendmail fails",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org", "--sendmail", fails},
       69,
       "centrala: the report's mail to ops@example.org was not sent: " + fails +
           " exited with status 75; the report's files are in out",
       FilesOf(all),
       "sendmail-fails"},
      {"sendmail killed",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org", "--sendmail", killed},
       69,
       killed + " was killed by signal 9; the report's files are in out",
       FilesOf(all),
       "sendmail-killed"},
      {"sendmail missing",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org", "--sendmail", missing},
       69,
       missing + " cannot be run: No such file or directory; the report's files are in out",
       FilesOf(all),
       nullptr},
      {"sendmail not an absolute path",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org", "--sendmail", "sendmail-ok"},
       64,
       "--sendmail: \"sendmail-ok\" is not an absolute path",
       {},
       nullptr},
      {"an address that would be an option",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "-oQ/tmp@example.org", "--sendmail", ok},
       64,
       "--mail-to: \"-oQ/tmp@example.org\" is not an address of the form name@example.org",
       {},
       nullptr},
      {"an address that would add a header",
       {"--month", "2026-03", "--output-dir", "out", "--mail-to", "ops@example.org\nBcc: all@example.org", "--sendmail",
        ok},
       64,
       "is not an address of the form name@example.org",
       {},
       nullptr},
      {"mail without files", {"--month", "2026-03", "--mail-to", "ops@example.org"}, 64, "give that too", {}, nullptr},
      {"files without a month",
       {"--from", "2026-03-01", "--output-dir", "out"},
       64,
       "--month or --last-month",
       {},
       nullptr},
      {"files and --csv", {"--month", "2026-03", "--output-dir", "out", "--csv"}, 64, "leave --csv out", {}, nullptr},
      {"files and --html",
       {"--month", "2026-03", "--output-dir", "out", "--html", "page.html"},
       64,
       "--output-dir: writes the files itself; leave --html out",
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of an earlier case would otherwise be listed as this one's, and a refusal that must
    // leave nothing would seem to have written a report.
    std::filesystem::remove_all("out");
    for (const char* name : {"sendmail-ok", "sendmail-fails", "sendmail-killed"}) {
      std::filesystem::remove(std::string(name) + ".eml");
    }
    const Finished report =
        RunToEnd(kHost, With({"report", "--db", "centrala.db", "--by", "extension"}, c.args), "host.log");
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(report.status, c.status) << log;
    if (c.message.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    EXPECT_EQ(Listed("out"), c.files) << "no temporary file left, nothing else";
    for (const std::string& file : c.files) EXPECT_GT(std::filesystem::file_size("out/" + file), 0u) << file;
    for (const char* name : {"sendmail-ok", "sendmail-fails", "sendmail-killed"}) {
      // Each script is checked, not just the expected one: for "sendmail fails" sendmail-fails.eml
      // must exist and the other two must not. The null test comes first because a null pointer
      // must not be compared with a std::string.
      EXPECT_EQ(std::filesystem::exists(std::string(name) + ".eml"), c.mail != nullptr && c.mail == std::string(name))
          << name;
    }
  }
}

TEST(ReportMailEndToEnd, RunsAsTheMonthlyUnitDoesWithTheSitesConfiguration) {
  fakes::TempDir dir;
  const std::string firstOfLastMonth = FirstOfLastMonth();
  StoreCalls(firstOfLastMonth);
  const std::string stem = "centrala-report-" + firstOfLastMonth.substr(0, 7);
  const std::string sendmail = Sendmail("sendmail", 0);
  // The monthly unit's command line, with the test's paths.
  const std::vector<std::string> unit = {"report", "--config", "site.conf", "--last-month", "--output-dir", "reports"};
  struct Case {
    const char* name;
    std::string config;
    int status;
    std::string message;  // in standard error; empty: nothing there
    bool mailed;
  };
  // Faults in the configuration file end with 78, where the same kind of fault on the command line
  // gives 64, and the messages name the file and the key. An empty mail-to counts as none at all.
  const Case cases[] = {
      {"no mail-to: the files alone", "[report]\ndb = \"centrala.db\"\nby = \"extension\"\n", 0, "", false},
      {"mailed",
       "[report]\ndb = \"centrala.db\"\nby = \"extension\"\nmail-to = \"ops@example.org\"\nsendmail = \"" + sendmail +
           "\"\n",
       0, "", true},
      {"mail-to empty: the files alone", "[report]\ndb = \"centrala.db\"\nby = \"extension\"\nmail-to = \"\"\n", 0, "",
       false},
      {"no database", "[report]\nby = \"extension\"\n", 78,
       "centrala: configuration file site.conf: report.db: not set: set it to the collector's database", false},
      {"no grouping", "[report]\ndb = \"centrala.db\"\n", 78, "site.conf: report.by: not set", false},
      {"a recipient of the wrong form", "[report]\ndb = \"centrala.db\"\nby = \"day\"\nmail-to = \"ops\"\n", 78,
       "site.conf: report.mail-to: \"ops\" is not an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("reports");
    std::filesystem::remove("sendmail.eml");
    fakes::WriteFile("site.conf", c.config);
    const Finished report = RunToEnd(kHost, unit, "host.log");
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(report.status, c.status) << log;
    // An empty message stands for a successful run here: standard error is silent and the three
    // files exist. In the other cases not even a part of the report may be left.
    if (c.message.empty()) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(Listed("reports"), FilesOf(stem));
      EXPECT_NE(fakes::ReadFile("reports/" + stem + ".csv").find("204"), std::string::npos) << "last month's call";
    } else {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      EXPECT_EQ(Listed("reports"), std::vector<std::string>{});
    }
    EXPECT_EQ(std::filesystem::exists("sendmail.eml"), c.mailed);
    if (c.mailed) {
      const Finished checked = RunToEnd(
          kPython, {kCheckMail, "sendmail.argv", "sendmail.eml", "reports", stem, "ops@example.org"}, "python.log");
      EXPECT_EQ(checked.out, "ok\n") << fakes::ReadFile("python.log");
    }
  }
}

}  // namespace
