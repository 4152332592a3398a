// Hosts storing into one PostgreSQL server they share: three sites at once, a server that goes away
// in the middle of a run, and two command-mode hosts of one site sharing its requests. Each test
// starts a throwaway server of its own (pg_server.sh), so stopping it disturbs no other test.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "process.h"
#include "store/store.h"
#include "truth.h"

namespace {

using e2e::Finished;
using e2e::Process;
using e2e::RunToEnd;
using namespace std::chrono_literals;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kSim = CENTRALA_SIM_BINARY;
const std::string kPgServer = CENTRALA_PG_SERVER_SCRIPT;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A server of the test's own, in DIR/pg; stopped and removed when the test ends, however it ends.
class OwnServer {
 public:
  OwnServer() : dir_((std::filesystem::current_path() / "pg").string()) {
    started_ = Script("start") == 0;
    std::ifstream in(dir_ + "/uri");
    std::getline(in, uri_);
  }
  ~OwnServer() { Script("stop"); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool started() const { return started_ && !uri_.empty(); }
  const std::string& uri() const { return uri_; }
  void Pause() { ASSERT_EQ(Script("pause"), 0); }
  void Resume() { ASSERT_EQ(Script("resume"), 0); }

 private:
  int Script(const char* command) {
    return RunToEnd("/bin/bash", {kPgServer, command, dir_}, dir_ + "-" + command + ".log", 120s).status;
  }

  std::string dir_;
  std::string uri_;
  bool started_ = false;
};

std::string LineOf(Process& sim) {
  const auto ready = sim.ReadLine(30s);
  return ready && ready->rfind("listening ", 0) == 0 ? ready->substr(10) : std::string();
}

std::vector<store::CallRow> CallsOf(const std::string& uri, const std::string& site) {
  auto db = store::Database::Open(uri, store::Database::OpenMode::kExisting, 5000);
  if (!db) {
    ADD_FAILURE() << db.failure().message;
    return {};
  }
  auto rows = (*db)->Calls(site);
  if (!rows) {
    ADD_FAILURE() << rows.failure().message;
    return {};
  }
  return std::move(*rows);
}

TEST(PostgresEndToEnd, ThreeSitesStoreIntoOneDatabaseEachCallOnceWithItsSite) {
  fakes::TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started()) << ReadText("pg-start.log");
  const std::vector<std::string> sites = {"zagreb", "split", "rijeka"};
  std::vector<std::unique_ptr<Process>> sims;
  std::vector<std::unique_ptr<Process>> hosts;
  // The three hosts start together on an empty database, so they also race for its schema.
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const std::string n = std::to_string(i);
    sims.push_back(std::make_unique<Process>(
        kSim,
        std::vector<std::string>{"--listen", "tcp:127.0.0.1:0", "--generate", "80", "--seed", std::to_string(40 + i),
                                 "--rate", "0", "--truth", "truth" + n + ".csv"},
        "sim" + n + ".log"));
    const std::string line = LineOf(*sims.back());
    ASSERT_FALSE(line.empty()) << ReadText("sim" + n + ".log");
    hosts.push_back(std::make_unique<Process>(
        kHost,
        std::vector<std::string>{"run", "--line", line, "--db", server.uri(), "--site", sites[i], "--workdir",
                                 "work" + n, "--wait-ms", "100", "--stop-after-idle", "3"},
        "host" + n + ".log"));
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(hosts[i]->Wait(120s), 0) << ReadText("host" + n + ".log");
    const std::vector<store::CallRow> rows = CallsOf(server.uri(), sites[i]);
    e2e::ExpectTheTruth(rows, e2e::ReadTruth("truth" + n + ".csv"));
    for (const store::CallRow& row : rows) EXPECT_EQ(row.site, sites[i]);
    total += rows.size();
  }
  EXPECT_EQ(CallsOf(server.uri(), "").size(), total) << "no call is stored without its site, or twice";
}

// A simulator sending calls lines (truth.csv) and a collector of site zagreb storing them into
// uri, which stops after 4 s idle; host is null when the simulator did not start.
struct CollectorOfOneSite {
  CollectorOfOneSite(const std::string& uri, int calls, int seed)
      : sim(kSim,
            {"--listen", "tcp:127.0.0.1:0", "--generate", std::to_string(calls), "--seed", std::to_string(seed),
             "--rate", "60", "--truth", "truth.csv"},
            "sim.log") {
    const std::string line = LineOf(sim);
    if (line.empty()) return;
    host = std::make_unique<Process>(kHost,
                                     std::vector<std::string>{"run", "--line", line, "--db", uri, "--site", "zagreb",
                                                              "--wait-ms", "100", "--stop-after-idle", "4"},
                                     "host.log");
  }
  Process sim;
  std::unique_ptr<Process> host;
};

TEST(PostgresEndToEnd, AServerAwayInTheMiddleOfARunLosesAndDoublesNothing) {
  fakes::TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started()) << ReadText("pg-start.log");
  CollectorOfOneSite site(server.uri(), 300, 7);
  ASSERT_TRUE(site.host) << ReadText("sim.log");
  Process& host = *site.host;
  ASSERT_TRUE(e2e::WaitFor([&] { return CallsOf(server.uri(), "zagreb").size() >= 40; }, 60s))
      << ReadText("host.log");
  server.Pause();
  // Lines keep coming while the server is away: the module queues their calls.
  ASSERT_TRUE(e2e::WaitFor([&] { return Count(ReadText("host.log"), "database: ") >= 1; }, 30s))
      << ReadText("host.log");
  std::this_thread::sleep_for(2s);
  server.Resume();
  ASSERT_EQ(host.Wait(180s), 0) << ReadText("host.log");
  e2e::ExpectTheTruthInAnyOrder(CallsOf(server.uri(), "zagreb"), e2e::ReadTruth("truth.csv"));
  const std::string log = ReadText("host.log");
  EXPECT_EQ(Count(log, "calls wait in PACKET.LST until it works again"), 1) << "one line when storing fails\n" << log;
}

// After a site's power cut the collector may come up before its server: it reads and journals the
// line all the same, and stores every call once the server is there.
TEST(PostgresEndToEnd, AServerAwayAtStartUpIsWaitedForWithTheLineJournaledMeanwhile) {
  fakes::TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started()) << ReadText("pg-start.log");
  {
    // The schema is made while the server is there, as at a site that has run before.
    auto db = store::Database::Open(server.uri(), store::Database::OpenMode::kCreate, 200);
    ASSERT_TRUE(db) << db.failure().message;
  }
  server.Pause();
  CollectorOfOneSite site(server.uri(), 60, 11);
  ASSERT_TRUE(site.host) << ReadText("sim.log");
  Process& host = *site.host;
  ASSERT_TRUE(e2e::WaitFor([&] { return Count(ReadText("host.log"), "the line is read into the journal") == 1; }, 30s))
      << ReadText("host.log");
  // Lines come and are journaled while there is no server.
  ASSERT_TRUE(e2e::WaitFor([&] {
    std::error_code error;
    return std::filesystem::file_size("journal/0000000000000000.seg", error) > 32 * 62 && !error;
  }, 60s))
      << ReadText("host.log");
  EXPECT_EQ(::kill(host.pid(), 0), 0) << "still running\n" << ReadText("host.log");
  server.Resume();
  ASSERT_EQ(host.Wait(180s), 0) << ReadText("host.log");
  e2e::ExpectTheTruthInAnyOrder(CallsOf(server.uri(), "zagreb"), e2e::ReadTruth("truth.csv"));
}

TEST(PostgresEndToEnd, TwoCommandHostsOfOneSiteCarryOutEachOfItsRequestsOnce) {
  fakes::TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started()) << ReadText("pg-start.log");
  fakes::WriteFile("signon", "TESTA;\n");
  ::chmod("signon", 0600);
  constexpr int kRequests = 6;
  for (int i = 0; i < kRequests; ++i) {
    const Finished added = RunToEnd(kHost,
                                    {"request", "add", "--db", server.uri(), "--site", "zagreb", "--new-site", "--dir",
                                     std::to_string(201 + i), "--cat", "5"},
                                    "add.log");
    ASSERT_EQ(added.status, 0) << ReadText("add.log");
  }
  ASSERT_EQ(
      RunToEnd(kHost,
               {"request", "add", "--db", server.uri(), "--site", "split", "--new-site", "--dir", "301", "--cat", "2"},
               "add.log")
          .status,
      0);
  std::vector<std::unique_ptr<Process>> sims;
  std::vector<std::unique_ptr<Process>> hosts;
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    sims.push_back(std::make_unique<Process>(
        kSim, std::vector<std::string>{"--listen", "tcp:127.0.0.1:0", "--signon-file", "signon"}, "sim" + n + ".log"));
    const std::string line = LineOf(*sims.back());
    ASSERT_FALSE(line.empty());
    hosts.push_back(std::make_unique<Process>(
        kHost,
        std::vector<std::string>{"run", "--mode", "commands", "--line", line, "--db", server.uri(), "--site",
                                 "zagreb", "--signon-file", "signon", "--workdir", "work" + n, "--wait-ms", "100",
                                 "--stop-after-idle", "3"},
        "host" + n + ".log"));
  }
  for (int i = 0; i < 2; ++i) ASSERT_EQ(hosts[i]->Wait(180s), 0) << ReadText("host" + std::to_string(i) + ".log");
  for (auto& sim : sims) sim->Signal(SIGTERM);
  for (auto& sim : sims) sim->Wait(30s);

  auto db = store::Database::Open(server.uri(), store::Database::OpenMode::kExisting, 5000);
  ASSERT_TRUE(db) << db.failure().message;
  const auto requests = (*db)->Requests("");
  ASSERT_TRUE(requests) << requests.failure().message;
  const std::vector<store::RequestRow>& rows = *requests;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRequests + 1));
  for (const store::RequestRow& r : rows) {
    SCOPED_TRACE(r.directoryNumber);
    if (r.site == "split") {
      EXPECT_EQ(r.state, "queued") << "another site's request is left alone";
    } else {
      EXPECT_EQ(r.state, "finished");
      EXPECT_EQ(r.status, "ok");
    }
  }
  const int changes = Count(ReadText("sim0.log"), "category of ") + Count(ReadText("sim1.log"), "category of ");
  EXPECT_EQ(changes, kRequests) << "each request reached one exchange, once";
}

}  // namespace
