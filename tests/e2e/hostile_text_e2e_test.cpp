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
#include "store.h"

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

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A database at path in which call i has every text field (extension, dialled number, site) and the
// name of its extension set to texts[i].
void StoreCallsOfTexts(const std::string& path, const std::vector<std::string>& texts) {
  auto opened = store::Database::Open(path, store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const store::CallRow call{StartOf(i, 0), 60, texts[i], texts[i], 1, StartOf(i, 5), texts[i]};
    ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored) << i;
    ASSERT_TRUE((*opened)->SetExtensionName(texts[i], texts[i], texts[i])) << i;
  }
}

struct CsvCase {
  std::string value;  // stored as extension, dialled number, site and name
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
  ASSERT_EQ(byExtension.status + byNumber.status + bySite.status, 0) << ReadText("host.log");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CsvCase& c = cases[i];
    SCOPED_TRACE(c.cell);
    std::string start = StartOf(i, 0), received = StartOf(i, 5);
    start[10] = received[10] = 'T';
    EXPECT_TRUE(Holds(calls.out, "\n" + start + ",60," + c.cell + "," + c.cell + ",1," + received + "\n")) << calls.out;
    EXPECT_TRUE(Holds(byExtension.out, "\n" + c.cell + "," + c.cell + "," + c.cell + ",1,60,1\n")) << byExtension.out;
    EXPECT_TRUE(Holds(byNumber.out, "\n" + c.cell + ",1,60,1\n")) << byNumber.out;
    EXPECT_TRUE(Holds(bySite.out, "\n" + c.cell + ",1,60,1\n")) << bySite.out;
  }
  // Numbers stay numbers, the total's key stays empty, and JSON keeps the value as stored.
  EXPECT_TRUE(byExtension.out.ends_with("\n,,,11,660,11\n")) << byExtension.out;
  const Finished json = RunToEnd(kHost, {"calls", "--db", "calls.db", "--json", "--limit", "1"}, "host.log");
  EXPECT_TRUE(Holds(json.out, R"j("extension":"=HYPERLINK(\"http://example.com/?x\",\"click\")")j")) << json.out;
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
