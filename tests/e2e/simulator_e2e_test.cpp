// centrala run against centrala-sim: every call the simulator sent is in the database once with its
// fields, over loopback TCP, over a pseudo-terminal and across dropped connections; command mode
// finishes a request, and gives it up with "0001" when the exchange refuses the sign-on; a sign-on
// setting that the module would refuse stops the run before it takes any request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "exchange_fakes.h"
#include "truth.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kSim = CENTRALA_SIM_BINARY;

std::string ReadText(const std::string& path) { return fakes::ReadFile(path); }

// The simulator's one line on standard output: "listening tcp:127.0.0.1:PORT" or "pty /dev/pts/N".
std::string LineOf(Process& sim, const char* prefix) {
  const auto ready = sim.ReadLine();
  if (!ready || ready->rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "the simulator did not start: " << ready.value_or("(nothing)") << "\n" << ReadText("sim.log");
    return {};
  }
  return ready->substr(std::string(prefix).size());
}

// The run's closing line counts each outcome of the lines sent as the truth file names them.
void ExpectEveryOutcomeCounted(const std::string& truth, const std::string& log) {
  std::map<std::string, int> sent;
  std::istringstream rows(truth);
  for (std::string row; std::getline(rows, row);) ++sent[row.substr(row.rfind(',') + 1)];
  const std::size_t at = log.find("stopped: ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string summary = log.substr(at, log.find('\n', at) - at);
  const std::pair<const char*, const char*> outcomes[] = {{"stored", " calls stored"},
                                                          {"no-pulses", " not charged"},
                                                          {"bad-date", " with a wrong date"},
                                                          {"too-short", " too short"},
                                                          {"not-a-record", " not call records"}};
  for (const auto& [expect, words] : outcomes) {
    if (sent[expect] == 0) continue;
    EXPECT_NE(summary.find(std::to_string(sent[expect]) + words), std::string::npos)
        << expect << ": " << sent[expect] << "\n" << summary;
  }
}

void CollectAndCompare(const std::vector<std::string>& simArgs, const char* prefix, bool serial) {
  fakes::TempDir dir;
  Process sim(kSim, simArgs, "sim.log");
  const std::string line = LineOf(sim, prefix);
  ASSERT_FALSE(line.empty());
  std::vector<std::string> args = {"run", "--line", line, "--wait-ms", "100", "--stop-after-idle", "2"};
  if (serial) args.insert(args.end(), {"--serial", "9600,8N1"});
  const Finished host = RunToEnd(kHost, args, "host.log", 120s);
  ASSERT_EQ(host.status, 0) << ReadText("host.log");
  EXPECT_EQ(sim.Wait(30s), 0) << "the simulator ends when the host disconnects\n" << ReadText("sim.log");
  const Truth truth = ReadTruth("truth.csv");
  EXPECT_GT(truth.stored.size(), 100u);
  ExpectTheTruth(StoredCalls("centrala.db"), truth);
  EXPECT_EQ(FileSize("PACKET.BAD"), static_cast<std::uint64_t>(truth.badDate) * 66);
  EXPECT_EQ(FileSize("PACKET.LST"), 0u);
  ExpectEveryOutcomeCounted(ReadText("truth.csv"), ReadText("host.log"));
}

TEST(SimulatorEndToEnd, EveryCallSentOverLoopbackTcpIsStoredOnceWithItsFields) {
  CollectAndCompare({"--listen", "tcp:127.0.0.1:0", "--generate", "300", "--seed", "7", "--rate", "0", "--truth",
                     "truth.csv"},
                    "listening ", false);
}

TEST(SimulatorEndToEnd, EveryCallSentOverAPseudoTerminalIsStoredOnceWithItsFields) {
  CollectAndCompare({"--pty", "--generate", "200", "--seed", "11", "--rate", "0", "--truth", "truth.csv"}, "pty ",
                    true);
}

TEST(SimulatorEndToEnd, DroppedConnectionsAreReconnectedWithNoLineLost) {
  fakes::TempDir dir;
  Process sim(kSim, {"--listen", "tcp:127.0.0.1:0", "--generate", "100", "--seed", "3", "--rate", "0", "--truth",
                     "truth.csv", "--fault", "drop-connection"},
              "sim.log");
  const std::string line = LineOf(sim, "listening ");
  ASSERT_FALSE(line.empty());
  const Finished host =
      RunToEnd(kHost, {"run", "--line", line, "--wait-ms", "100", "--stop-after-idle", "3"}, "host.log", 120s);
  ASSERT_EQ(host.status, 0) << ReadText("host.log");
  EXPECT_EQ(sim.Wait(30s), 0) << ReadText("sim.log");
  ExpectTheTruth(StoredCalls("centrala.db"), ReadTruth("truth.csv"));
  EXPECT_NE(ReadText("host.log").find("connected again"), std::string::npos) << ReadText("host.log");
}

class CommandModeTest : public testing::Test {
 protected:
  void SetUp() override {
    // A made-up sign-on text, readable by its owner only, as a site keeps it.
    fakes::WriteFile("signon", "TESTA;\n");
    ::chmod("signon", 0600);
    const Finished added = RunToEnd(kHost,
                                    {"request", "add", "--db", "centrala.db", "--create", "--site", "zagreb",
                                     "--new-site", "--dir", "201", "--cat", "5"},
                                    "host.log");
    ASSERT_EQ(added.status, 0) << ReadText("host.log");
  }
  store::RequestRow RunCommands(const std::vector<std::string>& simExtra) {
    std::vector<std::string> simArgs = {"--listen", "tcp:127.0.0.1:0", "--signon-file", "signon"};
    simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
    Process sim(kSim, simArgs, "sim.log");
    const std::string line = LineOf(sim, "listening ");
    EXPECT_FALSE(line.empty());
    const Finished host =
        RunToEnd(kHost,
                 {"run", "--mode", "commands", "--line", line, "--site", "zagreb", "--signon-file", "signon",
                  "--wait-ms", "100", "--answer-timeout", "1", "--retry-limit", "1", "--stop-after-idle", "2"},
                 "host.log", 120s);
    EXPECT_EQ(host.status, 0) << ReadText("host.log");
    auto db = store::Database::Open("centrala.db", store::Database::OpenMode::kExisting, 5000);
    std::vector<store::RequestRow> rows;
    if (db) {
      auto requests = (*db)->Requests("");
      if (requests) rows = std::move(*requests);
    }
    EXPECT_EQ(rows.size(), 1u) << (db ? std::string() : db.failure().message);
    EXPECT_EQ(ReadText("host.log").find("TESTA"), std::string::npos) << "the sign-on text never reaches the log";
    return rows.empty() ? store::RequestRow{} : rows[0];
  }

  fakes::TempDir dir;
};

TEST_F(CommandModeTest, FinishesACategoryChange) {
  const store::RequestRow request = RunCommands({});
  EXPECT_EQ(request.state, "finished") << ReadText("host.log") << ReadText("sim.log");
  EXPECT_EQ(request.status, "ok");
  EXPECT_EQ(request.attempts, 0);
}

TEST_F(CommandModeTest, GivesUpWith0001WhenTheSignOnIsRefusedPastTheRetryLimit) {
  const store::RequestRow request = RunCommands({"--fault", "refuse-signon"});
  EXPECT_EQ(request.state, "finished") << ReadText("host.log");
  EXPECT_EQ(request.status, "0001");
  EXPECT_EQ(request.attempts, 2) << "retry limit 1: the second timeout gives it up";
}

// A sign-on setting that the module would refuse is refused at start-up, by the module's own
// reader: the run exits 78 saying why, shows nothing of the file, never reaches the exchange, and
// the request stays queued for a run with a good setting (the last case, which finishes it).
TEST_F(CommandModeTest, RefusesAtStartASignOnSettingTheModuleWouldRefuseAndLeavesTheRequestsQueued) {
  struct Case {
    const char* name;
    std::string content;  // of the setting's file; nothing: no file at all
    bool present;
    off_t sizeAfter;  // the file's size made this large, the rest zero bytes; 0: as written
    int status;
    const char* mentions;
  };
  const std::string notTheSetting = "does not hold the sign-on setting";
  const Case cases[] = {
      {"lower case", "testa;\n", true, 0, 78, notTheSetting.c_str()},
      {"no semicolon", "TESTAB\n", true, 0, 78, notTheSetting.c_str()},
      {"two lines", "TESTA;\nTESTA;\n", true, 0, 78, notTheSetting.c_str()},
      {"a NUL inside", std::string("TES\0A;\n", 7), true, 0, 78, notTheSetting.c_str()},
      {"a NUL after", std::string("TESTA;\0", 7), true, 0, 78, notTheSetting.c_str()},
      {"blanks after", "TESTA; \n", true, 0, 78, notTheSetting.c_str()},
      {"50 MB", "TESTA;\n", true, 50 << 20, 78, notTheSetting.c_str()},
      {"no file", "", false, 0, 78, "No such file or directory"},
      {"the setting", "TESTA;\r\n", true, 0, 0, "sign-on file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink("setting");
    if (c.present) {
      fakes::WriteFile("setting", c.content);
      if (c.sizeAfter > 0) {
        ASSERT_EQ(::truncate("setting", c.sizeAfter), 0);
      }
      ::chmod("setting", 0600);
    }
    Finished host{};
    {
      Process sim(kSim, {"--listen", "tcp:127.0.0.1:0", "--signon-file", "signon"}, "sim.log");
      const std::string line = LineOf(sim, "listening ");
      ASSERT_FALSE(line.empty());
      host = RunToEnd(kHost,
                      {"run", "--mode", "commands", "--line", line, "--site", "zagreb", "--signon-file", "setting",
                       "--wait-ms", "100", "--answer-timeout", "1", "--retry-limit", "0", "--stop-after-idle", "1"},
                      "host.log", 60s);
    }
    const std::string log = ReadText("host.log");
    EXPECT_EQ(host.status, c.status) << log;
    EXPECT_NE(log.find(c.mentions), std::string::npos) << log;
    if (c.present) {
      EXPECT_EQ(log.find(c.content.substr(1, 4)), std::string::npos) << "nothing of the file is shown";
    }
    EXPECT_EQ(ReadText("sim.log").find("host connected") != std::string::npos, c.status == 0) << ReadText("sim.log");
    auto db = store::Database::Open("centrala.db", store::Database::OpenMode::kExisting, 5000);
    ASSERT_TRUE(db) << db.failure().message;
    const auto requests = (*db)->Requests("");
    ASSERT_TRUE(requests) << requests.failure().message;
    const std::vector<store::RequestRow>& rows = *requests;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, c.status == 0 ? "finished" : "queued") << log;
    EXPECT_EQ(rows[0].status, c.status == 0 ? "ok" : "") << log;
    EXPECT_EQ(rows[0].attempts, 0);
  }
}

}  // namespace
