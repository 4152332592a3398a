// The example configuration file, as installed and with its keys set. As installed (every key
// commented out) centrala reads it and runs on its defaults. With the "#" taken off its keys it
// still parses, runs over a pseudo-terminal as its serial line with the file's settings, and a
// report costs the calls with the file's tariff. The five separate serial keys and "serial" exclude
// each other, so each case sets one of the two.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kModule = CENTRALA_MODULE;
const std::string kExample = CENTRALA_EXAMPLE_CONFIG;

std::string Lines(int from, int to) {
  std::string bytes;
  for (int i = from; i < to; ++i) bytes += CallLine(i);
  return bytes;
}

// The example with the "#" taken off every commented-out key that set says to set; a comment
// line starts "# ", a commented-out key "#" and its name.
std::string WithKeysSet(const std::function<bool(const std::string& key)>& set, int& count) {
  static const std::regex commentedKey("#([a-z][a-z-]*) = (.*)");
  std::istringstream example(fakes::ReadFile(kExample));
  std::string text;
  count = 0;
  for (std::string line; std::getline(example, line);) {
    std::smatch key;
    if (std::regex_match(line, key, commentedKey) && set(key[1].str())) {
      line = line.substr(1);
      ++count;
    }
    text += line + "\n";
  }
  return text;
}

TEST(ExampleConfiguration, IsReadAsInstalledAndLeavesEveryDefault) {
  fakes::TempDir dir;
  ASSERT_FALSE(fakes::ReadFile(kExample).empty()) << kExample;
  for (const std::string command : {"run", "report", "calls", "status"}) {
    EXPECT_EQ(RunToEnd(kHost, {command, "--config", kExample, "--help"}, "help.log").status, 0)
        << command << ": " << fakes::ReadFile("help.log");
  }
  fakes::WriteFile("calls.bin", Lines(0, 5));
  const Finished run = RunToEnd(
      kHost, {"run", "--config", kExample, "--line", "file:calls.bin", "--wait-ms", "50", "--stop-after-idle", "0"},
      "host.log");
  ASSERT_EQ(run.status, 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(StoredCalls("centrala.db").size(), 5u);
  EXPECT_NE(fakes::ReadFile("host.log").find("mode records"), std::string::npos) << fakes::ReadFile("host.log");
}

struct SetKeys {
  const char* name;
  std::set<std::string> leftOut;  // keys that stay commented out
};

void PrintTo(const SetKeys& keys, std::ostream* out) { *out << keys.name; }

class ExampleConfigurationWithItsKeysSet : public testing::TestWithParam<SetKeys> {};

TEST_P(ExampleConfigurationWithItsKeysSet, RunsOverASerialLineAndCostsTheCallsWithItsTariff) {
  fakes::TempDir dir;
  int set = 0;
  fakes::WriteFile("centrala.conf",
                   WithKeysSet([&](const std::string& key) { return GetParam().leftOut.count(key) == 0; }, set));
  ASSERT_GT(set, 10) << fakes::ReadFile("centrala.conf");
  ASSERT_EQ(RunToEnd(kHost, {"run", "--config", "centrala.conf", "--help"}, "help.log").status, 0)
      << fakes::ReadFile("help.log") << fakes::ReadFile("centrala.conf");

  // The paths of the example are a site's; the test's own win on the command line.
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  Process host(kHost,
               {"run", "--config", "centrala.conf", "--line", name, "--db", "calls.db", "--module", kModule,
                "--capture", "capture.bin", "--log-file", "copy.log", "--stop-after-idle", "1"},
               "host.log");
  ASSERT_TRUE(WaitFor([] { return fakes::ReadFile("host.log").find("starting:") != std::string::npos; }))
      << fakes::ReadFile("host.log");
  ASSERT_TRUE(WriteAll(master, Lines(0, 20)));
  EXPECT_EQ(host.Wait(), 0) << fakes::ReadFile("host.log");
  ::close(slave);
  ::close(master);
  const std::string log = fakes::ReadFile("host.log");
  EXPECT_NE(log.find("(9600,8N1,none)"), std::string::npos) << log;
  EXPECT_NE(log.find("mode records, site zagreb, wait 1000 ms"), std::string::npos) << log;
  const std::vector<store::CallRow> rows = StoredCalls("calls.db");
  ASSERT_EQ(rows.size(), 20u) << log;
  EXPECT_EQ(rows[0].site, "zagreb");
  EXPECT_EQ(fakes::ReadFile("capture.bin"), Lines(0, 20));

  const Finished report =
      RunToEnd(kHost, {"report", "--config", "centrala.conf", "--db", "calls.db", "--by", "site"}, "report.log");
  ASSERT_EQ(report.status, 0) << fakes::ReadFile("report.log");
  std::int64_t pulses = 0;
  for (const store::CallRow& row : rows) pulses += row.pulses;
  char cost[32];
  std::snprintf(cost, sizeof cost, "%lld.%02lld EUR", static_cast<long long>(pulses * 12 / 100),
                static_cast<long long>(pulses * 12 % 100));
  EXPECT_NE(report.out.find(cost), std::string::npos) << "0.12 a pulse for " << pulses << " pulses:\n" << report.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExampleConfigurationWithItsKeysSet,
                         testing::Values(SetKeys{"SerialAsOneSetting",
                                                 {"baud", "data-bits", "parity", "stop-bits", "flow"}},
                                         SetKeys{"SerialSettingsApart", {"serial"}}),
                         [](const testing::TestParamInfo<SetKeys>& info) { return std::string(info.param.name); });

}  // namespace
