// The sign-on against the scripted exchange, and the reading of its setting file.
#include "commands/sign_on.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <deque>
#include <string>
#include <vector>

#include "commands/escaped_text.h"
#include "fakes/fake_host.h"
#include "fakes/scripted_exchange.h"
#include "fakes/virtual_clock.h"
#include "sign_on_file.h"

using host::Result;

namespace {

using fakes::FakeHost;
using fakes::ScriptedExchange;
using testing_commands::SignOnFile;

// Ten one-byte probes. They are built apart from the full sign-on because the cases whose probes
// fail expect exactly these ten bytes and nothing after them.
const std::string kProbes(10, 'S');
// A good sign-on in order: the probes, a ";" line, then the setting's text twice, each time closed
// by CR. That makes 10 + 2 + 7 + 7 = 26 bytes. The failure cases compare against prefixes of it,
// so a change in the order must be carried into their tables too.
const std::string kFullSignOn = kProbes + ";\r" + "ABCDE;\r" + "ABCDE;\r";

// The members are built in declaration order: the exchange takes the host, so the host comes
// before it, and the setting file names itself in the environment before a test body signs on.
// Tests that create a fresh host and exchange for each case still depend on the clock and file
// held here.
class SignOnTest : public ::testing::Test {
 protected:
  // Zero tells the module to go on; a test that wants a stop request replaces the callback with
  // one that returns 1.
  SignOnTest() { host.shouldStop = [] { return 0; }; }

  fakes::VirtualClock clock{2024, 3, 1};
  SignOnFile file;
  FakeHost host;
  ScriptedExchange exchange{host};
};

TEST_F(SignOnTest, WritesTheTwentySixBytesOfAGoodSignOn) {
  EXPECT_EQ(commands::SignOn(host.context), Result::kDone);
  EXPECT_EQ(host.Written(), kFullSignOn);
  ASSERT_EQ(kFullSignOn.size(), 26u);
  // The sign-on text goes in one write each time; every other byte alone.
  std::vector<std::int32_t> counts;
  // The recorded value of a write is its byte count, so this list shows how the 26 bytes were
  // split, which the joined text cannot show.
  for (const fakes::Call* write : host.Of("WriteBytes")) counts.push_back(write->value);
  // Twelve single bytes are the ten probes, ";" and CR. The two pairs of 6 and 1 added next are
  // the sign-on text and its CR, so 12 + 14 gives 26 again.
  std::vector<std::int32_t> expected(12, 1);
  expected.insert(expected.end(), {6, 1, 6, 1});
  EXPECT_EQ(counts, expected);
  // A pause for each echoed byte: ";" and three CRs.
  EXPECT_EQ(clock.sleeps, (std::vector<std::int32_t>{10, 10, 10, 10}));
  EXPECT_TRUE(host.Logs().empty());
  // An empty queue shows that the sign-on also read what the exchange sent, the last prompt
  // included, and left nothing on the line for a later command.
  EXPECT_TRUE(exchange.toSend.empty());
}

// Each row breaks one step, and the bytes written show where the sign-on stopped. With one prompt
// given, for example, it sends ";" and the first text, then waits in vain for the second prompt
// and never repeats the text.
TEST_F(SignOnTest, StopsAtTheFirstStepThatFails) {
  struct Case {
    const char* name;
    // No value stands for a silent line. A wrong byte must end the same way as silence, after all
    // ten probes have been sent.
    std::optional<unsigned char> probeAnswer;
    // How many prompts the exchange gives before it falls silent; -1 is used in the rows where
    // something else is at fault.
    int prompts;
    // The text the exchange accepts. The file keeps "ABCDE;" throughout, so "QWERT;" makes the two
    // disagree, and the sign-on ends after the first text.
    const char* exchangeSignOnText;
    std::string written;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"probes unanswered", std::nullopt, -1, "ABCDE;", kProbes, "Linija prema telefonskoj centrali nije aktivna"},
      {"probes answered with another byte", 'x', -1, "ABCDE;", kProbes,
       "Linija prema telefonskoj centrali nije aktivna"},
      {"no prompt after the first line", 'S', 0, "ABCDE;", kProbes + ";\r", "Telefonska centrala ne prihvaća komande"},
      {"no prompt after the first sign-on text", 'S', 1, "ABCDE;", kProbes + ";\rABCDE;\r",
       "Telefonska centrala ne prihvaća komande"},
      {"no prompt after the second sign-on text", 'S', 2, "ABCDE;", kFullSignOn,
       "Telefonska centrala ne prihvaća komande"},
      {"the exchange expects another sign-on text", 'S', -1, "QWERT;", kProbes + ";\rABCDE;\r",
       "Telefonska centrala ne prihvaća komande"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row keeps the written bytes and logs of one failure out of the next
    // comparison.
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange misbehaving(fresh, c.exchangeSignOnText);
    misbehaving.probeAnswer = c.probeAnswer;
    misbehaving.promptsToGive = c.prompts;
    EXPECT_EQ(commands::SignOn(fresh.context), Result::kNotDone);
    EXPECT_EQ(fresh.Written(), c.written);
    // Comparing the whole list also proves that a failure is logged once, not once for each probe
    // or retry.
    EXPECT_EQ(fresh.Logs(), std::vector<std::string>{c.message});
  }
}

// Aborts at read 1, then 2, and so on, with a new host and exchange each time, until the sign-on
// finishes before the chosen read is reached. The number of reads therefore need not be written
// down here.
TEST_F(SignOnTest, AnAbortAtAnyReadEndsItWithoutAMessage) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange aborting(fresh);
    aborting.abortAtRead = n;
    const Result result = commands::SignOn(fresh.context);
    // Fewer reads than n means the abort was never triggered, so this run was an undisturbed
    // sign-on and the loop can end.
    if (aborting.reads < n) {
      EXPECT_EQ(result, Result::kDone);  // every read of a good sign-on has had its abort
      // Guards the loop itself: if the sign-on ended after a few reads, the loop would stop early
      // and have tried hardly any aborts.
      EXPECT_GT(n, 20);
      break;
    }
    EXPECT_EQ(result, Result::kAbort);
    EXPECT_TRUE(fresh.Logs().empty());
    // The count equals n when the aborted read was the last one, so nothing is read after an
    // abort.
    EXPECT_EQ(fresh.Count("ReadByte"), n);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. It also holds when nothing had been written yet.
    EXPECT_EQ(kFullSignOn.rfind(fresh.Written(), 0), 0u) << "not a start of the sign-on";
  }
}

TEST_F(SignOnTest, AfterAPromptItGaveUpOnSignsOnOnceTheExchangesWaitIsOver) {
  struct Case {
    const char* name;
    std::int64_t pause;  // between the attempts, on the exchange's clock as on the module's
    Result result;
    // Messages of both attempts together; the aborted first attempt must add none.
    std::vector<std::string> logs;
  };
  const std::vector<Case> cases = {
      {"within the exchange's wait: the probes are taken for sign-on text", 5000, Result::kNotDone,
       {"Linija prema telefonskoj centrali nije aktivna"}},
      {"after it: the probes are answered", 10000, Result::kDone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange late(fresh);
    // The exchange times its own wait on the fixture's clock, so advancing that clock moves both
    // sides. Without it the pause would not reach the exchange.
    late.clock = &clock;
    // The first read of the wait for the first prompt (after one drain read, ten probes and two
    // echoes) is where the host stops waiting; the prompt stays on the line.
    late.abortAtRead = 14;
    ASSERT_EQ(commands::SignOn(fresh.context), Result::kAbort);
    // The unread prompt proves that the abort came while waiting for it, with the exchange already
    // expecting sign-on text. The second attempt starts from that state.
    ASSERT_EQ(late.toSend, std::deque<unsigned char>{'<'});
    clock.AdvanceMilliseconds(c.pause);
    // The same host and exchange are used again on purpose, because what is tested is the state
    // left by the first attempt. After 5000 ms the exchange is still waiting for text; after 10000
    // ms it answers probes again.
    EXPECT_EQ(commands::SignOn(fresh.context), c.result);
    EXPECT_EQ(fresh.Logs(), c.logs);
  }
}

TEST_F(SignOnTest, AStopRequestBeforeTheProbesSendsNothing) {
  host.shouldStop = [] { return 1; };
  EXPECT_EQ(commands::SignOn(host.context), Result::kAbort);
  EXPECT_EQ(host.Count("WriteBytes"), 0);
  EXPECT_TRUE(host.Logs().empty());
}

// The file must hold five capitals A-Z and ";", followed by nothing, LF or CR LF. A lone CR, a
// second line end, a trailing space or a further line makes it malformed.
TEST(SignOnSetting, AcceptsSixCharactersWithAnOptionalLineEndOnly) {
  struct Case {
    std::string content;
    bool accepted;
  };
  // Two literals need care when edited. "ABC\xC8" is split from "E;" because E is a hex digit and
  // would be taken into the escape, and the content with a NUL is given its length of 7 because a
  // plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"ABCDE;", true},     {"ABCDE;\n", true},    {"ABCDE;\r\n", true}, {"ZZZZZ;", true},
      {"", false},          {"ABCDE", false},      {"ABCDE\n", false},   {"abcde;", false},
      {"ABCD;;", false},    {"ABCD1;", false},     {"ABCDEF;", false},   {"ABCDE;X", false},
      {"ABCDE; ", false},   {"ABCDE;\r", false},   {"ABCDE;\n\n", false}, {" ABCDE;", false},
      {"ABCDE:", false},    {"ABC\xC8" "E;", false}, {std::string("ABCDE;\0", 7), false},
      {"ABCDE;\nABCDE;\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(commands::EscapedText(c.content));
    SignOnFile file(c.content);
    commands::SignOnText text;
    const commands::SignOnSetting setting = commands::ReadSignOnSetting(file.path().c_str(), text);
    EXPECT_EQ(setting, c.accepted ? commands::SignOnSetting::kRead : commands::SignOnSetting::kMalformed);
    const std::string read(reinterpret_cast<const char*>(text.bytes), sizeof text.bytes);
    // A refused file must leave six zero bytes. "ABCDE;X" is the telling case: its first six
    // characters would be valid, yet none of them may reach the caller.
    EXPECT_EQ(read, c.accepted ? c.content.substr(0, 6) : std::string(6, '\0'));
  }
}

// A directory is reported as unreadable, like a missing file, and not as kNotRegularFile, the
// result for a FIFO or a device.
TEST(SignOnSetting, IsUnreadableWhenTheFileIsMissingOrADirectory) {
  fakes::TempDir dir;
  commands::SignOnText text;
  EXPECT_EQ(commands::ReadSignOnSetting((dir.path() / "none").c_str(), text), commands::SignOnSetting::kUnreadable);
  EXPECT_EQ(commands::ReadSignOnSetting(dir.path().c_str(), text), commands::SignOnSetting::kUnreadable);
}

// What the reader found is all the module and the host say about a refused file, each in its own
// words: the failed call's error, a directory, the permission bits, a file that holds nothing.
TEST(SignOnSetting, SaysWhatItFoundAboutARefusedFile) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    mode_t mode;
    commands::SignOnSetting setting;
    platform::SignOnFileFacts facts;
  };
  using commands::SignOnSetting;
  const Case cases[] = {
      {"missing", nullptr, 0, SignOnSetting::kUnreadable, {.osError = ENOENT}},
      {"empty", "", 0600, SignOnSetting::kMalformed, {.mode = 0600, .holdsNothing = true}},
      {"a line end alone", "\n", 0640, SignOnSetting::kMalformed, {.mode = 0640, .holdsNothing = true}},
      {"a CR alone", "\r", 0600, SignOnSetting::kMalformed, {.mode = 0600, .holdsNothing = true}},
      {"a CR LF alone", "\r\n", 0400, SignOnSetting::kMalformed, {.mode = 0400, .holdsNothing = true}},
      {"two line ends", "\n\n", 0600, SignOnSetting::kMalformed, {.mode = 0600}},
      {"the text cut short", "ABCDE", 0600, SignOnSetting::kMalformed, {.mode = 0600}},
      {"open to others", "ABCDE;\n", 0644, SignOnSetting::kOpenToOthers, {.mode = 0644}},
      {"the setting", "ABCDE;\n", 0600, SignOnSetting::kRead, {.mode = 0600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    const std::string path = (dir.path() / "signon").string();
    if (c.content != nullptr) {
      fakes::WriteFile(path, c.content);
      ::chmod(path.c_str(), c.mode);
    }
    commands::SignOnText text;
    platform::SignOnFileFacts facts;
    facts.osError = -1;
    EXPECT_EQ(commands::ReadSignOnSetting(path.c_str(), text, &facts), c.setting);
    EXPECT_EQ(facts.osError, c.facts.osError);
    EXPECT_EQ(facts.directory, c.facts.directory);
    EXPECT_EQ(facts.mode, c.facts.mode);
    EXPECT_EQ(facts.holdsNothing, c.facts.holdsNothing);
  }
  fakes::TempDir dir;
  commands::SignOnText text;
  platform::SignOnFileFacts facts;
  EXPECT_EQ(commands::ReadSignOnSetting(dir.path().c_str(), text, &facts), SignOnSetting::kUnreadable);
  EXPECT_TRUE(facts.directory);
  EXPECT_EQ(facts.osError, 0);
}

TEST(SignOnSetting, IsReadOnlyFromARegularFileThatOthersCanNeitherReadNorWrite) {
  fakes::VirtualClock clock{2024, 3, 1};
  const std::string notRegular =
      "Nije poslano: Postavka prijave na telefonsku centralu čita se samo iz obične datoteke, a %s to nije";
  const std::string openToOthers =
      "Nije poslano: Datoteku %s s postavkom prijave na telefonsku centralu mogu čitati ili mijenjati "
      "i drugi korisnici (dopuštenja %s, a smiju biti najviše 0660)";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // makes the setting at path
    commands::SignOnSetting setting;
    std::string message;  // first %s: the file's name; second: its permissions
    // Empty where the message has no second place to fill.
    const char* mode;
  };
  // Returns a maker for a valid setting with the given permissions, so the mode alone decides the
  // result. The mode is captured by value because the maker runs long after this call has
  // returned, and it is set by chmod because the umask would alter a mode given at creation.
  const auto good = [](mode_t mode) {
    return [mode](const std::string& path) {
      fakes::WriteFile(path, "ABCDE;\n");
      ::chmod(path.c_str(), mode);
    };
  };
  const std::vector<Case> cases = {
      {"a FIFO, which would hold the read for ever", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
       commands::SignOnSetting::kNotRegularFile, notRegular, ""},
      {"a link to a device", [](const std::string& path) { ::symlink("/dev/null", path.c_str()); },
       commands::SignOnSetting::kNotRegularFile, notRegular, ""},
      {"readable by others", good(0604), commands::SignOnSetting::kOpenToOthers, openToOthers, "0604"},
      {"writable by others", good(0602), commands::SignOnSetting::kOpenToOthers, openToOthers, "0602"},
      {"open to everyone", good(0666), commands::SignOnSetting::kOpenToOthers, openToOthers, "0666"},
      {"readable by its group", good(0640), commands::SignOnSetting::kRead, "", ""},
      {"a link to a good file",
       [&](const std::string& path) {
         // The link is followed: the type and permissions that count are those of its target, here
         // a regular file with 0600. The link to a device is refused by the same rule.
         good(0600)(path + ".target");
         ::symlink((path + ".target").c_str(), path.c_str());
       },
       commands::SignOnSetting::kRead, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    const std::string path = (dir.path() / "signon").string();
    c.make(path);
    commands::SignOnText text;
    EXPECT_EQ(commands::ReadSignOnSetting(path.c_str(), text), c.setting);
    // The rest checks how a refusal is reported, which an accepted setting does not have.
    if (c.setting == commands::SignOnSetting::kRead) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.bytes), sizeof text.bytes), std::string(6, '\0'));

    ::setenv("CENTRALA_SIGNON_FILE", path.c_str(), 1);
    FakeHost host;
    // Reads would return the byte that good probes get, so a sign-on that went ahead despite the
    // refusal would not be stopped by a silent line, and its writes would show in the calls below.
    host.whenScriptEnds = {CENTRALA_READ_BYTE, 'S'};
    EXPECT_EQ(commands::SignOn(host.context), Result::kNotDone);
    ::unsetenv("CENTRALA_SIGNON_FILE");
    EXPECT_EQ(host.Names(), std::vector<std::string>{"LogMessage"}) << "nothing goes to the line";
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, path);
    // The first place is already filled, so this search finds the second, if there is one. For
    // 0604 the message then ends with "dopuštenja 0604, a smiju biti najviše 0660)".
    if (const std::size_t mode = expected.find("%s"); mode != std::string::npos) expected.replace(mode, 2, c.mode);
    EXPECT_EQ(host.Logs(), std::vector<std::string>{expected});
  }
}

// An empty variable counts as unset. Just the choice of path is tested, so none of these files has
// to exist.
TEST(SignOnSetting, ComesFromTheNamedFileOrTheInstallationDefault) {
  ::unsetenv("CENTRALA_SIGNON_FILE");
  EXPECT_EQ(commands::SignOnFilePath(), "/etc/centrala/signon");
  ::setenv("CENTRALA_SIGNON_FILE", "", 1);
  EXPECT_EQ(commands::SignOnFilePath(), "/etc/centrala/signon");
  ::setenv("CENTRALA_SIGNON_FILE", "/srv/pbx/signon", 1);
  EXPECT_EQ(commands::SignOnFilePath(), "/srv/pbx/signon");
  ::unsetenv("CENTRALA_SIGNON_FILE");
}

TEST(SignOnSetting, AFaultySettingIsLoggedByFileNameAndNothingGoesToTheLine) {
  fakes::VirtualClock clock{2024, 3, 1};
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;  // %s: the file's name
  };
  const std::vector<Case> cases = {
      {nullptr, "Nije poslano: Postavka prijave na telefonsku centralu ne može se pročitati iz datoteke %s"},
      {"SECRETX", "Nije poslano: Postavka prijave na telefonsku centralu u datoteci %s nije ispravna "
                  "(očekuje se pet velikih slova A-Z i znak ;)"},
      {"SECR;\n", "Nije poslano: Postavka prijave na telefonsku centralu u datoteci %s nije ispravna "
                  "(očekuje se pet velikih slova A-Z i znak ;)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Made even for the case without a file, because its destructor clears the variable at the end
    // of each round, including the value set for the missing path.
    SignOnFile file(c.content == nullptr ? "" : c.content);
    std::string path = file.path();
    if (c.content == nullptr) {
      path += ".missing";
      ::setenv("CENTRALA_SIGNON_FILE", path.c_str(), 1);
    }
    FakeHost host;
    host.whenScriptEnds = {CENTRALA_READ_BYTE, 'S'};
    EXPECT_EQ(commands::SignOn(host.context), Result::kNotDone);
    EXPECT_EQ(host.Names(), std::vector<std::string>{"LogMessage"});
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, path);
    EXPECT_EQ(host.Logs(), std::vector<std::string>{expected});
    if (c.content != nullptr) {
      // "SECR" starts both faulty contents, so finding it would mean that the message gave away
      // part of the sign-on text.
      EXPECT_EQ(host.Logs()[0].find("SECR"), std::string::npos);
    }
  }
}

// The path does not exist, so it ends up in the unreadable message. Its CR must appear as \x0D and
// its single backslash as two, which keeps the log entry on one line and the escapes unambiguous.
TEST(SignOnSetting, ShowsControlBytesOfTheFileNameEscaped) {
  fakes::VirtualClock clock{2024, 3, 1};
  ::setenv("CENTRALA_SIGNON_FILE", "/no/such\rdir\\signon", 1);
  FakeHost host;
  EXPECT_EQ(commands::SignOn(host.context), Result::kNotDone);
  ::unsetenv("CENTRALA_SIGNON_FILE");
  // Stops the test here if there is no message, since the next line indexes the first one.
  ASSERT_EQ(host.Count("LogMessage"), 1);
  EXPECT_NE(host.Logs()[0].find(" /no/such\\x0Ddir\\\\signon"), std::string::npos) << host.Logs()[0];
}

// 0x1F and 0x7F are the edges of what is escaped: the bytes below the space, and DEL. Bytes from
// 0x80 up pass through unchanged, as 0xC8 and 0x9A show.
TEST(EscapedText, ShowsControlBytesAsHexAndDoublesBackslashes) {
  EXPECT_EQ(commands::EscapedText("201"), "201");
  EXPECT_EQ(commands::EscapedText("2\r\n\t\x1F\x7F"), "2\\x0D\\x0A\\x09\\x1F\\x7F");
  EXPECT_EQ(commands::EscapedText("a\\b"), "a\\\\b");
  EXPECT_EQ(commands::EscapedText("\xC8\x9A "), "\xC8\x9A ");  // Windows-1250 letters stay
}

}  // namespace
