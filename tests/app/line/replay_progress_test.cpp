// A replay's progress: the text in a table of cases, drawn at most every quarter of a second on
// the virtual clock and removed at the end, and nothing at all for a standard error that is no
// terminal.
#include "line/replay_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <vector>

#include "captured_log.h"
#include "fake_line_clock.h"
#include "fakes/temp_dir.h"
#include "host/host_context.h"
#include "line/line.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(ReplayProgress, SaysHowMuchOfHowMuchHowFastAndHowLongTheRestTakes) {
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    std::int64_t elapsedMs;
    const char* text;
  } cases[] = {
      {0, 10 * kMiB, 0, "replay: 0 B of 10.0 MiB (0%)"},
      {512, 2 * kKiB, 0, "replay: 512 B of 2.0 KiB (25%)"},
      {4 * kKiB, 10 * kMiB, 0, "replay: 4.0 KiB of 10.0 MiB (0%)"},
      {5 * kMiB, 10 * kMiB, 2000, "replay: 5.0 MiB of 10.0 MiB (50%), 2.5 MiB/s, 0:02 left"},
      {1536, 15 * kKiB, 1500, "replay: 1.5 KiB of 15.0 KiB (10%), 1.0 KiB/s, 0:14 left"},
      {kMiB, 4 * kGiB, 1000, "replay: 1.0 MiB of 4.0 GiB (0%), 1.0 MiB/s, 1:08:15 left"},
      {999, 1000, 10, "replay: 999 B of 1000 B (99%), 97.6 KiB/s, 0:00 left"},
      {3 * kMiB, 3 * kMiB, 3000, "replay: 3.0 MiB of 3.0 MiB (100%), 1.0 MiB/s, 0:00 left"},
      {200, 100, 1000, "replay: 200 B of 100 B (100%), 200 B/s, 0:00 left"},  // the file grew
      {0, 0, 0, "replay: 0 B of 0 B (100%)"},
      {0, 100, 5000, "replay: 0 B of 100 B (0%)"},  // nothing read yet: no rate to tell
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line::ProgressText(c.done, c.total, c.elapsedMs), c.text) << c.done << " of " << c.total;
  }
}

TEST(ReplayProgress, IsDrawnAtOnceThenAtMostEveryQuarterSecondAndRemovedAtTheEnd) {
  fakes::FakeLineClock clock;
  std::vector<std::string> shown;
  {
    line::ReplayProgress progress(clock, 100 * kKiB, [&](const std::string& text) { shown.push_back(text); });
    progress.Advance(4 * kKiB);
    clock.now += 100;
    progress.Advance(8 * kKiB);
    clock.now += 149;
    progress.Advance(12 * kKiB);
    clock.now += 1;
    progress.Advance(16 * kKiB);
    clock.now += 250;
    progress.Advance(20 * kKiB);
  }  // the replay ends
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], "replay: 4.0 KiB of 100.0 KiB (4%)");
  EXPECT_EQ(shown[1], "replay: 16.0 KiB of 100.0 KiB (16%), 64.0 KiB/s, 0:01 left");
  EXPECT_EQ(shown[2], "replay: 20.0 KiB of 100.0 KiB (20%), 40.0 KiB/s, 0:02 left");
  EXPECT_EQ(shown[3], "") << "the line is removed";
}

TEST(ReplayProgress, FollowsTheBytesReadFromTheCaptureAndGoesAtItsEnd) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", std::string(10000, 'x'));
  fakes::FakeLineClock clock;
  fakes::CapturedLog captured;
  line::FileLine file(clock, nullptr, captured.log);
  ASSERT_FALSE(file.Start("capture.bin"));
  EXPECT_EQ(file.size(), 10000u);
  std::vector<std::string> shown;
  file.ShowProgress(std::make_unique<line::ReplayProgress>(clock, file.size(),
                                                           [&](const std::string& text) { shown.push_back(text); }));
  unsigned char byte = 0;
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(file.ReadByte(byte, 10), CENTRALA_READ_BYTE);
  EXPECT_EQ(file.ReadByte(byte, 10), CENTRALA_READ_QUIET);
  ASSERT_EQ(shown.size(), 2u) << "drawn at the first read (the clock stood still), removed at the end";
  EXPECT_EQ(shown[0], "replay: 4.0 KiB of 9.8 KiB (40%)");
  EXPECT_EQ(shown[1], "");
}

TEST(ReplayProgress, IsShownOnlyWhenStandardErrorIsATerminal) {
  fakes::FakeLineClock clock;
  fakes::CapturedLog captured;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(line::MakeReplayProgress(pipeFds[1], clock, captured.log, 100), nullptr) << "a pipe";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  fakes::TempDir dir;
  const int file = ::open("stderr.log", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  EXPECT_EQ(line::MakeReplayProgress(file, clock, captured.log, 100), nullptr) << "a file";
  ::close(file);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(line::MakeReplayProgress(slave, clock, captured.log, 100), nullptr) << "a terminal";
  ::close(slave);
  ::close(master);
}

}  // namespace
