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

namespace {

using namespace e2e;
using namespace std::string_literals;

const std::string kHost = CENTRALA_HOST_BINARY;

std::string ReadText(const std::string& path) { return fakes::ReadFile(path); }

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
