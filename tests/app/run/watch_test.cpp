// The collector's watch on the virtual clock: the silence alarm, said once each way; the
// watchdog's answers and STATUS= on a notify socket the test binds; the live status and the
// metrics file it writes; the store's state as StoreHealth sees it.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "failing_store.h"
#include "fake_line_clock.h"
#include "fakes/temp_dir.h"
#include "host/host_context.h"
#include "line/counting_line.h"
#include "run/store_health.h"
#include "run/watch.h"
#include "store/store.h"
#include "workdir/live_status.h"

namespace {

// Drives a collector's watch by hand and reads back what it leaves behind. Most tests build a
// Watched: Send passes bytes through the counting line to the reader and ends one pass, while
// Quiet moves the virtual clock a second at a time with a pass after each step. Time stands still
// otherwise, so the expected counts and timestamps are exact. Results are read from the captured
// log, from files in the work directory, or from datagrams on a NotifySocket, which must exist
// before the Watched does. The StoreHealth test needs no watch and steps its own wall time.
constexpr std::int64_t kMinuteMs = 60000;

// The exchange's side: bytes the test puts on the line, then quiet.
class ScriptLine final : public line::Line {
 public:
  // The wait is ignored: an empty queue answers quiet at once, so a test never blocks and no
  // virtual time passes in a read.
  std::int32_t ReadByte(unsigned char& byte, int) override {
    if (bytes.empty()) return CENTRALA_READ_QUIET;
    byte = bytes.front();
    bytes.pop_front();
    return CENTRALA_READ_BYTE;
  }
  std::int32_t Write(const unsigned char*, std::int32_t) override { return 0; }
  std::size_t Pending() const override { return bytes.size(); }
  std::deque<unsigned char> bytes;
};

// The search resumes one character after each match, so overlapping matches count too.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A run's watch over a counted script line, in a fresh work directory, on the virtual clock.
struct Watched {
  // The watch takes the counted line as a plain pointer, and the wall time comes from a callback
  // holding this, so a Watched must stay where it was built. Wall time is whole seconds derived
  // from the virtual clock: after Quiet(3000) it is 1800000000 + 3000 / 1000 = 1800000003.
  explicit Watched(runner::WatchSettings settings = {}) {
    auto script = std::make_unique<ScriptLine>();
    // Taken before the move below hands the script line to the counting line; the pointer is good
    // as long as counted lives.
    exchange = script.get();
    counted = std::make_unique<line::CountingLine>(std::move(script));
    watch = std::make_unique<runner::Watch>(std::move(settings), clock, log.log, watchdog, counted.get(),
                                            [this] { return wall + (clock.now - startMs) / 1000; });
  }
  // The exchange sends bytes, which the reader takes; then the loop ends a pass.
  void Send(const std::string& bytes) {
    for (char c : bytes) exchange->bytes.push_back(static_cast<unsigned char>(c));
    unsigned char byte = 0;
    // Reading goes through counted, not the script line itself, so that the bytes are counted; the
    // loop ends when the script answers quiet.
    while (counted->ReadByte(byte, 0) == CENTRALA_READ_BYTE) {
    }
    watch->Tick();
  }
  // Passes of the module on a quiet line, one a second, for ms.
  void Quiet(std::int64_t ms) {
    // The clock moves before each pass, so Quiet(3000) gives passes at 1, 2 and 3 s and ends
    // exactly at the last of them.
    for (const std::int64_t end = clock.now + ms; clock.now < end;) {
      clock.now += 1000;
      watch->Tick();
    }
  }

  // Order matters from here on: startMs and watchdog are initialised from clock, and watch,
  // declared last, is destroyed before everything it was given.
  fakes::TempDir dir;
  fakes::FakeLineClock clock;
  const std::int64_t startMs = clock.now;
  const std::int64_t wall = 1800000000;
  fakes::CapturedLog log;
  systemd::Watchdog watchdog{clock.now};
  ScriptLine* exchange = nullptr;
  std::unique_ptr<line::CountingLine> counted;
  std::unique_ptr<runner::Watch> watch;
};

constexpr const char* kSilent = "the line has sent nothing for 30m";
constexpr const char* kBack = "the line sends again";

TEST(SilenceAlarm, IsGivenOnceWhenTheLimitIsReachedAndOnceWhenBytesComeBack) {
  Watched w(runner::WatchSettings{.line = "tcp:pbx:4001", .silenceAlarmSeconds = 30 * 60});
  w.Send("12301742 0512  0014\r\n");
  w.Quiet(29 * kMinuteMs);
  EXPECT_EQ(Occurrences(w.log.Text(), kSilent), 0u) << "before the limit";
  w.Quiet(kMinuteMs);
  EXPECT_EQ(Occurrences(w.log.Text(), kSilent), 1u) << "at the limit";
  w.Quiet(6 * 60 * kMinuteMs);
  EXPECT_EQ(Occurrences(w.log.Text(), kSilent), 1u) << "a night of silence is told once";
  EXPECT_EQ(Occurrences(w.log.Text(), kBack), 0u);
  // Both bytes arrive at the same virtual moment, 6h 30m after the first line (29m + 1m + 6h). The
  // next silence is measured from here, so the 10 and 20 minutes that follow add up to the
  // 30-minute limit again.
  w.Send("x");
  w.Send("y");
  w.Quiet(10 * kMinuteMs);
  EXPECT_EQ(Occurrences(w.log.Text(), kBack), 1u) << "the return is told once";
  EXPECT_NE(w.log.Text().find("after 6h 30m of silence"), std::string::npos) << w.log.Text();
  w.Quiet(20 * kMinuteMs);
  EXPECT_EQ(Occurrences(w.log.Text(), kSilent), 2u) << "a new silence is told again";
}

TEST(SilenceAlarm, CountsFromTheStartWhenNoByteCameAndIsOffUnlessAsked) {
  Watched alarmed(runner::WatchSettings{.silenceAlarmSeconds = 30 * 60});
  alarmed.Quiet(30 * kMinuteMs);
  EXPECT_EQ(Occurrences(alarmed.log.Text(), "nothing came since the run began"), 1u) << alarmed.log.Text();

  // Default settings ask for no alarm. The text searched for leaves out the duration, so an alarm
  // at whatever limit would be found.
  Watched off;
  off.Quiet(12 * 60 * kMinuteMs);
  EXPECT_EQ(Occurrences(off.log.Text(), "the line has sent nothing"), 0u);
}

TEST(LiveStatus, IsWrittenAtMostEveryFiveSecondsAndMarkedAtTheEnd) {
  Watched w;
  w.Send("abc");
  std::string error;
  auto first = workdir::ReadLive(".", &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->pid, ::getpid());
  EXPECT_EQ(first->started, w.wall);
  EXPECT_EQ(first->lastByte, w.wall);
  w.Quiet(3000);
  w.Send("d");  // three seconds later: not yet written again
  EXPECT_EQ(workdir::ReadLive(".", &error)->lastByte, w.wall);
  // Now 5 s after the first write, the file is due again and carries the byte that came at 3 s.
  w.Quiet(2000);
  auto later = workdir::ReadLive(".", &error);
  EXPECT_EQ(later->lastByte, w.wall + 3);
  EXPECT_EQ(later->stopped, 0);
  w.watch->Stop();
  EXPECT_EQ(workdir::ReadLive(".", &error)->stopped, w.wall + 5);
  EXPECT_FALSE(fakes::FileExists(workdir::kLiveTemporary));
}

TEST(MetricsFile, IsReplacedEveryFifteenSecondsAndSaysDownAtTheEnd) {
  Watched w(runner::WatchSettings{.metricsFile = "centrala.prom"});
  w.Quiet(1000);
  EXPECT_NE(fakes::ReadFile("centrala.prom").find("centrala_up 1\n"), std::string::npos);
  // The leading newline matches only a line that begins with the metric's name, so a mention of it
  // further along a line does not count as a value.
  EXPECT_EQ(fakes::ReadFile("centrala.prom").find("\ncentrala_line_last_byte_timestamp_seconds "), std::string::npos);
  w.Send("a");
  // The first write was at 1 s, so at 11 s the file is 10 s old and still lacks the byte sent at 1
  // s; the 5 s below bring it to 16 s, when it is due.
  w.Quiet(10000);
  EXPECT_EQ(fakes::ReadFile("centrala.prom").find("\ncentrala_line_last_byte_timestamp_seconds "), std::string::npos)
      << "replaced sooner than 15 s";
  w.Quiet(5000);
  EXPECT_NE(fakes::ReadFile("centrala.prom").find("centrala_line_last_byte_timestamp_seconds 1800000001\n"),
            std::string::npos);
  w.watch->Stop();
  EXPECT_NE(fakes::ReadFile("centrala.prom").find("centrala_up 0\n"), std::string::npos);
  EXPECT_FALSE(fakes::FileExists("centrala.prom.tmp"));
}

// A datagram socket bound where NOTIFY_SOCKET points, as systemd listens.
struct NotifySocket {
  explicit NotifySocket(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the copied path is followed by the terminating NUL that the + 1 in the bind
    // length counts.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)),
              0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  // Clears the watchdog variables the test sets as well, so that one case's settings do not reach
  // the next.
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    ::close(fd);
  }
  // Takes what is waiting without blocking, one string per datagram. Reading consumes, so a second
  // call returns only what came since.
  std::vector<std::string> Received() {
    std::vector<std::string> got;
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.emplace_back(buffer, n);
    return got;
  }
  int fd = -1;
};

TEST(Watchdog, IsAnsweredAtHalfTheIntervalOnlyWhenItIsOursAndStatusFollowsTheRun) {
  struct Case {
    const char* name;
    const char* usec;  // WATCHDOG_USEC; null: unset
    const char* pid;   // WATCHDOG_PID: "self", "other" or null (unset)
    // With a 10 s interval the four kicks fall at 1, 6, 11 and 16 s; the next would be at 21 s,
    // past the end.
    int kicks;         // in 20 s of passes, one a second
  };
  const Case cases[] = {
      {"10 s, any process", "10000000", nullptr, 4},  // at the first pass, then every 5 s
      {"10 s, this process", "10000000", "self", 4},
      {"10 s, another process", "10000000", "other", 0},
      {"no watchdog", nullptr, nullptr, 0},
      {"not a number", "ten", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir socketDir;
    NotifySocket notify((socketDir.path() / "notify").string());
    if (c.usec != nullptr) ::setenv("WATCHDOG_USEC", c.usec, 1);
    if (c.pid != nullptr) {
      ::setenv("WATCHDOG_PID", std::to_string(std::string(c.pid) == "self" ? ::getpid() : ::getpid() + 1).c_str(), 1);
    }
    // Built after the environment is complete, because its watchdog is made with it.
    Watched w(runner::WatchSettings{.line = "/dev/ttyUSB0"});
    w.Quiet(20000);
    int kicks = 0;
    // STATUS= messages arrive on the same socket and count as 0.
    for (const std::string& datagram : notify.Received()) kicks += datagram == "WATCHDOG=1" ? 1 : 0;
    EXPECT_EQ(kicks, c.kicks);
  }
}

TEST(Watchdog, StatusSaysCallsStoredTheLastByteAndTheStoreAndIsSentOnlyWhenItChanges) {
  fakes::TempDir socketDir;
  NotifySocket notify((socketDir.path() / "notify").string());
  Watched w(runner::WatchSettings{.line = "/dev/ttyUSB0"});
  std::int64_t stored = 0;
  workdir::StoreState store;
  // The callback reads these locals by reference, so the test changes what the watch reports just
  // by assigning to them.
  w.watch->SetGather([&](workdir::LiveStatus& status, std::int64_t& storedThisRun) {
    status.store = store;
    storedThisRun = stored;
  });
  w.Quiet(20000);
  std::vector<std::string> got = notify.Received();
  ASSERT_EQ(got.size(), 1u) << "one STATUS= for an unchanged run";
  EXPECT_EQ(got[0], "STATUS=collecting from /dev/ttyUSB0: 0 calls stored, no byte yet, store working");
  stored = 3;
  w.Send("x");
  // Set after Send has already ended a pass with the store working; 1800000021 is the next pass,
  // one second after the 20 s above.
  store = {.working = false, .failingSince = 1800000021, .cause = "database or disk is full"};
  w.Quiet(5000);
  got = notify.Received();
  ASSERT_FALSE(got.empty());
  // Several changes may each have sent a status, so only the last one is checked.
  EXPECT_NE(got.back().find("3 calls stored, last byte "), std::string::npos) << got.back();
  EXPECT_NE(got.back().find("store failing"), std::string::npos) << got.back();
}

TEST(StoreHealth, DatesTheFirstFailureOfASpellKeepsTheCauseAndEndsItAtTheNextSuccess) {
  fakes::TempDir dir;
  auto db = store::Database::Open("centrala.db", store::Database::OpenMode::kCreate, 50);
  ASSERT_TRUE(db) << db.failure().message;
  fakes::FakeLineClock clock;
  // Wraps the real database, so clearing the failing flag later lets calls reach a store that
  // works.
  hostrun::FailingStore failing(**db, clock);
  std::int64_t now = 1800000000;
  runner::StoreHealth health(failing, [&] { return now; });
  const store::CallRow call{"2026-03-01 10:00:00", 60, "201", "0038514801234", 1, "2026-03-01 10:01:00", "zagreb"};
  EXPECT_TRUE(health.state().working);
  failing.failing = true;
  // The two results read opposite ways: StoreCall is false when it failed, while Probe is true
  // when it has a failure to report.
  EXPECT_FALSE(health.StoreCall(call, "journal:1:10"));
  // Moves the second failure 30 s on, so a date renewed by each failure would show as 1800000030.
  now += 30;
  EXPECT_TRUE(health.Probe()) << "the probe fails too";
  EXPECT_FALSE(health.state().working);
  EXPECT_EQ(health.state().failingSince, 1800000000) << "the spell's first failure";
  EXPECT_EQ(health.state().cause, "database or disk is full");
  failing.failing = false;
  EXPECT_FALSE(health.Probe()) << "the probe works";
  EXPECT_TRUE(health.state().working);
}

}  // namespace
