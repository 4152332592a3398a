// A capture of what an exchange prints around the new year, run through the whole call-record
// loop: headings, blank lines, a short line, a long line, leading blanks, impossible dates, calls
// without pulses, and a call the host refuses once. The log must read as tests/data gives it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/temp_dir.h"
#include "fakes/virtual_clock.h"
#include "callrecords/call_record_loop.h"

namespace {

std::string DataFile(const char* name) { return fakes::ReadFile(std::string(CENTRALA_TEST_DATA) + "/" + name); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExchangeCapture, ReadsAsTheOperatorExpects) {
  const std::string capture = DataFile("exchange_capture.txt");
  ASSERT_FALSE(capture.empty());
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 1, 2, 12, 0, 0);
  fakes::FakeHost host;
  host.recordReads = false;
  host.Feed(capture);
  host.FeedResult(CENTRALA_READ_QUIET, 2);
  int refused = 0;
  host.storeResult = [&](int n) { return n == 2 && ++refused == 1 ? 1 : 0; };

  callrecords::RunCallRecordMode(host.context);

  EXPECT_EQ(host.Logs(), Lines(DataFile("exchange_capture.log")));
  EXPECT_EQ(host.Count("StoreCall"), 6);
  EXPECT_EQ(fakes::ReadFile("PACKET.LST"), "");
  EXPECT_EQ(fakes::ReadFile("PACKET.BAD").size(), 66u);
}

}  // namespace
