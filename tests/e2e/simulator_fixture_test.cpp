// centrala run against the simulator that the CTest fixture started (simulator_fixture.sh): every
// call it sent is in the database once, with its fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "process.h"
#include "truth.h"

namespace {

using namespace e2e;

TEST(SimulatorFixture, EveryCallItSendsIsStoredOnce) {
  const char* fixture = std::getenv("CENTRALA_SIM_FIXTURE");
  ASSERT_NE(fixture, nullptr) << "runs under CTest, after the fixture that starts the simulator";
  const std::string dir = fixture;
  std::string address = fakes::ReadFile(dir + "/address");
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  ASSERT_EQ(address.rfind("tcp:127.0.0.1:", 0), 0u) << address;

  fakes::TempDir site;
  const Finished host = RunToEnd(CENTRALA_HOST_BINARY,
                                 {"run", "--line", address, "--wait-ms", "100", "--stop-after-idle", "2"}, "host.log",
                                 120s);
  ASSERT_EQ(host.status, 0) << fakes::ReadFile("host.log");
  // The simulator has sent everything once the host has been idle; its truth file is complete.
  const Truth truth = ReadTruth(dir + "/truth.csv");
  EXPECT_GT(truth.stored.size(), 50u);
  ExpectTheTruth(StoredCalls("centrala.db"), truth);
  EXPECT_EQ(FileSize("PACKET.BAD"), static_cast<std::uint64_t>(truth.badDate) * 66);
  EXPECT_EQ(FileSize("PACKET.LST"), 0u);
}

}  // namespace
