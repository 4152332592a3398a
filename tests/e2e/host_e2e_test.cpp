// centrala run end to end against exchanges the test plays itself: over loopback TCP and over a
// pseudo-terminal, with a database that refuses writes for a while, stopped by SIGTERM mid-run,
// and given bad command lines and configuration files.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "exchange_fakes.h"
#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

const std::string kHost = CENTRALA_HOST_BINARY;

// Every stored row is the expected call of its position, and nothing is stored twice.
void ExpectCallsInOrder(const std::vector<store::CallRow>& rows, int count) {
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const store::CallRow want = ExpectedRow(i);
    ASSERT_EQ(rows[i].start.size(), 19u) << rows[i].start;
    EXPECT_EQ(rows[i].start.substr(5), want.start) << "call " << i;
    EXPECT_EQ(rows[i].durationSeconds, want.durationSeconds) << "call " << i;
    EXPECT_EQ(rows[i].extension, want.extension) << "call " << i;
    EXPECT_EQ(rows[i].dialledNumber, want.dialledNumber) << "call " << i;
    EXPECT_EQ(rows[i].pulses, want.pulses) << "call " << i;
  }
}

std::string Lines(int from, int to) {
  std::string bytes;
  for (int i = from; i < to; ++i) bytes += CallLine(i);
  return bytes;
}

std::string ReadText(const std::string& path) { return fakes::ReadFile(path); }

TEST(HostEndToEnd, StoresEveryCallSentOverLoopbackTcpOnce) {
  fakes::TempDir dir;
  Listener listener;
  Process host(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port()), "--wait-ms", "100",
                       "--stop-after-idle", "1", "--capture", "capture.bin"},
               "host.log");
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0) << ReadText("host.log");
  ASSERT_TRUE(WriteAll(peer, Lines(0, 200)));
  EXPECT_EQ(host.Wait(), 0) << ReadText("host.log");
  ::close(peer);
  ExpectCallsInOrder(StoredCalls("centrala.db"), 200);
  EXPECT_EQ(fakes::ReadFile("capture.bin"), Lines(0, 200)) << "the capture holds every byte received";
  const std::string log = ReadText("host.log");
  EXPECT_NE(log.find("starting: line tcp:127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped: 200 calls stored, 0 queued"), std::string::npos) << log;
}

TEST(HostEndToEnd, StoresEveryCallSentOverAPseudoTerminalOnce) {
  fakes::TempDir dir;
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  Process host(kHost, {"run", "--line", name, "--serial", "9600,8N1", "--wait-ms", "100", "--stop-after-idle", "1"},
               "host.log");
  // The host opens the port itself; the test writes once it is there.
  ASSERT_TRUE(WaitFor([] { return ReadText("host.log").find("starting:") != std::string::npos; }))
      << ReadText("host.log");
  ASSERT_TRUE(WriteAll(master, Lines(0, 50)));
  EXPECT_EQ(host.Wait(), 0) << ReadText("host.log");
  ExpectCallsInOrder(StoredCalls("centrala.db"), 50);
  ::close(slave);
  ::close(master);
}

TEST(HostEndToEnd, CallsWaitInTheRetryListWhileTheDatabaseRefusesWritesAndAllArriveAfterwards) {
  fakes::TempDir dir;
  {
    auto opened = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 100);
    ASSERT_TRUE(opened) << opened.failure().message;
  }
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open("centrala.db", &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  Listener listener;
  Process host(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port()), "--wait-ms", "100",
                       "--busy-timeout-ms", "20", "--stop-after-idle", "1"},
               "host.log");
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0) << ReadText("host.log");
  constexpr int kCalls = 6;
  ASSERT_TRUE(WriteAll(peer, Lines(0, kCalls)));
  const bool queued = WaitFor([] { return FileSize("PACKET.LST") >= kCalls * 64; });
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  ASSERT_TRUE(queued) << "every refused call went to PACKET.LST\n" << ReadText("host.log");
  EXPECT_EQ(host.Wait(), 0) << ReadText("host.log");
  ::close(peer);

  const auto rows = StoredCalls("centrala.db");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCalls)) << ReadText("host.log");
  std::set<std::string> numbers;
  for (const auto& row : rows) numbers.insert(row.dialledNumber);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(numbers.count(ExpectedRow(i).dialledNumber), 1u) << "call " << i;
  EXPECT_EQ(FileSize("PACKET.LST"), 0u);
  EXPECT_EQ(FileSize("PACKET.ERR"), 0u) << "no call was given up";
  EXPECT_NE(ReadText("host.log").find("calls wait in PACKET.LST"), std::string::npos);
}

TEST(HostEndToEnd, SigtermMidRunExitsZeroAndLosesNothingStoredOrQueued) {
  fakes::TempDir dir;
  Listener listener;
  Process host(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port()), "--wait-ms", "100",
                       "--capture", "capture.bin"},
               "host.log");
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0) << ReadText("host.log");
  std::atomic<bool> sending{true};
  std::thread exchange([&] {
    for (int i = 0; i < 5000 && sending.load(); ++i) {
      if (!WriteAll(peer, CallLine(i))) break;
      if (i % 20 == 19) std::this_thread::sleep_for(5ms);
    }
  });
  // Whatever the test's end, the exchange stops and is joined before the host is reaped.
  struct StopExchange {
    std::atomic<bool>& sending;
    std::thread& exchange;
    int peer;
    ~StopExchange() {
      sending.store(false);
      ::shutdown(peer, SHUT_RDWR);
      if (exchange.joinable()) exchange.join();
      ::close(peer);
    }
  } stopExchange{sending, exchange, peer};
  ASSERT_TRUE(WaitFor([] { return StoredCalls("centrala.db").size() >= 100; })) << ReadText("host.log");
  host.Signal(SIGTERM);
  const auto status = host.Wait();
  ASSERT_EQ(status, 0) << ReadText("host.log");

  // Every call line the host took from the line (its 60 characters; the CR LF may still be unread)
  // is stored, in order, or waits in PACKET.LST.
  const std::string captured = fakes::ReadFile("capture.bin");
  const std::size_t lineSize = CallLine(0).size();
  const std::size_t partial = captured.size() % lineSize;
  const auto received = static_cast<int>(captured.size() / lineSize + (partial >= 60 ? 1 : 0));
  const auto rows = StoredCalls("centrala.db");
  const auto queued = static_cast<int>(FileSize("PACKET.LST") / 64);
  EXPECT_EQ(static_cast<int>(rows.size()) + queued, received) << ReadText("host.log");
  ExpectCallsInOrder(rows, static_cast<int>(rows.size()));
  EXPECT_TRUE(partial == 0 || partial >= 60) << "the host stopped between lines, not inside one";
  EXPECT_NE(ReadText("host.log").find("stopped: " + std::to_string(rows.size()) + " calls stored"), std::string::npos)
      << ReadText("host.log");
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;
  std::string config;    // written to bad.toml when not empty, byte for byte
  int status;
  const char* mentions;  // the message names the problem
};

void PrintTo(const BadInput& b, std::ostream* out) { *out << b.name; }

class BadInputTest : public testing::TestWithParam<BadInput> {};

// A journal whose state is damaged is refused with 65 before the line is read, naming the file and
// what to do; nothing in the work directory is changed.
TEST(HostEndToEnd, ADamagedJournalStateIsRefusedWith65NamingItAndTheWayOut) {
  fakes::TempDir dir;
  ASSERT_EQ(::mkdir("work", 0750), 0);
  ASSERT_EQ(::mkdir("work/journal", 0750), 0);
  const std::string damaged(512, '\x5a');
  fakes::WriteFile("work/journal/state", damaged);
  const Finished result =
      RunToEnd(kHost, {"run", "--line", "file:/dev/null", "--workdir", "work", "--stop-after-idle", "0"}, "host.log");
  const std::string log = ReadText("host.log");
  EXPECT_EQ(result.status, 65) << log;
  EXPECT_NE(log.find("journal/state is not the journal's state"), std::string::npos) << log;
  EXPECT_NE(log.find("move journal aside to start a new journal"), std::string::npos) << log;
  EXPECT_EQ(fakes::ReadFile("work/journal/state"), damaged) << "left as it was";
}

TEST_P(BadInputTest, GetsAClearMessageAndItsExitCode) {
  fakes::TempDir dir;
  const BadInput& b = GetParam();
  if (!b.config.empty()) std::ofstream("bad.toml") << b.config;
  fakes::WriteFile("empty.db", "");
  ::chmod("empty.db", 0644);  // readable by all, whatever the umask
  const Finished result = RunToEnd(kHost, b.args, "host.log");
  const std::string log = ReadText("host.log");
  EXPECT_EQ(result.status, b.status) << log;
  EXPECT_NE(log.find(b.mentions), std::string::npos) << log;
  EXPECT_FALSE(fakes::FileExists("centrala.db")) << "a refused run creates no database";
}

// The table keeps its layout, a case or two to a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CommandLineAndConfiguration, BadInputTest,
    testing::Values(
        BadInput{"noSubcommand", {}, "", 64, "subcommand"},
        BadInput{"unknownSubcommand", {"collect"}, "", 64, "collect"},
        BadInput{"missingLine", {"run"}, "", 64, "--line"},
        BadInput{"unknownOption", {"run", "--line", "tcp:127.0.0.1:9", "--speed", "9600"}, "", 64, "--speed"},
        BadInput{"malformedTcpLine", {"run", "--line", "tcp:127.0.0.1"}, "", 64, "tcp:HOST:PORT"},
        BadInput{"unknownLineKind", {"run", "--line", "ttyUSB0"}, "", 64, "serial device"},
        BadInput{"unsupportedBaud", {"run", "--line", "/dev/null", "--serial", "9601,8N1"}, "", 64, "9601"},
        BadInput{"unsupportedParity", {"run", "--line", "/dev/null", "--parity", "M"}, "", 64, "parity"},
        BadInput{"unsupportedDataBits", {"run", "--line", "/dev/null", "--data-bits", "5"}, "", 64, "5 data bits"},
        BadInput{"serialTwice", {"run", "--line", "/dev/null", "--serial", "9600,8N1", "--baud", "1200"}, "", 64,
                 "excludes"},
        BadInput{"serialOnTcp", {"run", "--line", "tcp:127.0.0.1:9", "--serial", "9600,8N1"}, "", 64,
                 "only to a serial line"},
        BadInput{"waitNotANumber", {"run", "--line", "tcp:127.0.0.1:9", "--wait-ms", "soon"}, "", 64, "--wait-ms"},
        BadInput{"waitOutOfRange", {"run", "--line", "tcp:127.0.0.1:9", "--wait-ms", "0"}, "", 64, "--wait-ms"},
        BadInput{"unknownMode", {"run", "--line", "tcp:127.0.0.1:9", "--mode", "both"}, "", 64, "--mode"},
        BadInput{"missingConfigFile", {"run", "--config", "missing.toml"}, "", 66, "missing.toml"},
        BadInput{"unknownConfigKey", {"run", "--config", "bad.toml"}, "[run]\nline = \"tcp:127.0.0.1:9\"\nspeed = 1\n",
                 78, "speed"},
        BadInput{"configValueNotANumber", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"tcp:127.0.0.1:9\"\nwait-ms = \"soon\"\n", 78, "configuration file"},
        BadInput{"configUnsupportedSerial", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"/dev/null\"\nserial = \"9600,9N1\"\n", 78, "9 data bits"},
        BadInput{"configNulInLine", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"file:/dev/null\0.bin\"\nwait-ms = 50\nstop-after-idle = 0\n"s, 78,
                 "configuration file: the value of run.line holds a NUL byte"},
        BadInput{"configNulInDatabase", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"tcp:127.0.0.1:9\"\ndb = \"calls.db\0.old\"\n"s, 78, "run.db holds a NUL byte"},
        BadInput{"configNotToml", {"run", "--config", "bad.toml"}, "[[[\n", 78, "configuration file"},
        BadInput{"missingReplayFile", {"run", "--line", "file:missing.bin"}, "", 66, "missing.bin"},
        BadInput{"unreachableTcp", {"run", "--line", "tcp:127.0.0.1:1"}, "", 69, "tcp:127.0.0.1:1"},
        BadInput{"missingModule", {"run", "--line", "file:/dev/null", "--module", "/nonexistent/libcentrala.so"},
                 "", 69, "module"},
        BadInput{"commandsWithoutSignon", {"run", "--line", "file:/dev/null", "--mode", "commands"}, "", 78,
                 "sign-on"},
        BadInput{"commandsWithMissingSignonFile",
                 {"run", "--line", "file:/dev/null", "--mode", "commands", "--signon-file", "nope"}, "", 78,
                 "nope"},
        BadInput{"signonFileReadableByOthers",
                 {"run", "--line", "file:/dev/null", "--mode", "commands", "--signon-file", "empty.db"}, "", 78,
                 "other users may read or write it (mode 0644)"},
        BadInput{"signonFileNotARegularFile",
                 {"run", "--line", "file:/dev/null", "--mode", "commands", "--signon-file", "."}, "", 78,
                 "not a regular file"},
        BadInput{"captureInCommandMode",
                 {"run", "--line", "tcp:127.0.0.1:9", "--mode", "commands", "--capture", "c.bin"}, "", 64,
                 "sign-on text"},
        BadInput{"configCaptureInCommandMode", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"tcp:127.0.0.1:9\"\nmode = \"commands\"\ncapture = \"c.bin\"\n", 78, "sign-on text"},
        BadInput{"callsOfMissingDatabase", {"calls", "--db", "missing.db"}, "", 66, "missing.db"},
        BadInput{"requestWithBadDirectory", {"request", "add", "--db", "r.db", "--dir", "20;1", "--cat", "5"}, "",
                 64, "--dir"},
        BadInput{"requestWithBadCategory", {"request", "add", "--db", "r.db", "--dir", "201", "--cat", "5,CAT=9"},
                 "", 64, "--cat"},
        BadInput{"requestWithoutCategory", {"request", "add", "--db", "r.db", "--dir", "201"}, "", 64, "--cat"},
        BadInput{"requestToAMissingDatabase", {"request", "add", "--db", "r.db", "--dir", "201", "--cat", "5"}, "", 66,
                 "give --create to make it"},
        BadInput{"runWithBadSite", {"run", "--line", "tcp:127.0.0.1:9", "--site", "zagreb centar"}, "", 64, "--site"},
        BadInput{"callsWithBadSite", {"calls", "--db", "r.db", "--site", "-x"}, "", 64, "--site"},
        BadInput{"callsFromAnImpossibleDate", {"calls", "--db", "r.db", "--from", "2026-02-30"}, "", 64,
                 "--from: \"2026-02-30\" is not a date"},
        BadInput{"callsToAMalformedTime", {"calls", "--db", "r.db", "--to", "2026-03-01T9:00"}, "", 64,
                 "--to: \"2026-03-01T9:00\""},
        BadInput{"callsFromAfterTo", {"calls", "--db", "r.db", "--from", "2026-03-02", "--to", "2026-03-01"}, "", 64,
                 "--from 2026-03-02 is after --to 2026-03-01"},
        BadInput{"callsWithZeroLimit", {"calls", "--db", "r.db", "--limit", "0"}, "", 64, "--limit"},
        BadInput{"callsWithNegativeLimit", {"calls", "--db", "r.db", "--limit=-3"}, "", 64, "--limit"},
        BadInput{"callsWithLimitNotANumber", {"calls", "--db", "r.db", "--limit", "all"}, "", 64, "--limit"},
        BadInput{"callsOfAnExtensionWithAControl", {"calls", "--db", "r.db", "--extension", "20\x1b" "1"}, "", 64,
                 "--extension must not hold control characters"},
        BadInput{"callsToANumberWithAControl", {"calls", "--db", "r.db", "--number", "09\n1"}, "", 64,
                 "--number must not hold control characters"},
        BadInput{"callsAsCsvAndJson", {"calls", "--db", "r.db", "--csv", "--json"}, "", 64, "excludes"},
        BadInput{"reportWithoutBy", {"report", "--db", "r.db"}, "", 64, "--by"},
        BadInput{"reportByAnUnknownGroup", {"report", "--db", "r.db", "--by", "week"}, "", 64, "week"},
        BadInput{"reportWithADecimalComma", {"report", "--db", "r.db", "--by", "day", "--price-per-pulse", "0,12"},
                 "", 64, "--price-per-pulse: \"0,12\" is not an amount like 0.12"},
        BadInput{"reportWithFiveDecimalPlaces",
                 {"report", "--db", "r.db", "--by", "day", "--price-per-pulse", "0.00125"}, "", 64,
                 "--price-per-pulse"},
        BadInput{"reportWithANegativePrice", {"report", "--db", "r.db", "--by", "day", "--price-per-pulse=-1"}, "",
                 64, "--price-per-pulse"},
        BadInput{"reportInABadCurrency", {"report", "--db", "r.db", "--by", "day", "--currency", "eur"}, "", 64,
                 "--currency: \"eur\" is not three capital letters"},
        BadInput{"configReportWithADecimalComma", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[report]\nprice-per-pulse = \"0,12\"\n", 78,
                 "configuration file bad.toml: report.price-per-pulse: \"0,12\" is not an amount like 0.12"},
        BadInput{"configTariffWithANegativePrice", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[tariff]\nprice-per-pulse = \"-0.12\"\n", 78,
                 "configuration file bad.toml: tariff.price-per-pulse: \"-0.12\" is not an amount"},
        BadInput{"configTariffInABadCurrency", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[tariff]\ncurrency = \"kn\"\n", 78, "configuration file bad.toml: tariff.currency: \"kn\" is not"},
        BadInput{"configTariffInBothSections", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[tariff]\nprice-per-pulse = \"0.12\"\n[report]\nprice-per-pulse = \"0.10\"\n", 78,
                 "configuration file bad.toml: tariff.price-per-pulse: given in [report] too"},
        BadInput{"configTariffUnknownKey", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[tariff]\nprice = \"0.12\"\n", 78, "tariff.price"},
        BadInput{"configReportFromAnImpossibleDate", {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day"},
                 "[report]\nfrom = \"2026-02-30\"\n", 78,
                 "configuration file bad.toml: report.from: \"2026-02-30\" is not a date"},
        BadInput{"configCallsWithAControlInTheExtension", {"calls", "--config", "bad.toml", "--db", "r.db"},
                 "[calls]\nextension = \"20\x1b" "1\"\n", 78,
                 "configuration file bad.toml: calls.extension: --extension must not hold control characters"},
        BadInput{"configCallsOfABadSite", {"calls", "--config", "bad.toml", "--db", "r.db"}, "[calls]\nsite = \"-x\"\n",
                 78, "configuration file bad.toml: calls.site:"},
        BadInput{"typedPriceIsTheCommandLinesMistakeDespiteTheConfig",
                 {"report", "--config", "bad.toml", "--db", "r.db", "--by", "day", "--price-per-pulse", "0,5"},
                 "[tariff]\nprice-per-pulse = \"0.12\"\n", 64, "--price-per-pulse: \"0,5\""},
        BadInput{"configRunSerialNamesTheKey", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"/dev/null\"\nserial = \"9600,9N1\"\n", 78, "configuration file bad.toml: run.serial:"},
        BadInput{"extensionNameWithAControl", {"extension", "set", "--db", "r.db", "201", "Recep\ttion"}, "", 64,
                 "the name must be given and hold no control characters"},
        BadInput{"extensionNameWithAnEscape", {"extension", "set", "--db", "r.db", "201", "\x1b[2JReception"}, "", 64,
                 "the name must be given"},
        BadInput{"extensionEmptyName", {"extension", "set", "--db", "r.db", "201", ""}, "", 64, "the name"},
        BadInput{"extensionWithAControl", {"extension", "set", "--db", "r.db", "20\n1", "Reception"}, "", 64,
                 "the extension must be given"},
        BadInput{"extensionWithoutAName", {"extension", "set", "--db", "r.db", "201"}, "", 64, "name"},
        BadInput{"extensionRemoveOfMissingDatabase", {"extension", "remove", "--db", "missing.db", "201"}, "", 66,
                 "missing.db"},
        BadInput{"extensionWithoutAction", {"extension", "--db", "r.db"}, "", 64, "subcommand"},
        BadInput{"reportFromAnImpossibleDate", {"report", "--db", "r.db", "--by", "day", "--from", "2025-02-29"}, "",
                 64, "--from: \"2025-02-29\""},
        BadInput{"requestWithoutAction", {"request", "--db", "r.db"}, "", 64, "subcommand"},
        BadInput{"requestsOfMissingDatabase", {"requests", "--db", "missing.db"}, "", 66,
                 "centrala: database missing.db does not exist\n"},
        BadInput{"requestsWithoutDatabase", {"requests"}, "", 64, "centrala: --db is required\n"},
        BadInput{"extensionListOfMissingDatabase", {"extension", "list", "--db", "missing.db"}, "", 66,
                 "centrala: database missing.db does not exist\n"},
        BadInput{"statusOfAMissingWorkDirectory", {"status", "--workdir", "nowhere"}, "", 66,
                 "centrala: database nowhere/centrala.db does not exist\n"},
        BadInput{"setasideOfAMissingWorkDirectory", {"setaside", "--workdir", "nowhere"}, "", 66,
                 "centrala: work directory nowhere does not exist\n"},
        BadInput{"requeueOfAMissingWorkDirectory", {"setaside", "requeue", "--workdir", "nowhere"}, "", 66,
                 "centrala: work directory nowhere: No such file or directory\n"},
        BadInput{"requeueWithAnUnknownOption", {"setaside", "requeue", "--speed", "1"}, "", 64, "--speed"},
        BadInput{"unsupportedStopBits", {"run", "--line", "/dev/null", "--stop-bits", "3"}, "", 64, "3 stop bits"},
        BadInput{"unsupportedFlow", {"run", "--line", "/dev/null", "--flow", "dtr"}, "", 64,
                 "centrala: flow control \"dtr\" is not supported (use none, rtscts or xonxoff)\n"},
        BadInput{"badMaxNotASize", {"run", "--line", "file:/dev/null", "--bad-max", "12X"}, "", 64,
                 "centrala: --bad-max: \"12X\" is not a size like 100M (digits, then K, M or G)\n"},
        BadInput{"configBadMaxNamesTheKey", {"run", "--config", "bad.toml"},
                 "[run]\nline = \"file:/dev/null\"\nbad-max = \"1Q\"\n", 78,
                 "centrala: configuration file bad.toml: run.bad-max: \"1Q\" is not a size like 100M"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });
// clang-format on

// tariff is a command of its own, add or list, whose own options are the configuration file's.
INSTANTIATE_TEST_SUITE_P(
    DepartmentsAndTariffs, BadInputTest,
    testing::Values(BadInput{"tariffWithoutAction", {"tariff", "--currency", "EUR"}, "", 64, "subcommand"},
                    BadInput{"tariffWithoutActionAfterTheConfig",
                             {"--config", "bad.toml", "tariff"},
                             "[tariff]\ncurrency = \"EUR\"\n",
                             64,
                             "subcommand"},
                    BadInput{"tariffAddWithoutPrice",
                             {"tariff", "add", "--db", "r.db", "--from", "2026-01-01", "--currency", "EUR"},
                             "",
                             64,
                             "--price-per-pulse is required"},
                    BadInput{"tariffAddFromAnImpossibleDate",
                             {"tariff", "add", "--db", "r.db", "--from", "2026-02-30", "--price-per-pulse", "0.1",
                              "--currency", "EUR"},
                             "",
                             64,
                             "tariff add: --from: \"2026-02-30\" is not a date"},
                    BadInput{"tariffAddWithADecimalComma",
                             {"tariff", "add", "--db", "r.db", "--from", "2026-01-01", "--price-per-pulse", "0,1",
                              "--currency", "EUR"},
                             "",
                             64,
                             "tariff add: --price-per-pulse: \"0,1\" is not an amount"},
                    BadInput{"tariffAddInABadCurrency",
                             {"tariff", "add", "--db", "r.db", "--from", "2026-01-01", "--price-per-pulse", "0.1",
                              "--currency", "eur"},
                             "",
                             64,
                             "tariff add: --currency: \"eur\" is not three capital letters"},
                    BadInput{"tariffListOfMissingDatabase",
                             {"tariff", "list", "--db", "missing.db"},
                             "",
                             66,
                             "centrala: database missing.db does not exist\n"},
                    BadInput{"extensionInADepartmentLikeTheLabelOfNone",
                             {"extension", "set", "--db", "r.db", "201", "Desk", "--department", "(no department)"},
                             "",
                             64,
                             "--department must not begin with \"(\""},
                    BadInput{"extensionInADepartmentWithAControl",
                             {"extension", "set", "--db", "r.db", "201", "Desk", "--department", "Sa\x1b[2Jles"},
                             "",
                             64,
                             "--department must not hold control characters"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// What --help shows of each subcommand: its usage and the options whose default, requirement or
// exclusions a builder could lose, each as a whole line.
TEST(HostEndToEnd, EachSubcommandsHelpShowsItsUsageDefaultsAndExclusions) {
  // A subcommand's case to a line or two.
  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--help"},
       {"Usage: centrala [OPTIONS] SUBCOMMAND",
        "  setaside                    List the calls set aside in PACKET.BAD and PACKET.ERR"}},
      {{"run", "--help"},
       {"Usage: centrala run [OPTIONS]",
        "  --line LINE REQUIRED        Serial device (/dev/ttyUSB0), tcp:HOST:PORT, "
        "rfc2217:HOST:PORT (a converter in telnet mode, set to --serial) or "
        "file:PATH (a capture to replay)",
        "  --mode MODE:{records,commands}=records",
        "  --bad-max SIZE=100M         Bound of PACKET.BAD, in bytes or "
        "with K, M or G (0: no bound); past it a call with an impossible "
        "date is kept in the log only",
        "  --serial SETTINGS=9600,8N1,none Excludes: --baud --data-bits --parity --stop-bits --flow",
        "  --flow FLOW:{none,rtscts,xonxoff}=none Excludes: --serial"}},
      {{"request", "--help"}, {"Usage: centrala request [OPTIONS] SUBCOMMAND"}},
      {{"request", "add", "--help"},
       {"Usage: centrala request add [OPTIONS]", "  --cat CATEGORY REQUIRED     Category (class of service) to set",
        "  --code CODE=63              Command code; 63 is the category change"}},
      {{"requests", "--help"}, {"Usage: centrala requests [OPTIONS]", "  --db DB REQUIRED            SQLite database "
                                                                     "file or PostgreSQL URI"}},
      {{"calls", "--help"}, {"Usage: centrala calls [OPTIONS]", "  --json Excludes: --csv      JSON Lines: one object "
                                                               "per call",
                             "  --last-month Excludes: --from --to --month"}},
      {{"report", "--help"},
       {"Usage: centrala report [OPTIONS]", "  --by GROUP:{extension,day,month,number,site,department,setaside} REQUIRED",
        "  --currency CODE=EUR         Currency of the price, three capital letters",
        "  --html FILE Excludes: --csv --json", "  --month MONTH Excludes: --from --to --last-month",
        "  --sort ORDER:{calls,duration,pulses,cost}"}},
      {{"extension", "set", "--help"},
       {"Usage: centrala extension set [OPTIONS] extension name",
        "  name NAME REQUIRED          Its name, as \"Reception\""}},
      {{"extension", "remove", "--help"}, {"Usage: centrala extension remove [OPTIONS] extension"}},
      {{"status", "--help"},
       {"Usage: centrala status [OPTIONS]",
        "  --workdir DIR=.             Directory of the "
        "record files"}},
      {{"setaside", "requeue", "--help"},
       {"Usage: centrala setaside requeue [OPTIONS]", "  --workdir DIR=.             Directory of the record files"}},
  };
  // clang-format on
  fakes::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[1] : ""));
    const Finished result = RunToEnd(kHost, c.args, "help.log");
    EXPECT_EQ(result.status, 0) << ReadText("help.log");
    for (const std::string& line : c.lines) {
      EXPECT_NE(("\n" + result.out).find("\n" + line + "\n"), std::string::npos) << line << "\nin:\n" << result.out;
    }
  }
  const Finished top = RunToEnd(kHost, {"--help"}, "help.log");
  EXPECT_NE(top.out.find("\n  tariff "), std::string::npos) << "tariff add and list are commands";
  const Finished tariff = RunToEnd(kHost, {"tariff", "--help"}, "help.log");
  EXPECT_EQ(tariff.out.find("--price-per-pulse"), std::string::npos) << "[tariff]'s keys are the file's alone";
}

// The units give the credential "signon" a line end alone when its file is missing, so that a site
// that only collects records starts unchanged; command mode must still refuse at once, saying why.
// A credential with a setting in it is taken, and the run goes ahead.
TEST(HostEndToEnd, RefusesCommandModeWhoseSignonSettingIsEmpty) {
  struct Case {
    const char* name;
    bool credential;      // in $CREDENTIALS_DIRECTORY, else --signon-file
    std::string content;
    int status;
    const char* mentions;
  };
  const Case cases[] = {
      {"the units' fallback credential", true, "\n", 78, "the systemd credential \"signon\" is empty"},
      {"an empty credential", true, "", 78, "the systemd credential \"signon\" is empty"},
      {"an empty file", false, "", 78, "is empty: command mode needs the sign-on setting"},
      {"a file with a line end alone", false, "\r\n", 78, "is empty"},
      {"a credential with a setting", true, "TESTA;\n", 0, "sign-on file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    fakes::WriteFile("signon", c.content);
    ::chmod("signon", 0400);
    std::vector<std::string> args = {"run", "--line", "file:/dev/null", "--mode", "commands", "--wait-ms", "50",
                                     "--stop-after-idle", "0"};
    if (c.credential) {
      ::setenv("CREDENTIALS_DIRECTORY", dir.path().c_str(), 1);
    } else {
      args.insert(args.end(), {"--signon-file", "signon"});
    }
    const Finished result = RunToEnd(kHost, args, "host.log");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    const std::string log = ReadText("host.log");
    EXPECT_EQ(result.status, c.status) << log;
    EXPECT_NE(log.find(c.mentions), std::string::npos) << log;
    EXPECT_EQ(fakes::FileExists("centrala.db"), c.status == 0) << log;
  }
}

TEST(HostEndToEnd, ReportsRequestsCallsAndStatusForPeopleAndScripts) {
  fakes::TempDir dir;
  ASSERT_EQ(RunToEnd(kHost,
                     {"request", "add", "--db", "centrala.db", "--create", "--site", "zagreb", "--new-site", "--dir",
                      "201", "--cat", "5"},
                     "host.log")
                .status,
            0);
  const Finished requests = RunToEnd(kHost, {"requests", "--db", "centrala.db"}, "host.log");
  EXPECT_EQ(requests.status, 0);
  EXPECT_NE(requests.out.find("201"), std::string::npos) << requests.out;
  EXPECT_NE(requests.out.find("queued"), std::string::npos) << requests.out;
  fakes::WriteFile("capture.bin", Lines(0, 3));
  ASSERT_EQ(RunToEnd(kHost, {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle", "0"},
                     "host.log")
                .status,
            0)
      << ReadText("host.log");
  const Finished csv = RunToEnd(kHost, {"calls", "--db", "centrala.db", "--csv"}, "host.log");
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "start,duration_seconds,extension,dialled_number,pulses,received_at");
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
  const Finished status = RunToEnd(kHost, {"status", "--db", "centrala.db", "--workdir", "."}, "host.log");
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("calls stored: 3"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("queued 1"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("PACKET.LST: 0 slots"), std::string::npos) << status.out;
}

// The calls of StoreReportCalls, written out so that the output can be compared whole.
const store::CallRow kReportCalls[] = {
    {"2026-03-01 10:00:00", 135, "201", "0915551234", 3, "2026-03-01 10:02:20", "zagreb"},
    {"2026-02-28 09:00:00", 60, "202", "0123456", 1, "2026-02-28 09:01:05", "zagreb"},
    {"2026-03-01 23:59:59", 61, "202", "09\"1\\\n\x01\u010c", 2, "2026-03-02 00:01:05", "split"},
    {"2026-03-02 00:00:00", 5, "201", "0915550000", 1, "2026-03-02 00:00:10", "zagreb"},
};

// A database made here, with kReportCalls.
void StoreReportCalls(const std::string& path) {
  auto opened = store::Database::Open(path, store::Database::OpenMode::kCreate, 1000);
  ASSERT_TRUE(opened) << opened.failure().message;
  for (const auto& call : kReportCalls) ASSERT_EQ((*opened)->StoreCall(call), store::Stored::kStored);
}

TEST(HostEndToEnd, ListsTheCallsOfAPeriodAsJsonLinesCsvAndColumns) {
  fakes::TempDir dir;
  StoreReportCalls("calls.db");
  const Finished json =
      RunToEnd(kHost, {"calls", "--db", "calls.db", "--from", "2026-03-01", "--to", "2026-03-01", "--json"}, "host.log");
  EXPECT_EQ(json.status, 0) << ReadText("host.log");
  EXPECT_EQ(json.out,
            "{\"start\":\"2026-03-01T10:00:00\",\"duration_seconds\":135,\"extension\":\"201\",\"name\":null,"
            "\"dialled_number\":"
            "\"0915551234\",\"pulses\":3,\"received_at\":\"2026-03-01T10:02:20\",\"site\":\"zagreb\"}\n"
            "{\"start\":\"2026-03-01T23:59:59\",\"duration_seconds\":61,\"extension\":\"202\",\"name\":null,"
            "\"dialled_number\":\"09\\\"1\\\\\\n\\u0001\u010c\",\"pulses\":2,\"received_at\":\"2026-03-02T00:01:05\",\"site\":\"split\"}\n");
  const Finished csv = RunToEnd(kHost, {"calls", "--db", "calls.db", "--csv", "--number", "0915"}, "host.log");
  EXPECT_EQ(csv.status, 0) << ReadText("host.log");
  EXPECT_EQ(csv.out,
            "start,duration_seconds,extension,dialled_number,pulses,received_at\n"
            "2026-03-01T10:00:00,135,201,0915551234,3,2026-03-01T10:02:20\n"
            "2026-03-02T00:00:00,5,201,0915550000,1,2026-03-02T00:00:10\n");
  const Finished table =
      RunToEnd(kHost, {"calls", "--db", "calls.db", "--extension", "202", "--limit", "1"}, "host.log");
  EXPECT_EQ(table.status, 0) << ReadText("host.log");
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')).substr(0, 5), "START");
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 2) << table.out;
  EXPECT_NE(table.out.find("2026-02-28 09:00:00 1:00"), std::string::npos) << table.out;
}

// Reads the CSV with Python's csv module and the JSON Lines with its json module: every CSV field is
// the JSON's value of that key, both times are ISO 8601, and one line per call is printed for the
// test to compare with the calls it stored.
constexpr const char* kReadBothForms = R"(import csv, json, re, sys
iso = re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$')
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.DictReader(f))
with open(sys.argv[2], encoding='utf-8') as f:
    objects = [json.loads(line) for line in f]
if len(rows) != len(objects):
    sys.exit('%d CSV rows, %d JSON objects' % (len(rows), len(objects)))
for row, obj in zip(rows, objects):
    for key, text in row.items():
        value = int(text) if isinstance(obj[key], int) else text
        if value != obj[key]:
            sys.exit('%s: CSV %r, JSON %r' % (key, text, obj[key]))
    if not iso.match(obj['start']) or not iso.match(obj['received_at']):
        sys.exit('not ISO 8601: %r' % obj)
    print(obj['start'], obj['duration_seconds'], obj['extension'], json.dumps(obj['dialled_number']),
          obj['pulses'], obj['received_at'], obj['site'])
)";

TEST(HostEndToEnd, GivesTheSameCallsAsColumnsCsvAndJsonLinesReadBackByIndependentParsers) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not on PATH: the CSV and JSON are read back by its csv and json modules";
  fakes::TempDir dir;
  StoreReportCalls("calls.db");
  const Finished csv = RunToEnd(kHost, {"calls", "--db", "calls.db", "--csv"}, "host.log");
  const Finished json = RunToEnd(kHost, {"calls", "--db", "calls.db", "--json"}, "host.log");
  const Finished table = RunToEnd(kHost, {"calls", "--db", "calls.db"}, "host.log");
  ASSERT_EQ(csv.status + json.status + table.status, 0) << ReadText("host.log");
  fakes::WriteFile("calls.csv", csv.out);
  fakes::WriteFile("calls.jsonl", json.out);
  fakes::WriteFile("read.py", kReadBothForms);
  const Finished read = RunToEnd(python, {"read.py", "calls.csv", "calls.jsonl"}, "python.log");
  ASSERT_EQ(read.status, 0) << ReadText("python.log") << csv.out << json.out;

  EXPECT_EQ(read.out,
            "2026-02-28T09:00:00 60 202 \"0123456\" 1 2026-02-28T09:01:05 zagreb\n"
            "2026-03-01T10:00:00 135 201 \"0915551234\" 3 2026-03-01T10:02:20 zagreb\n"
            "2026-03-01T23:59:59 61 202 \"09\\\"1\\\\\\n\\u0001\\u010c\" 2 2026-03-02T00:01:05 split\n"
            "2026-03-02T00:00:00 5 201 \"0915550000\" 1 2026-03-02T00:00:10 zagreb\n");
  for (const auto& call : kReportCalls) {
    char columns[64];
    std::snprintf(columns, sizeof columns, "\n%s %lld:%02lld", call.start.c_str(),
                  static_cast<long long>(call.durationSeconds / 60), static_cast<long long>(call.durationSeconds % 60));
    EXPECT_NE(table.out.find(columns), std::string::npos) << columns << "\n" << table.out;
  }
  EXPECT_LT(table.out.find("2026-02-28 09:00:00"), table.out.find("2026-03-02 00:00:00")) << "by start, as the others";
}

TEST(HostEndToEnd, FollowsTheCallsAsTheyAreStoredUntilInterrupted) {
  fakes::TempDir dir;
  ASSERT_EQ(RunToEnd(kHost,
                     {"request", "add", "--db", "centrala.db", "--create", "--site", "zagreb", "--new-site", "--dir",
                      "201", "--cat", "5"},
                     "add.log")
                .status,
            0);
  Process follow(kHost, {"calls", "--db", "centrala.db", "--follow", "--json"}, "follow.log");
  std::string capture;
  for (int i = 0; i < 5; ++i) capture += CallLine(i);
  fakes::WriteFile("capture.bin", capture);
  const Finished run =
      RunToEnd(kHost, {"run", "--line", "file:capture.bin", "--wait-ms", "100", "--stop-after-idle", "1"}, "host.log");
  ASSERT_EQ(run.status, 0) << ReadText("host.log");
  for (int i = 0; i < 5; ++i) {
    const auto line = follow.ReadLine(30s);
    ASSERT_TRUE(line) << "call " << i << " was not printed\n" << ReadText("follow.log");
    EXPECT_NE(line->find("\"dialled_number\":\"" + ExpectedRow(i).dialledNumber + "\""), std::string::npos) << *line;
  }
  follow.Signal(SIGINT);
  EXPECT_EQ(follow.Wait(30s), 0) << ReadText("follow.log");
}

TEST(HostEndToEnd, ListsTheCallsSetAsideWithTheirFieldsDecoded) {
  fakes::TempDir dir;
  fakes::CallFields wrongDate;
  wrongDate.start = "13141025";
  fakes::WriteFile("PACKET.BAD", fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(wrongDate), 0)) + "\r\n");
  fakes::WriteFile("PACKET.ERR", fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(), 3)) + "\r\n");
  const Finished listed = RunToEnd(kHost, {"setaside", "--workdir", "."}, "host.log");
  ASSERT_EQ(listed.status, 0) << ReadText("host.log");
  EXPECT_NE(listed.out.find("PACKET.BAD  1     13-14 10:25"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("PACKET.ERR  1     03-14 10:25"), std::string::npos) << listed.out;
  EXPECT_EQ(RunToEnd(kHost, {"setaside", "--workdir", "no/such/dir"}, "host.log").status, 66);
}

TEST(HostEndToEnd, ShowsTheNamesOfExtensionsBesideTheirCallsButNotInTheCsv) {
  fakes::TempDir dir;
  StoreReportCalls("calls.db");
  const Finished set = RunToEnd(kHost, {"extension", "set", "--db", "calls.db", "--site", "zagreb", "201", "Reception"},
                                "host.log");
  EXPECT_EQ(set.status, 0) << ReadText("host.log");
  EXPECT_EQ(set.out, "extension 201 of site zagreb is named Reception\n");
  ASSERT_EQ(RunToEnd(kHost, {"extension", "set", "--db", "calls.db", "--site", "zagreb", "202", "Ured \"Čakovec\""},
                     "host.log")
                .status,
            0);
  const Finished list = RunToEnd(kHost, {"extension", "list", "--db", "calls.db", "--site", "zagreb"}, "host.log");
  EXPECT_EQ(list.out, "EXTENSION   NAME\n201         Reception\n202         Ured \"Čakovec\"\n");
  const Finished table = RunToEnd(kHost, {"calls", "--db", "calls.db", "--site", "zagreb", "--limit", "2"}, "host.log");
  EXPECT_EQ(table.out,
            "START               DURATION  EXTENSION DIALLED NUMBER            PULSES  RECEIVED            NAME\n"
            "2026-02-28 09:00:00 1:00      202       0123456                   1       2026-02-28 09:01:05 Ured "
            "\"Čakovec\"\n"
            "2026-03-01 10:00:00 2:15      201       0915551234                3       2026-03-01 10:02:20 Reception\n");
  const Finished json = RunToEnd(kHost, {"calls", "--db", "calls.db", "--json", "--extension", "202"}, "host.log");
  EXPECT_EQ(json.out,
            "{\"start\":\"2026-02-28T09:00:00\",\"duration_seconds\":60,\"extension\":\"202\",\"name\":\"Ured "
            "\\\"Čakovec\\\"\",\"dialled_number\":\"0123456\",\"pulses\":1,\"received_at\":\"2026-02-28T09:01:05\","
            "\"site\":\"zagreb\"}\n"
            "{\"start\":\"2026-03-01T23:59:59\",\"duration_seconds\":61,\"extension\":\"202\",\"name\":null,"
            "\"dialled_number\":\"09\\\"1\\\\\\n\\u0001\u010c\",\"pulses\":2,\"received_at\":\"2026-03-02T00:01:05\","
            "\"site\":\"split\"}\n")
      << "split's 202 has no name";
  const Finished csv = RunToEnd(kHost, {"calls", "--db", "calls.db", "--csv", "--limit", "1"}, "host.log");
  EXPECT_EQ(csv.out,
            "start,duration_seconds,extension,dialled_number,pulses,received_at\n"
            "2026-02-28T09:00:00,60,202,0123456,1,2026-02-28T09:01:05\n");
  const Finished report =
      RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "extension", "--site", "zagreb", "--csv"}, "host.log");
  EXPECT_EQ(report.out,
            "extension,site,name,department,calls,duration_seconds,pulses\n"
            "201,zagreb,Reception,,2,140,4\n"
            "202,zagreb,\"Ured \"\"Čakovec\"\"\",,1,60,1\n"
            "TOTAL,,,,3,200,5\n");
  const Finished removed =
      RunToEnd(kHost, {"extension", "remove", "--db", "calls.db", "--site", "zagreb", "201"}, "host.log");
  EXPECT_EQ(removed.out, "extension 201 of site zagreb: name removed\n");
  const Finished again =
      RunToEnd(kHost, {"extension", "remove", "--db", "calls.db", "--site", "zagreb", "201"}, "host.log");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "extension 201 of site zagreb had no name\n");
}

// Departments set and listed, a report by department and by extension, and the tariffs added,
// listed and applied, all through the binary. kReportCalls: zagreb 201 2 calls 4 pulses (3 on 1
// March, 1 on 2 March), zagreb 202 1 pulse on 28 February, split 202 2 pulses on 1 March.
TEST(HostEndToEnd, CountsExtensionsToDepartmentsAndPricesCallsByTheTariffInForce) {
  fakes::TempDir dir;
  StoreReportCalls("calls.db");
  const auto run = [](const std::vector<std::string>& args) {
    const Finished result = RunToEnd(kHost, args, "host.log");
    EXPECT_EQ(result.status, 0) << ReadText("host.log");
    return result.out;
  };
  EXPECT_EQ(
      run({"extension", "set", "--db", "calls.db", "--site", "zagreb", "201", "Reception", "--department", "=Sales"}),
      "extension 201 of site zagreb is named Reception, in department =Sales\n");
  EXPECT_EQ(run({"extension", "set", "--db", "calls.db", "--site", "split", "202", "Split", "--department", "=Sales"}),
            "extension 202 of site split is named Split, in department =Sales\n");
  EXPECT_EQ(run({"extension", "set", "--db", "calls.db", "--site", "zagreb", "202", "Desk"}),
            "extension 202 of site zagreb is named Desk\n");
  EXPECT_EQ(run({"extension", "list", "--db", "calls.db", "--site", "zagreb"}),
            "EXTENSION   NAME                    DEPARTMENT\n"
            "201         Reception               =Sales\n"
            "202         Desk                    \n");
  // The department is a cell a spreadsheet would take for a formula: marked, as every name is.
  EXPECT_EQ(run({"report", "--db", "calls.db", "--by", "department", "--csv"}),
            "department,calls,duration_seconds,pulses\n"
            "(no department),1,60,1\n"
            "\"'=Sales\",3,201,6\n"
            "TOTAL,4,261,7\n");
  EXPECT_EQ(run({"report", "--db", "calls.db", "--by", "department", "--json"}),
            "{\"department\":null,\"calls\":1,\"duration_seconds\":60,\"pulses\":1}\n"
            "{\"department\":\"=Sales\",\"calls\":3,\"duration_seconds\":201,\"pulses\":6}\n"
            "{\"total\":true,\"calls\":4,\"duration_seconds\":261,\"pulses\":7}\n");

  // Zagreb: 0.10 from the start of 1 March, 0.25 from 2 March; split none, so the file's price.
  EXPECT_EQ(run({"tariff", "add", "--db", "calls.db", "--site", "zagreb", "--from", "2026-03-02", "--price-per-pulse",
                 "0.25", "--currency", "EUR"}),
            "tariff of site zagreb from 2026-03-02 00:00:00: 0.25 EUR per pulse\n");
  EXPECT_EQ(run({"tariff", "add", "--db", "calls.db", "--site", "zagreb", "--from", "2026-03-01T00:00",
                 "--price-per-pulse", "0.1", "--currency", "EUR"}),
            "tariff of site zagreb from 2026-03-01 00:00:00: 0.10 EUR per pulse\n");
  EXPECT_EQ(run({"tariff", "list", "--db", "calls.db", "--site", "zagreb"}),
            "SITE            FROM                 PRICE         CURRENCY\n"
            "zagreb          2026-03-01 00:00:00  0.10          EUR\n"
            "zagreb          2026-03-02 00:00:00  0.25          EUR\n");
  // tariff add writes for a site as extension set does: without --site the database holds two
  // sites' calls, and a site without calls needs --new-site.
  const std::vector<std::string> rijeka = {
      "tariff", "add", "--db", "calls.db", "--from", "2026-01-01", "--price-per-pulse", "1", "--currency", "EUR"};
  const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  for (const auto& args : {rijeka, with(rijeka, {"--site", "rijeka"})}) {
    const Finished refused = RunToEnd(kHost, args, "host.log");
    EXPECT_EQ(refused.status, 65) << ReadText("host.log");
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(run(with(rijeka, {"--site", "rijeka", "--new-site"})),
            "tariff of site rijeka from 2026-01-01 00:00:00: 1.00 EUR per pulse\n");
  EXPECT_EQ(run({"tariff", "list", "--db", "calls.db"}),
            "SITE            FROM                 PRICE         CURRENCY\n"
            "rijeka          2026-01-01 00:00:00  1.00          EUR\n"
            "zagreb          2026-03-01 00:00:00  0.10          EUR\n"
            "zagreb          2026-03-02 00:00:00  0.25          EUR\n")
      << "every site's, as extension list of a database of several sites";
  fakes::WriteFile("tariff.toml", "[tariff]\nprice-per-pulse = \"0.5\"\ncurrency = \"EUR\"\n");
  // 201: 3 x 0.10 + 1 x 0.25 = 0.55; zagreb 202 (28 February) and split 202 at the file's 0.5.
  EXPECT_EQ(run({"report", "--config", "tariff.toml", "--db", "calls.db", "--by", "extension"}),
            "EXTENSION                 SITE            NAME                    DEPARTMENT              CALLS   "
            "DURATION    PULSES    COST\n"
            "202                       split           Split                   =Sales                  1       "
            "0:01:01     2         1.00 EUR\n"
            "201                       zagreb          Reception               =Sales                  2       "
            "0:02:20     4         0.55 EUR\n"
            "202                       zagreb          Desk                                            1       "
            "0:01:00     1         0.50 EUR\n"
            "TOTAL                                                                                     4       "
            "0:04:21     7         2.05 EUR\n");
  EXPECT_EQ(
      run({"report", "--config", "tariff.toml", "--db", "calls.db", "--by", "department", "--price-per-pulse", "0.01"}),
      "DEPARTMENT                CALLS   DURATION    PULSES    COST\n"
      "(no department)           1       0:01:00     1         0.01 EUR\n"
      "=Sales                    3       0:03:21     6         0.06 EUR\n"
      "TOTAL                     4       0:04:21     7         0.07 EUR\n")
      << "a typed price is a what-if for every call";

  const Finished unpriced = RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "site"}, "host.log");
  EXPECT_EQ(unpriced.status, 65) << "split's calls and zagreb's first have no price";
  EXPECT_NE(ReadText("host.log").find("no tariff in force"), std::string::npos) << ReadText("host.log");
  run({"tariff", "add", "--db", "calls.db", "--site", "split", "--from", "2026-01-01", "--price-per-pulse", "1",
       "--currency", "USD"});
  const Finished mixed =
      RunToEnd(kHost, {"report", "--config", "tariff.toml", "--db", "calls.db", "--by", "site"}, "host.log");
  EXPECT_EQ(mixed.status, 65);
  EXPECT_NE(ReadText("host.log").find("the tariffs in force for these calls are in EUR and USD"), std::string::npos)
      << ReadText("host.log");
  EXPECT_EQ(run({"report", "--db", "calls.db", "--by", "site", "--site", "split"}),
            "SITE                      CALLS   DURATION    PULSES    COST\n"
            "split                     1       0:01:01     2         2.00 USD\n"
            "TOTAL                     1       0:01:01     2         2.00 USD\n")
      << "one currency when one site is reported";
}

TEST(HostEndToEnd, AddsUpCallsPerGroupWithTheirCostAsColumnsCsvAndJsonLines) {
  fakes::TempDir dir;
  StoreReportCalls("calls.db");
  const Finished table = RunToEnd(
      kHost, {"report", "--db", "calls.db", "--by", "extension", "--price-per-pulse", "0.125"}, "host.log");
  EXPECT_EQ(table.status, 0) << ReadText("host.log");
  EXPECT_EQ(table.out,
            "EXTENSION                 SITE            NAME                    CALLS   DURATION    PULSES    COST\n"
            "202                       split                                   1       0:01:01     2         0.25 EUR\n"
            "201                       zagreb                                  2       0:02:20     4         0.50 EUR\n"
            "202                       zagreb                                  1       0:01:00     1         0.13 EUR\n"
            "TOTAL                                                             4       0:04:21     7         0.88 EUR\n");
  const Finished csv = RunToEnd(kHost, {"report", "--db", "calls.db", "--by", "day", "--csv", "--site", "zagreb",
                                        "--price-per-pulse", "0.0125", "--currency", "HRK"},
                                "host.log");
  EXPECT_EQ(csv.status, 0) << ReadText("host.log");
  EXPECT_EQ(csv.out,
            "day,calls,duration_seconds,pulses,cost,currency\n"
            "2026-02-28,1,60,1,0.01,HRK\n"
            "2026-03-01,1,135,3,0.04,HRK\n"
            "2026-03-02,1,5,1,0.01,HRK\n"
            "TOTAL,3,200,5,0.06,HRK\n");
  // The tariff's own section, the [report] section that older files use, and an INI file; a typed
  // option wins over the file.
  const std::pair<const char*, const char*> configs[] = {
      {"tariff.toml", "[run]\nline = \"file:capture.bin\"\n[tariff]\nprice-per-pulse = \"0.5\"\ncurrency = \"USD\"\n"},
      {"report.toml", "[report]\nprice-per-pulse = \"0.5\"\ncurrency = \"USD\"\n"},
      {"tariff.ini", "[tariff]\nprice-per-pulse=0.5\ncurrency=USD\n"},
      {"other.toml", "[tariff]\nprice-per-pulse = \"0.5\"\ncurrency = \"HRK\"\n"}};
  for (const auto& [file, text] : configs) {
    fakes::WriteFile(file, text);
    std::vector<std::string> args = {"report", "--config", file, "--db", "calls.db", "--by", "month", "--json", "--to",
                                     "2026-03-01"};
    if (std::string(file) == "other.toml") args.insert(args.end(), {"--currency", "USD"});
    const Finished json = RunToEnd(kHost, args, "host.log");
    EXPECT_EQ(json.status, 0) << file << "\n" << ReadText("host.log");
    EXPECT_EQ(json.out,
              "{\"month\":\"2026-02\",\"calls\":1,\"duration_seconds\":60,\"pulses\":1,\"cost\":\"0.50\",\"currency\":\"USD\"}\n"
              "{\"month\":\"2026-03\",\"calls\":2,\"duration_seconds\":196,\"pulses\":5,\"cost\":\"2.50\",\"currency\":\"USD\"}\n"
              "{\"total\":true,\"calls\":3,\"duration_seconds\":256,\"pulses\":6,\"cost\":\"3.00\",\"currency\":\"USD\"}\n")
        << file;
  }
}

}  // namespace

namespace {

using namespace e2e;

TEST(HostEndToEnd, ASecondHostOnTheSameWorkDirectoryIsRefusedWithTheHoldersPid) {
  fakes::TempDir dir;
  Listener listener;
  Process first(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port()), "--wait-ms", "100"},
                "first.log");
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0) << ReadText("first.log");
  const Finished second =
      RunToEnd(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port())}, "second.log");
  EXPECT_EQ(second.status, 75) << ReadText("second.log");
  const std::string refusal = ReadText("second.log");
  EXPECT_NE(refusal.find("is in use by another centrala (PID " + std::to_string(first.pid()) + ")"), std::string::npos)
      << refusal;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << ReadText("first.log");
  ::close(peer);
}

TEST(HostEndToEnd, ACaptureReplayedTwiceStoresNothingTheSecondTimeAndSaysSo) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", Lines(0, 5) + Lines(0, 1));  // the first call twice: two genuine calls
  const std::vector<std::string> replay = {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle",
                                           "0", "--log-file", "run.log"};
  ASSERT_EQ(RunToEnd(kHost, replay, "host.log").status, 0) << ReadText("host.log");
  EXPECT_EQ(StoredCalls("centrala.db").size(), 6u) << "identical calls on the line are both stored";
  ASSERT_EQ(RunToEnd(kHost, replay, "host.log").status, 0) << ReadText("host.log");
  EXPECT_EQ(StoredCalls("centrala.db").size(), 6u);
  EXPECT_NE(ReadText("host.log").find("stopped: 0 calls stored, 0 queued in PACKET.LST, 0 set aside in PACKET.ERR and "
                                      "PACKET.BAD, 6 calls were already stored"),
            std::string::npos)
      << ReadText("host.log");
}

// Every outcome of two runs over the same capture, counted in the work directory across both; the
// second run finds every call stored already and says so in its own count.
TEST(HostEndToEnd, StatusCountsTheOutcomesOfEveryRunBesideWhatTheRecordFilesHold) {
  fakes::TempDir dir;
  fakes::CallFields free;
  free.pulses = "0000";
  fakes::CallFields wrongDate;
  wrongDate.start = "13141025";
  fakes::WriteFile("capture.bin", Lines(0, 3) + fakes::CallLine(free) + "\r\n" + fakes::CallLine(wrongDate) +
                                      "\r\n" + "0314 short\r\n" + std::string(60, 'x') + "\r\n");
  const std::vector<std::string> replay = {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle",
                                           "0"};
  for (int run = 0; run < 2; ++run) ASSERT_EQ(RunToEnd(kHost, replay, "host.log").status, 0) << ReadText("host.log");
  const Finished status = RunToEnd(kHost, {"status"}, "host.log");
  ASSERT_EQ(status.status, 0) << ReadText("host.log");
  const std::string& out = status.out;
  const std::regex since("outcomes since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, over the runs in this work directory:\n");
  EXPECT_TRUE(std::regex_search(out, since)) << out;
  for (const char* line : {"  stored                                       3\n",
                           "  already stored (a line read again)           3\n",
                           "  not charged (no pulses)                      2\n",
                           "  bad date, set aside in PACKET.BAD            2\n",
                           "  too short                                    2\n",
                           "  not a call record                            2\n",
                           "  queued in PACKET.LST                         0\n",
                           "  set aside in PACKET.ERR after the retries    0\n",
                           "  kept only in the log                         0\n",
                           "PACKET.LST: 0 slots waiting\n", "PACKET.ERR: 0 entries\n", "PACKET.BAD: 2 entries\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
  }
  EXPECT_LT(out.find("outcomes since"), out.find("PACKET.LST:")) << "the counts, then what the files hold now";
}

// PACKET.ERR's entry of call line i, given up after its retries.
std::string GivenUp(int i) {
  return fakes::BufferBytes(fakes::CallBuffer(CallLine(i).substr(0, fakes::kCallLineLength), 3)) + "\r\n";
}

TEST(HostEndToEnd, RequeuesTheCallsGivenUpSoThatTheNextRunStoresThem) {
  fakes::TempDir dir;
  fakes::WriteFile("PACKET.ERR", GivenUp(0) + GivenUp(1));
  const Finished requeued = RunToEnd(kHost, {"setaside", "requeue", "--workdir", "."}, "host.log");
  ASSERT_EQ(requeued.status, 0) << ReadText("host.log");
  EXPECT_NE(requeued.out.find("PACKET.ERR  2 "), std::string::npos) << requeued.out;
  EXPECT_NE(requeued.out.find("2 calls moved from PACKET.ERR to the end of PACKET.LST"), std::string::npos)
      << requeued.out;
  EXPECT_EQ(FileSize("PACKET.LST"), 128u);
  EXPECT_EQ(FileSize("PACKET.ERR"), 0u);

  // A move that a kill cut short after it was written down: the next run finishes it first.
  fakes::WriteFile("PACKET.ERR", GivenUp(2));
  fakes::WriteFile("centrala.requeue", "centrala requeue 1\nlist 128\nerror 66\n");
  ASSERT_EQ(RunToEnd(kHost, {"run", "--line", "file:/dev/null", "--wait-ms", "50", "--stop-after-idle", "0"},
                     "host.log")
                .status,
            0)
      << ReadText("host.log");
  EXPECT_NE(ReadText("host.log").find("setaside requeue: the move that was cut short is finished: 1 calls"),
            std::string::npos)
      << ReadText("host.log");
  ExpectCallsInOrder(StoredCalls("centrala.db"), 3);
  EXPECT_FALSE(fakes::FileExists("centrala.requeue"));
  const Finished status = RunToEnd(kHost, {"status"}, "host.log");
  EXPECT_NE(status.out.find("  requeued from PACKET.ERR                     3\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  stored                                       3\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("PACKET.ERR: 0 entries"), std::string::npos) << status.out;
}

TEST(HostEndToEnd, RefusesToRequeueWhileAHostRunsInTheWorkDirectory) {
  fakes::TempDir dir;
  fakes::WriteFile("PACKET.ERR", GivenUp(0));
  Listener listener;
  Process host(kHost, {"run", "--line", "tcp:127.0.0.1:" + std::to_string(listener.port()), "--wait-ms", "100"},
               "host.log");
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0) << ReadText("host.log");
  const Finished refused = RunToEnd(kHost, {"setaside", "requeue", "--workdir", "."}, "requeue.log");
  EXPECT_EQ(refused.status, 75) << ReadText("requeue.log");
  EXPECT_NE(ReadText("requeue.log").find("is in use by another centrala (PID " + std::to_string(host.pid()) + ")"),
            std::string::npos)
      << ReadText("requeue.log");
  EXPECT_EQ(FileSize("PACKET.ERR"), 66u);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadText("host.log");
  ::close(peer);
}

// A replay with standard error on a pseudo-terminal shows its progress on a line of its own below
// the log; the same replay with standard error in a file writes none.
TEST(HostEndToEnd, ShowsAReplaysProgressOnATerminalAndNothingInAFile) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", Lines(0, 100));
  const std::vector<std::string> replay = {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle",
                                           "0"};
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::string screen;
  {
    Process host(kHost, replay, name);
    std::optional<int> status;
    // Read while it runs, so that a full terminal never holds it up.
    while (!(status = host.Wait(0ms))) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char chunk[4096];
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got > 0) screen.append(chunk, static_cast<std::size_t>(got));
      }
    }
    EXPECT_EQ(*status, 0) << screen;
  }
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
    char chunk[4096];
    const ssize_t got = ::read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    screen.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(slave);
  ::close(master);
  const std::size_t progress = screen.find("\r\x1b[Kreplay: 4.0 KiB of 6.1 KiB (66%)");
  ASSERT_NE(progress, std::string::npos) << screen;
  const std::size_t summary = screen.find("stopped: 100 calls stored");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_LT(progress, summary);
  EXPECT_EQ(screen.find("replay: ", summary), std::string::npos) << "the line is gone before the summary\n" << screen;

  std::filesystem::remove_all("journal");
  std::filesystem::remove("centrala.db");
  ASSERT_EQ(RunToEnd(kHost, replay, "host.log").status, 0) << ReadText("host.log");
  EXPECT_NE(ReadText("host.log").find("stopped: 100 calls stored"), std::string::npos) << ReadText("host.log");
  EXPECT_EQ(ReadText("host.log").find("replay: "), std::string::npos) << ReadText("host.log");
  EXPECT_EQ(ReadText("host.log").find('\x1b'), std::string::npos) << ReadText("host.log");
}

TEST(HostEndToEnd, CreatesNoFileThatOthersCanRead) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", Lines(0, 2));
  ASSERT_EQ(RunToEnd(kHost, {"run", "--line", "file:capture.bin", "--wait-ms", "50", "--stop-after-idle", "0",
                             "--workdir", "work", "--log-file", "run.log", "--capture", "copy.bin"},
                     "host.log")
                .status,
            0)
      << ReadText("host.log");
  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == "capture.bin" || name == "host.log") continue;  // made by the test
    const auto perms = entry.status().permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none) << entry.path();
    EXPECT_EQ(perms & std::filesystem::perms::group_write, std::filesystem::perms::none) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 8) << "the database, the journal, the record files, the lock, the log and the capture";
}

}  // namespace
