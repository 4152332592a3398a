// What stored or typed text can do to the people who read centrala's output, end to end through the
// real program: a CSV cell a spreadsheet would run as a formula, a name that would drive the
// terminal or reorder the table, a refused value quoted back raw in a message. Hostile texts are
// written into the database through the store, as an older host or another site's host may have
// stored them; every expectation is a byte string written out here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fakes/temp_dir.h"
#include "process.h"
#include "store/store.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

const std::string kHost = CENTRALA_HOST_BINARY;

std::string ReadText(const std::string& path) { return fakes::ReadFile(path); }

// "2026-03-01 10:MM:SS" for the i-th call of a test.
std::string StartOf(std::size_t i, int second) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-03-01 10:%02u:%02d", static_cast<unsigned>(i % 60), second);
  return text;
}

// text padded with blanks to width bytes, as the table's columns are.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A database at path in which call i has every text field (extension, dialled number, site) and the
// name of its extension set to texts[i].
void StoreCallsOfTexts(const std::string& path, const std::vector<std::string>& texts) {
  auto opened = store::Database::Open(path, store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const store::CallRow call{StartOf(i, 0), 60, texts[i], texts[i], 1, StartOf(i, 5), texts[i]};
    ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored) << i;
    const app::Outcome failed = (*opened)->SetExtensionWithDepartment(texts[i], texts[i], texts[i], texts[i]);
    ASSERT_FALSE(failed) << i << ": " << failed->message;
  }
}

struct CsvCase {
  std::string value;  // stored as extension, dialled number, site, name and department
  std::string cell;   // each of them as the CSV writes it
};

TEST(HostileTextEndToEnd, WritesTheTextCellsASpreadsheetWouldRunAsQuotedTextInBothCsvs) {
  fakes::TempDir dir;
  const CsvCase cases[] = {
      {"=HYPERLINK(\"http://example.com/?x\",\"click\")", "\"'=HYPERLINK(\"\"http://example.com/?x\"\",\"\"click\"\")\""},
      {"+385915551234", "\"'+385915551234\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(1+1)", "\"'@SUM(1+1)\""},
      {"\t=1+1", "\"'\t=1+1\""},
      {"\r=1+1", "\"'\r=1+1\""},
      {"=a,b", "\"'=a,b\""},
      {"0915551234", "0915551234"},                 // the line's digits, as before
      {"Ured \"Čakovec\"", "\"Ured \"\"Čakovec\"\"\""},  // quoted as before, no mark
      {"a=1+1", "a=1+1"},                           // only the first character counts
      {"'=1+1", "'=1+1"},                           // already text to a spreadsheet
  };
  std::vector<std::string> values;
  for (const CsvCase& c : cases) values.push_back(c.value);
  StoreCallsOfTexts("calls.db", values);

  const Finished calls = RunToEnd(kHost, {"calls", "--db", "calls.db", "--csv"}, "host.log");
  ASSERT_EQ(calls.status, 0) << ReadText("host.log");
  const Finished byExtension =
      RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "extension", "--csv"}, "host.log");
  const Finished byNumber = RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "number", "--csv"}, "host.log");
  const Finished bySite = RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "site", "--csv"}, "host.log");
  const Finished byDepartment =
      RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "department", "--csv"}, "host.log");
  ASSERT_EQ(byExtension.status + byNumber.status + bySite.status + byDepartment.status, 0) << ReadText("host.log");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CsvCase& c = cases[i];
    SCOPED_TRACE(c.cell);
    std::string start = StartOf(i, 0), received = StartOf(i, 5);
    start[10] = received[10] = 'T';
    EXPECT_TRUE(Holds(calls.out, "\n" + start + ",60," + c.cell + "," + c.cell + ",1," + received + "\n")) << calls.out;
    EXPECT_TRUE(Holds(byExtension.out, "\n" + c.cell + "," + c.cell + "," + c.cell + "," + c.cell + ",1,60,1\n"))
        << byExtension.out;
    EXPECT_TRUE(Holds(byDepartment.out, "\n" + c.cell + ",1,60,1\n")) << byDepartment.out;
    EXPECT_TRUE(Holds(byNumber.out, "\n" + c.cell + ",1,60,1\n")) << byNumber.out;
    EXPECT_TRUE(Holds(bySite.out, "\n" + c.cell + ",1,60,1\n")) << bySite.out;
  }
  // Numbers stay numbers, the total's key is TOTAL, and JSON keeps the value as stored.
  EXPECT_TRUE(byExtension.out.ends_with("\nTOTAL,,,,11,660,11\n")) << byExtension.out;
  const Finished json = RunToEnd(kHost, {"calls", "--db", "calls.db", "--json", "--limit", "1"}, "host.log");
  EXPECT_TRUE(Holds(json.out, R"j("extension":"=HYPERLINK(\"http://example.com/?x\",\"click\")")j")) << json.out;
}

struct NameCase {
  const char* what;
  std::string extension;
  std::string name;
  int status;            // 0: named; 64: refused
  const char* mentions;  // in the refusal
};

TEST(HostileTextEndToEnd, NamesOnlyExtensionsWithUtf8TextThatNeitherDrivesTheTerminalNorReordersIt) {
  fakes::TempDir dir;
  const NameCase cases[] = {
      {"plain", "201", "Reception", 0, ""},
      {"letters and signs of UTF-8", "202", "Ured Čakovec € 📞", 0, ""},
      {"a no-break space, past C1", "203", "Ured\u00A0Split", 0, ""},
      {"a raw 8-bit CSI", "204", "\x9B" "31mRed", 64, "the name must be given and hold no bytes that are not UTF-8"},
      {"a lead byte without its end", "205", "Recep\xC3", 64, "not UTF-8"},
      {"an overlong slash", "206", "\xC0\xAF", 64, "not UTF-8"},
      {"CSI as UTF-8 (U+009B)", "207", "\xC2\x9B" "2J", 64, "control characters"},
      {"U+0080, the first of C1", "208", "\xC2\x80", 64, "control characters"},
      {"DEL", "209", "Ured\x7F", 64, "control characters"},
      {"U+202A LRE", "210", "\u202A" "abc", 64, "bidirectional controls"},
      {"U+202B RLE", "211", "\u202B" "abc", 64, "bidirectional controls"},
      {"U+202C PDF", "212", "abc\u202C", 64, "bidirectional controls"},
      {"U+202D LRO", "213", "\u202D" "abc", 64, "bidirectional controls"},
      {"U+202E RLO", "214", "Ured \u202E" "tilpS", 64, "bidirectional controls"},
      {"U+2066 LRI", "215", "\u2066" "abc", 64, "bidirectional controls"},
      {"U+2067 RLI", "216", "\u2067" "abc", 64, "bidirectional controls"},
      {"U+2068 FSI", "217", "\u2068" "abc", 64, "bidirectional controls"},
      {"U+2069 PDI", "218", "abc\u2069", 64, "bidirectional controls"},
      {"an extension with RLO", "\u202E" "219", "Reception", 64, "the extension must be given and hold no bidi"},
      {"an extension with a raw CSI", "22\x9B", "Reception", 64, "the extension must be given and hold no bytes"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished set =
        RunToEnd(kHost, {"extension", "set", "--db", "names.db", "--site", "zagreb", "--new-site", c.extension, c.name},
                 "host.log");
    const std::string log = ReadText("host.log");
    EXPECT_EQ(set.status, c.status) << log;
    EXPECT_TRUE(Holds(log, c.mentions)) << log;
  }
  const Finished list = RunToEnd(kHost, {"extension", "list", "--db", "names.db", "--site", "zagreb"}, "host.log");
  EXPECT_EQ(list.out, "EXTENSION   NAME\n201         Reception\n202         Ured Čakovec € 📞\n203         Ured\u00A0Split\n");
  // The filter's texts reach the page's heading: the same three refusals.
  const std::pair<std::vector<std::string>, const char*> filters[] = {
      {{"calls", "--db", "names.db", "--extension", "\u202E" "102"}, "--extension must not hold bidirectional controls"},
      {{"report", "--db", "names.db", "--by", "day", "--number", "09\x9B"}, "--number must not hold bytes that are not UTF-8"},
      {{"report", "--db", "names.db", "--by", "day", "--number", "09\xC2\x9B"}, "--number must not hold control characters"},
  };
  for (const auto& [args, mentions] : filters) {
    SCOPED_TRACE(mentions);
    EXPECT_EQ(RunToEnd(kHost, args, "host.log").status, 64);
    EXPECT_TRUE(Holds(ReadText("host.log"), mentions)) << ReadText("host.log");
  }
}

struct ShownCase {
  std::string stored;  // by an older host, or another site's
  std::string shown;   // in the terminal's table
};

TEST(HostileTextEndToEnd, TheTableShowsEveryControlAndReorderingCharacterThatReachesItAsAQuestionMark) {
  fakes::TempDir dir;
  const ShownCase cases[] = {
      {"Ured\x7F", "Ured?"},                    // DEL, as the line gives it
      {"\x1B]0;owned\x07", "?]0;owned?"},       // OSC: retitles the window
      {"\x9B" "2J", "?2J"},                     // a raw 8-bit CSI, not UTF-8
      {"\xC2\x9B" "2J", "?2J"},                 // CSI as UTF-8 (U+009B)
      {"\xC2\x85x", "?x"},                      // NEL
      {"\xC2\x80" "a\xC2\x9F", "?a?"},          // both ends of C1
      {"A\u202E" "BC", "A?BC"},                 // RLO would turn the rest of the line round
      {"\u2067" "x\u2069", "?x?"},              // RLI ... PDI
      {"Recep\xC3", "Recep?"},                  // a lead byte without its end
      {"Čakovec €", "Čakovec €"},
      {"no\u00A0break", "no\u00A0break"},       // U+00A0 is past C1
  };
  std::vector<std::string> stored;
  for (const ShownCase& c : cases) stored.push_back(c.stored);
  StoreCallsOfTexts("calls.db", stored);
  {
    auto opened = store::Database::Open("calls.db", store::Database::OpenMode::kExisting, 1000);
    ASSERT_TRUE(opened) << opened.failure().message;
    for (const ShownCase& c : cases) {
      const app::Outcome failed = (*opened)->SetExtensionWithDepartment("zagreb", c.stored, c.stored, c.stored);
      ASSERT_FALSE(failed) << failed->message;
    }
  }
  const Finished calls = RunToEnd(kHost, {"calls", "--db", "calls.db"}, "host.log");
  ASSERT_EQ(calls.status, 0) << ReadText("host.log");
  const Finished report = RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "extension"}, "host.log");
  ASSERT_EQ(report.status, 0) << ReadText("host.log");
  const Finished list = RunToEnd(kHost, {"extension", "list", "--db", "calls.db", "--site", "zagreb"}, "host.log");
  ASSERT_EQ(list.status, 0) << ReadText("host.log");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ShownCase& c = cases[i];
    SCOPED_TRACE(c.shown);
    const std::string callLine = StartOf(i, 0) + " 1:00      " + Padded(c.shown, 10) + Padded(c.shown, 26) +
                                 "1       " + StartOf(i, 5) + " " + c.shown + "\n";
    EXPECT_TRUE(Holds(calls.out, "\n" + callLine)) << calls.out;
    const std::string groupLine = Padded(c.shown, 26) + Padded(c.shown, 16) + Padded(c.shown, 24) +
                                  Padded(c.shown, 24) + "1       0:01:00     1         \n";
    EXPECT_TRUE(Holds(report.out, "\n" + groupLine)) << report.out;
    EXPECT_TRUE(Holds(list.out, "\n" + Padded(c.shown, 12) + Padded(c.shown, 24) + c.shown + "\n")) << list.out;
  }
  for (const std::string& shown : {calls.out, report.out, list.out}) {
    for (const char* raw : {"\x7F", "\x1B", "\x07", "\xC2\x9B", "\xC2\x85", "\xC2\x80", "\u202E", "\u2067"}) {
      EXPECT_FALSE(Holds(shown, raw)) << shown;
    }
  }
}

// Bytes a terminal would act on, or that a message of ours never holds: anything but printable
// ASCII and the line end. Every message in the table below is ASCII once its culprit is escaped.
std::string FirstUnprintable(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte >= 0x7F) {
      char shown[64];
      std::snprintf(shown, sizeof shown, "byte 0x%02X at %zu", byte, i);
      return shown;
    }
  }
  return {};
}

struct CulpritCase {
  const char* what;
  std::vector<std::string> args;
  std::string config;  // bad.toml, when not empty
  int status;
  const char* shown;   // the message as it reaches standard error
};

TEST(HostileTextEndToEnd, AMessageShowsTheControlBytesOfTheValueItRefusesAsHex) {
  const CulpritCase cases[] = {
      {"a typed time with an OSC sequence", {"calls", "--db", "r.db", "--from", "\x1B]0;owned\x07"}, "", 64,
       R"(--from: "\x1B]0;owned\x07" is not a date)"},
      {"a configuration value with an OSC sequence", {"calls", "--config", "bad.toml", "--db", "r.db"},
       "[calls]\nfrom = \"\x1B]52;c;b3duZWQ=\x07\"\n", 78,
       R"(configuration file bad.toml: calls.from: "\x1B]52;c;b3duZWQ=\x07" is not a date)"},
      {"a currency with CSI as UTF-8", {"report", "--db", "r.db", "--by", "day", "--currency", "\xC2\x9B" "31m"}, "",
       64, R"(--currency: "\xC2\x9B31m" is not three capital letters)"},
      {"a price with a raw 8-bit CSI", {"report", "--db", "r.db", "--by", "day", "--price-per-pulse", "\x9B" "2J"},
       "", 64, R"(--price-per-pulse: "\x9B2J" is not an amount)"},
      {"a currency that reorders the line", {"report", "--db", "r.db", "--by", "day", "--currency", "\u202E" "RUE"},
       "", 64, R"(--currency: "\xE2\x80\xAERUE")"},
      {"a backslash typed as such", {"calls", "--db", "r.db", "--to", "a\\x1B"}, "", 64, R"(--to: "a\\x1B")"},
      {"a value the option parser refuses", {"run", "--line", "tcp:127.0.0.1:9", "--wait-ms", "\x1B[2J"}, "", 64,
       R"(\x1B[2J)"},
      {"a line the run cannot open", {"run", "--line", "file:no\x1B[2J.bin"}, "", 66, R"(no\x1B[2J.bin)"},
      {"a configuration key's line the run cannot open", {"run", "--config", "bad.toml"},
       "[run]\nline = \"file:no\xC2\x9B" "2J.bin\"\n", 66, R"(no\xC2\x9B2J.bin)"},
  };
  for (const CulpritCase& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::TempDir dir;
    if (!c.config.empty()) std::ofstream("bad.toml") << c.config;
    const Finished result = RunToEnd(kHost, c.args, "host.log");
    const std::string log = ReadText("host.log");
    EXPECT_EQ(result.status, c.status) << log;
    EXPECT_TRUE(Holds(log, c.shown)) << log;
    EXPECT_EQ(FirstUnprintable(log), "") << log;
  }
}

}  // namespace
