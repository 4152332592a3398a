// The live status file read back as written, refused when it is not ours; whether a collector
// runs, told by the lock alone (a lock file a dead run left says nothing runs); the metrics of a
// live status as the real promtool checks them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fakes/temp_dir.h"
#include "workdir/live_status.h"
#include "workdir/lock_holder.h"
#include "workdir/metrics.h"
#include "workdir/workdir_lock.h"

namespace {

// Follows the live status through its uses: written to a file and read back, parsed from text that
// must be refused, and turned into metrics; a separate test asks the lock who runs. Full() gives a
// status with a last byte, counters and a failing store, so a value lost on the way shows as a
// difference. The tests that touch files make a fakes::TempDir first, because files such as
// workdir::kLockFile are named without a directory.
workdir::LiveStatus Full() {
  workdir::LiveStatus s;
  s.pid = 4711;
  s.started = 1800000000;
  s.written = 1800000060;
  s.lastByte = 1800000050;
  s.journalUnworked = 124;
  s.store = {.working = false, .failingSince = 1800000030, .cause = "could not connect\nto server \"db\""};
  s.lines = {{"stored", 120}, {"already-stored", 2}, {"bad-date", 1}};
  s.retryList = 3;
  s.packetErr = 1;
  s.packetBad = 1;
  return s;
}

TEST(LiveStatusFile, IsReadBackAsWrittenWithTheCauseOnOneLine) {
  fakes::TempDir dir;
  workdir::LiveStatus commands;
  commands.pid = 12;
  commands.started = commands.written = 1800000000;
  // Full() leaves stopped, mode and requests alone, so this second status covers the fields the
  // first does not. The zero under retry must survive the round trip as well.
  commands.stopped = 1800000100;
  commands.mode = "commands";
  commands.requests = {{"queued", 2}, {"active", 1}, {"retry", 0}, {"finished", 9}};
  for (const workdir::LiveStatus& written : {Full(), commands}) {
    std::string error;
    ASSERT_TRUE(workdir::WriteLive(written, &error)) << error;
    auto read = workdir::ReadLive(dir.path().string(), &error);
    ASSERT_TRUE(read) << error;
    workdir::LiveStatus expected = written;
    // The file holds one entry per line, so the newline inside the cause comes back as a space;
    // everything else must compare equal.
    if (!expected.store.working) expected.store.cause = "could not connect to server \"db\"";
    EXPECT_EQ(*read, expected) << workdir::LiveText(*read);
  }
  // The temporary name must be gone once a write has succeeded.
  EXPECT_FALSE(fakes::FileExists(workdir::kLiveTemporary));
}

TEST(LiveStatusFile, RefusesWhatIsNotOneOfOursAndSaysWhy) {
  const std::string head = "centrala live status 1\npid 1\nstarted 2\nwritten 3\n";
  const std::pair<std::string, const char*> cases[] = {
      {"", "it is empty"},
      {"centrala outcome counts 1\n", "not a live status"},
      {"centrala live status 1\npid 1\nstarted 2\n", "lacks its pid, started or written"},
      {head + "last-byte soon\n", "line 5 is not understood"},
      {head + "store failing yesterday cause\n", "line 5 is not understood"},
      {head + "mode lunch\n", "line 5 is not understood"},
      {head + "retry-list -3\n", "line 5 is not understood"},
      {head + "lines stored", "cut short"},
  };
  for (const auto& [text, why] : cases) {
    std::string error;
    EXPECT_FALSE(workdir::ParseLive(text, &error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
  }
  std::string error;
  // An unknown key is accepted where a known key with a bad value is refused, so a reader can cope
  // with files that hold more than it knows.
  EXPECT_TRUE(workdir::ParseLive(head + "a-later-key 5\n", &error)) << "a later version's key is passed over";
}

TEST(LockHolder, SaysRunsOnlyWhileTheLockIsHeld) {
  fakes::TempDir dir;
  const std::string here = dir.path().string();
  EXPECT_EQ(workdir::FindLockHolder(here).state, workdir::LockHolder::State::kNone) << "no run ever began here";

  // A run that was killed left its PID in the file; the kernel dropped its lock.
  const pid_t child = ::fork();
  // Leaves without running exit handlers or flushing buffers copied from the test process, which
  // could otherwise print its output twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has ended and been waited for, so the file names a PID that holds no lock. An answer
  // based on the file's content would be wrong here.
  fakes::WriteFile(workdir::kLockFile, std::to_string(child) + "\n");
  EXPECT_EQ(workdir::FindLockHolder(here).state, workdir::LockHolder::State::kNone) << "a dead run's file";

  {
    workdir::WorkdirLock lock;
    // An app::Outcome holds a failure or nothing, so false means the lock was taken.
    ASSERT_FALSE(lock.Take(here));
    const workdir::LockHolder holder = workdir::FindLockHolder(here);
    EXPECT_EQ(holder.state, workdir::LockHolder::State::kRuns);
    EXPECT_EQ(holder.pid, ::getpid());
    // Looking takes no lock: a collector starting meanwhile is not refused.
    workdir::WorkdirLock second;
    // The refusal comes from the first lock, not from the look: flock belongs to the open file, so
    // a second lock conflicts even within one process.
    const app::Outcome refused = second.Take(here);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exitCode, app::kExitTempFail) << refused->message;
  }
  EXPECT_EQ(workdir::FindLockHolder(here).state, workdir::LockHolder::State::kNone) << "after the run";
  // Points the lookup at a file that does not exist. The answer must be kCannotTell and not kNone,
  // which would report a running collector as gone.
  const workdir::LockHolder blind = workdir::FindLockHolder(here, (dir.path() / "no-locks").string());
  EXPECT_EQ(blind.state, workdir::LockHolder::State::kCannotTell);
  EXPECT_NE(blind.why.find("cannot be read"), std::string::npos) << blind.why;
}

// The real promtool, from Debian's package prometheus (scripts/setup.sh installs it).
TEST(Metrics, PassPromtoolsCheckFullAndEmpty) {
  // GTEST_SKIP leaves the whole test, so the sample checks further down are skipped too.
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  fakes::TempDir dir;
  workdir::LiveStatus commands = Full();
  commands.mode = "commands";
  commands.requests = {{"queued", 2}, {"active", 1}, {"retry", 0}, {"finished", 9}};
  const workdir::LiveStatus full = Full();
  // The null pointer stands for having no live status at all; the metrics text must still be valid
  // then.
  const std::pair<const workdir::LiveStatus*, bool> cases[] = {{&full, true}, {&commands, false}, {nullptr, false}};
  for (const auto& [live, up] : cases) {
    const std::string text = workdir::MetricsText(live, up);
    std::string error;
    ASSERT_TRUE(workdir::WriteMetricsFile("centrala.prom", text, &error)) << error;
    // The result is 0 only when promtool accepts the text; its output goes to a file so that a
    // failure can show it.
    const int status = std::system("promtool check metrics < centrala.prom > promtool.out 2>&1");
    EXPECT_EQ(status, 0) << text << fakes::ReadFile("promtool.out");
  }
  // promtool judges the format and not the figures, so these are looked up here. centrala_up
  // follows the argument, while centrala_store_up is 0 because Full() has a failing store.
  const std::string text = workdir::MetricsText(&full, true);
  for (const char* sample : {"centrala_up 1\n", "centrala_line_last_byte_timestamp_seconds 1800000050\n",
                             "centrala_lines_total{outcome=\"stored\"} 120\n", "centrala_retry_list_calls 3\n",
                             "centrala_setaside_calls{file=\"PACKET.ERR\"} 1\n",
                             "centrala_setaside_calls{file=\"PACKET.BAD\"} 1\n",
                             "centrala_journal_unworked_bytes 124\n", "centrala_store_up 0\n"}) {
    // The newline closing each sample pins the whole value: 120 would not match 1200.
    EXPECT_NE(text.find(sample), std::string::npos) << sample;
  }
  EXPECT_NE(workdir::MetricsText(&commands, true).find("centrala_requests{state=\"queued\"} 2\n"), std::string::npos);
}

}  // namespace
