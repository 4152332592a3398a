// The lines' waiting and their reconnecting, measured by the poll timeouts they ask for on a fake
// clock: a quiet or lost line costs the whole wait and never less, a byte comes at once.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <numeric>

#include "base/log.h"
#include "fake_line_clock.h"
#include "fakes/temp_dir.h"
#include "host/host_context.h"
#include "line/line.h"
#include "line/scripted_connector.h"

namespace {

using linetest::ScriptedConnector;

struct Pair {
  int ours;
  int theirs;
};

Pair SocketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return {fds[0], fds[1]};
}

class ReconnectingLineTest : public testing::Test {
 protected:
  std::unique_ptr<line::ReconnectingLine> Make() {
    auto result = std::make_unique<line::ReconnectingLine>(std::make_unique<ScriptedConnector>(&fds, "scripted", &opens), clock,
                                                           log, nullptr);
    EXPECT_FALSE(result->Start());
    return result;
  }
  // How long a read took on the fake clock.
  std::int64_t Timed(line::Line& l, unsigned char& byte, std::int32_t& result, int waitMs) {
    const std::int64_t start = clock.now;
    result = l.ReadByte(byte, waitMs);
    return clock.now - start;
  }

  fakes::FakeLineClock clock;
  logging::Log log{false};
  std::deque<int> fds;
  int opens = 0;
};

TEST_F(ReconnectingLineTest, QuietLineTakesTheWholeWaitAndReportsQuiet) {
  const Pair pair = SocketPair();
  fds.push_back(pair.ours);
  auto l = Make();
  unsigned char byte = 0;
  std::int32_t result = 0;
  for (int wait : {1, 250, 1000}) {
    clock.timeouts.clear();
    EXPECT_EQ(Timed(*l, byte, result, wait), wait);
    EXPECT_EQ(result, CENTRALA_READ_QUIET);
    for (int t : clock.timeouts) EXPECT_LE(t, wait);
  }
  ::close(pair.theirs);
}

TEST_F(ReconnectingLineTest, DeliversWaitingBytesAtOnceAndInOrder) {
  const Pair pair = SocketPair();
  fds.push_back(pair.ours);
  auto l = Make();
  ASSERT_EQ(::write(pair.theirs, "AB\r", 3), 3);
  unsigned char byte = 0;
  std::int32_t result = 0;
  std::string got;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Timed(*l, byte, result, 1000), 0);
    ASSERT_EQ(result, CENTRALA_READ_BYTE);
    got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "AB\r");
  ::close(pair.theirs);
}

TEST_F(ReconnectingLineTest, LostLineStillWaitsThenReconnectsWithBackoffAndReadsOn) {
  const Pair first = SocketPair();
  const Pair second = SocketPair();
  fds.push_back(first.ours);
  auto l = Make();
  ::close(first.theirs);  // the peer goes away
  unsigned char byte = 0;
  std::int32_t result = 0;
  // While the line is down, every read costs its whole wait: the module's loop cannot spin.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Timed(*l, byte, result, 100), 100);
    EXPECT_EQ(result, CENTRALA_READ_QUIET);
  }
  EXPECT_FALSE(l->IsUp());
  const int opensWhileDown = opens;
  EXPECT_GE(opensWhileDown, 2) << "at least one reconnect was tried in 500 ms";
  EXPECT_LE(opensWhileDown, 4) << "reconnects back off instead of trying at every read";
  fds.push_back(second.ours);
  ASSERT_EQ(::write(second.theirs, "X", 1), 1);
  for (int i = 0; i < 100 && result != CENTRALA_READ_BYTE; ++i) result = l->ReadByte(byte, 100);
  ASSERT_EQ(result, CENTRALA_READ_BYTE);
  EXPECT_EQ(byte, 'X');
  EXPECT_TRUE(l->IsUp());
  EXPECT_EQ(l->reconnects(), 1);
  ::close(second.theirs);
}

TEST_F(ReconnectingLineTest, InterruptedPollDoesNotShortenTheWait) {
  class Interrupting final : public line::LineClock {
   public:
    explicit Interrupting(fakes::FakeLineClock& inner) : inner_(inner) {}
    std::int64_t NowMs() override { return inner_.NowMs(); }
    int Poll(pollfd* f, nfds_t n, int t) override {
      if (interrupts_-- > 0) {
        inner_.now += t / 2;  // half the wait passes, then a signal arrives
        errno = EINTR;
        return -1;
      }
      return inner_.Poll(f, n, t);
    }

   private:
    fakes::FakeLineClock& inner_;
    int interrupts_ = 2;
  } interrupting(clock);
  line::ReconnectingLine interrupted(std::make_unique<ScriptedConnector>(&fds, "scripted", &opens), interrupting, log, nullptr);
  const Pair other = SocketPair();
  fds.push_back(other.ours);
  ASSERT_FALSE(interrupted.Start());
  unsigned char byte = 0;
  const std::int64_t start = clock.now;
  EXPECT_EQ(interrupted.ReadByte(byte, 400), CENTRALA_READ_QUIET);
  EXPECT_EQ(clock.now - start, 400);
  EXPECT_TRUE(interrupted.IsUp());
  ::close(other.theirs);
}

TEST(FileLine, ReplaysEveryByteThenIsQuietForTheWholeWait) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", std::string("12\r\n", 4));
  fakes::FakeLineClock clock;
  logging::Log log(false);
  line::Capture capture;
  ASSERT_FALSE(capture.Open("again.bin"));
  line::FileLine file(clock, &capture, log);
  ASSERT_FALSE(file.Start("capture.bin"));
  std::string got;
  unsigned char byte = 0;
  while (file.ReadByte(byte, 300) == CENTRALA_READ_BYTE) got += static_cast<char>(byte);
  EXPECT_EQ(got, "12\r\n");
  const std::int64_t start = clock.now;
  EXPECT_EQ(file.ReadByte(byte, 300), CENTRALA_READ_QUIET);
  EXPECT_EQ(clock.now - start, 300);
  EXPECT_EQ(fakes::ReadFile("again.bin"), "12\r\n") << "the capture holds every byte received";
}

TEST(FileLine, MissingFileIsNoInput) {
  fakes::TempDir dir;
  fakes::FakeLineClock clock;
  logging::Log log(false);
  line::FileLine file(clock, nullptr, log);
  const app::Outcome refused = file.Start("missing.bin");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitCode, 66);
  EXPECT_NE(refused->message.find("missing.bin"), std::string::npos);
}

TEST(SerialLine, TakesItsSettingsOnAPseudoTerminalAndLocksThePort) {
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  fakes::FakeLineClock clock;
  logging::Log log(false);
  const settings::SerialSettings serial{19200, 8, settings::Parity::kNone, 2, settings::Flow::kNone};
  line::ReconnectingLine first(line::MakeSerialConnector(name, serial), clock, log, nullptr);
  const app::Outcome failed = first.Start();
  ASSERT_FALSE(failed) << failed->message;
  line::ReconnectingLine second(line::MakeSerialConnector(name, serial), clock, log, nullptr);
  const app::Outcome refused = second.Start();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("in use"), std::string::npos) << refused->message;
  EXPECT_EQ(refused->exitCode, 69);
  ASSERT_EQ(::write(master, "Z", 1), 1);
  unsigned char byte = 0;
  std::int32_t result = CENTRALA_READ_QUIET;
  for (int i = 0; i < 50 && result != CENTRALA_READ_BYTE; ++i) result = first.ReadByte(byte, 100);
  EXPECT_EQ(result, CENTRALA_READ_BYTE);
  EXPECT_EQ(byte, 'Z');
  ::close(slave);
  ::close(master);
}

TEST(SerialLine, RefusesSettingsThePortDoesNotKeep) {
  // A pseudo-terminal always keeps 8 data bits without parity: asking for 7E1 is found out by
  // reading the settings back, and refused as a configuration the port cannot have.
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  fakes::FakeLineClock clock;
  logging::Log log(false);
  line::ReconnectingLine l(line::MakeSerialConnector(name, {9600, 7, settings::Parity::kEven, 1, settings::Flow::kNone}),
                           clock, log, nullptr);
  const app::Outcome refused = l.Start();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("did not take"), std::string::npos) << refused->message;
  EXPECT_EQ(refused->exitCode, 78);
  ::close(slave);
  ::close(master);
}

}  // namespace
