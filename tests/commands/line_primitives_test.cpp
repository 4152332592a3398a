// The three line primitives against scripted ReadByte results.
#include "commands/line_primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/virtual_clock.h"


namespace {

using fakes::Cp1250Of;
using fakes::FakeHost;
using fakes::Read;

constexpr std::int32_t kQuiet = CENTRALA_READ_QUIET;
constexpr std::int32_t kAbort = CENTRALA_READ_ABORT;
// A failed read that is neither quiet nor an abort. The primitives differ on it: SendEchoed takes
// it for an echo, ProbeLine's drain turns it into an abort, and AwaitPrompt counts it as a
// failure.
constexpr std::int32_t kReadError = -7;

Read Byte(char c) { return {CENTRALA_READ_BYTE, static_cast<unsigned char>(c)}; }
// This helper takes the plain name Result in this file, so the outcome of a primitive is written
// host::Result.
Read Result(std::int32_t result) { return {result, 0}; }

class LinePrimitives : public ::testing::Test {
 protected:
  // Replaces the scripted reads; once they are used up, the host answers with whenScriptEnds.
  void Script(std::vector<Read> reads) { host.reads.assign(reads.begin(), reads.end()); }
  int Reads() const { return host.Count("ReadByte"); }

  fakes::VirtualClock clock{2024, 3, 1};
  FakeHost host;
};

// SendEchoed

TEST_F(LinePrimitives, SendEchoedCallsNothingForNoBytes) {
  const unsigned char bytes[] = {'A'};
  // A count of zero or less must return before the first write, pause or read, and still counts as
  // success.
  for (const std::int32_t count : {0, -1, -1000}) {
    EXPECT_EQ(commands::SendEchoed(host.context, bytes, count), host::Result::kDone);
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(LinePrimitives, SendEchoedWritesEachByteAlonePausesThenReadsItsEcho) {
  std::vector<std::string> order;
  // The number of pauses taken so far serves as the time stamp of each write and read, which puts
  // all three kinds of event in one order. "read after 1 pauses" following "write A after 0
  // pauses" places the pause between the two.
  host.onWrite = [&](const unsigned char* bytes, std::int32_t count) {
    order.push_back("write " + std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count)) +
                    " after " + std::to_string(clock.sleeps.size()) + " pauses");
  };
  host.readSource = [&](unsigned char& byte) {
    order.push_back("read after " + std::to_string(clock.sleeps.size()) + " pauses");
    byte = 'Z';  // a wrong echo is not noticed
    return CENTRALA_READ_BYTE;
  };
  const unsigned char bytes[] = {'A', ';'};
  EXPECT_EQ(commands::SendEchoed(host.context, bytes, 2), host::Result::kDone);
  EXPECT_EQ(order, (std::vector<std::string>{"write A after 0 pauses", "read after 1 pauses", "write ; after 1 pauses",
                                             "read after 2 pauses"}));
  EXPECT_EQ(clock.sleeps, (std::vector<std::int32_t>{10, 10}));
  for (const fakes::Call* write : host.Of("WriteBytes")) EXPECT_EQ(write->value, 1);
}

TEST_F(LinePrimitives, SendEchoedReadsEveryResultButAbortAsAnEcho) {
  struct Case {
    std::int32_t secondRead;
    host::Result result;
    std::string written;
  };
  // An abort on the second read comes when B is already out, so "AB" is written, with two reads
  // and two pauses. The other three results let the sending go on to E.
  for (const Case& c : {Case{CENTRALA_READ_BYTE, host::Result::kDone, "ABCDE"}, Case{kQuiet, host::Result::kDone, "ABCDE"},
                        Case{kReadError, host::Result::kDone, "ABCDE"}, Case{kAbort, host::Result::kAbort, "AB"}}) {
    SCOPED_TRACE(c.secondRead);
    FakeHost fresh;
    // The clock is shared by the cases, unlike the host, so the pauses of the case before have to
    // go.
    clock.sleeps.clear();
    fresh.reads = {Byte('A'), Read{c.secondRead, 'B'}, Byte('C'), Byte('D'), Byte('E')};
    const unsigned char bytes[] = {'A', 'B', 'C', 'D', 'E'};
    EXPECT_EQ(commands::SendEchoed(fresh.context, bytes, 5), c.result);
    EXPECT_EQ(fresh.Written(), c.written);
    EXPECT_EQ(fresh.Count("ReadByte"), static_cast<int>(c.written.size()));
    EXPECT_EQ(clock.sleeps, std::vector<std::int32_t>(c.written.size(), 10));
    EXPECT_EQ(fresh.Count("LogMessage"), 0);
  }
}

TEST_F(LinePrimitives, SendEchoedOnASilentLineStillWritesEveryByte) {
  host.whenScriptEnds = Result(kQuiet);
  const unsigned char bytes[] = {'E', 'X', 'C', '\r'};
  EXPECT_EQ(commands::SendEchoed(host.context, bytes, 4), host::Result::kDone);
  EXPECT_EQ(host.Written(), "EXC\r");
  EXPECT_EQ(Reads(), 4);
}

// ProbeLine

TEST_F(LinePrimitives, ProbeLineAsksTwiceAndDoesNothingWhenStopIsAsked) {
  // The first question ends the drain before it reads, and the second, asked after the drain,
  // turns that into an abort.
  host.shouldStop = [] { return 1; };
  EXPECT_EQ(commands::ProbeLine(host.context), host::Result::kAbort);
  EXPECT_EQ(host.Names(), (std::vector<std::string>{"ShouldStop", "ShouldStop"}));
}

TEST_F(LinePrimitives, ProbeLineGoesOnWhenTheStopSeenInTheDrainIsWithdrawn) {
  int question = 0;
  // Question 1 lets the drain read x, question 2 ends the drain, and question 3, after it, is
  // answered with 0 again. A stop seen in the drain counts if it still stands at that last
  // question, so here the ten probes go out.
  host.shouldStop = [&] { return ++question == 2 ? 1 : 0; };
  Script({Byte('x')});
  host.whenScriptEnds = Byte('S');
  EXPECT_EQ(commands::ProbeLine(host.context), host::Result::kDone);
  EXPECT_EQ(host.Written(), std::string(10, 'S'));
  EXPECT_EQ(question, 3);
}

TEST_F(LinePrimitives, ProbeLineDrainEndsOnQuietAndAbortsOnAnyOtherFailure) {
  struct Case {
    std::int32_t endOfDrain;
    host::Result result;
    int writes;
  };
  for (const Case& c : {Case{kQuiet, host::Result::kDone, 10}, Case{kAbort, host::Result::kAbort, 0}, Case{kReadError, host::Result::kAbort, 0}}) {
    SCOPED_TRACE(c.endOfDrain);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    // Two bytes and the read that ends the drain make three reads and three questions. The ten
    // echoes queued next are for the case that goes on to probe; the aborted ones leave them
    // unread.
    fresh.reads = {Byte('a'), Byte('b'), Result(c.endOfDrain)};
    for (int i = 0; i < 10; ++i) fresh.reads.push_back(Byte('S'));
    EXPECT_EQ(commands::ProbeLine(fresh.context), c.result);
    EXPECT_EQ(fresh.Count("WriteBytes"), c.writes);
    EXPECT_EQ(fresh.Count("LogMessage"), 0);
    // One question before each drain read, and one after the drain unless it aborted.
    EXPECT_EQ(fresh.Count("ShouldStop"), c.result == host::Result::kDone ? 4 : 3);
  }
}

TEST_F(LinePrimitives, ProbeLineJudgesTheLastByteDelivered) {
  const Read s = Byte('S');
  const Read q = Result(kQuiet);
  const Read e = Result(kReadError);
  struct Case {
    const char* name;
    std::vector<Read> drain;   // before the quiet read that ends it
    std::vector<Read> probes;  // one read per probe
    host::Result result;
  };
  // One last byte is kept through drain and probes, and failed reads leave it as it was. So an S
  // from the drain passes the line although no probe was answered, while a ? answering the seventh
  // probe fails it after six echoes.
  const std::vector<Case> cases = {
      {"all ten echoed", {}, {s, s, s, s, s, s, s, s, s, s}, host::Result::kDone},
      {"tenth answered with another byte", {}, {s, s, s, s, s, s, s, s, s, Byte('x')}, host::Result::kNotDone},
      {"tenth unanswered after an echoed ninth", {}, {s, s, s, s, s, s, s, s, s, q}, host::Result::kDone},
      {"last answer another byte, then silence", {}, {s, s, s, s, s, s, Byte('?'), q, e, q}, host::Result::kNotDone},
      {"only the first answered", {}, {s, q, q, e, q, q, e, q, q, q}, host::Result::kDone},
      {"no answer at all", {}, {q, q, q, q, q, q, q, q, q, q}, host::Result::kNotDone},
      {"read errors only", {}, {e, e, e, e, e, e, e, e, e, e}, host::Result::kNotDone},
      {"an S last in the drain, then no answer", {Byte('x'), Byte('S')}, {q, q, q, q, q, q, q, q, q, q}, host::Result::kDone},
      {"another byte last in the drain, then no answer", {Byte('S'), Byte('<')}, {q, q, q, q, q, q, q, q, q, q}, host::Result::kNotDone},
      {"garbage in the drain, then echoes", {Byte('x'), Byte('<')}, {s, s, s, s, s, s, s, s, s, s}, host::Result::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    fresh.reads.assign(c.drain.begin(), c.drain.end());
    // This quiet read separates the two scripts; without it the drain would swallow the answers
    // meant for the probes.
    fresh.reads.push_back(q);
    fresh.reads.insert(fresh.reads.end(), c.probes.begin(), c.probes.end());
    EXPECT_EQ(commands::ProbeLine(fresh.context), c.result);
    EXPECT_EQ(fresh.Written(), std::string(10, 'S'));
    for (const fakes::Call* write : fresh.Of("WriteBytes")) EXPECT_EQ(write->value, 1);
    EXPECT_TRUE(fresh.reads.empty());
    EXPECT_EQ(fresh.Logs(), c.result == host::Result::kDone ? std::vector<std::string>{}
                                          : std::vector<std::string>{"Linija prema telefonskoj centrali nije aktivna"});
    // No question during the probes, none of the pauses.
    EXPECT_EQ(fresh.Count("ShouldStop"), static_cast<int>(c.drain.size()) + 2);
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(LinePrimitives, ProbeLineStopsAtOnceWhenAProbeIsAborted) {
  host.shouldStop = [] { return 0; };
  // The first quiet read ends the drain, and the five results after it answer five probes. The
  // quiet one among them does not stop the probing, the abort on the fifth does, hence five S on
  // the line.
  Script({Result(kQuiet), Byte('S'), Byte('S'), Result(kQuiet), Byte('S'), Result(kAbort)});
  EXPECT_EQ(commands::ProbeLine(host.context), host::Result::kAbort);
  EXPECT_EQ(host.Written(), "SSSSS");
  EXPECT_EQ(host.Count("LogMessage"), 0);
}

TEST_F(LinePrimitives, ProbeLineLogsItsMessageInWindows1250WithTheTimeOfTheVerdict) {
  host.shouldStop = [] { return 0; };
  host.whenScriptEnds = Result(kQuiet);
  clock.Set(2024, 3, 1, 9, 30, 15);
  EXPECT_EQ(commands::ProbeLine(host.context), host::Result::kNotDone);
  ASSERT_EQ(host.Count("LogMessage"), 1);
  const fakes::Call& log = *host.Of("LogMessage")[0];
  EXPECT_EQ(log.text, "Linija prema telefonskoj centrali nije aktivna");
  // m_dt is the day count of COleDateTime as a double, so this demands the same moment, not one
  // close to it.
  EXPECT_EQ(log.when.m_dt, clock.Now().m_dt);
}

// AwaitPrompt

TEST_F(LinePrimitives, AwaitPromptEndsOnPromptAfterThreeFailuresInARowOrOnAbort) {
  const Read q = Result(kQuiet);
  const Read e = Result(kReadError);
  struct Case {
    const char* name;
    std::vector<Read> reads;
    host::Result result;
  };
  // Bytes other than < are skipped and set the failures back to 0; quiet reads and errors share
  // one count. For q, q, x, q, q, < it runs 1, 2, 0, 1, 2, so the prompt still arrives in time.
  const std::vector<Case> cases = {
      {"prompt at once", {Byte('<')}, host::Result::kDone},
      {"other bytes, then the prompt", {Byte('S'), Byte(';'), Byte('\r'), Byte('\n'), Byte('<')}, host::Result::kDone},
      {"a byte resets the failures", {q, q, Byte('x'), q, q, Byte('<')}, host::Result::kDone},
      {"read errors count as failures", {e, q, Byte('x'), e, e, Byte('<')}, host::Result::kDone},
      {"three quiet reads", {q, q, q}, host::Result::kNotDone},
      {"quiet and read errors mixed", {q, e, q}, host::Result::kNotDone},
      {"three failures after a reset", {q, q, Byte('x'), q, q, q}, host::Result::kNotDone},
      {"abort after two failures", {q, q, Result(kAbort)}, host::Result::kAbort},
      {"abort after bytes", {Byte('x'), Result(kAbort)}, host::Result::kAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.reads.assign(c.reads.begin(), c.reads.end());
    fresh.whenScriptEnds = Byte('<');  // a read past the expected end would hide a fault as success
    EXPECT_EQ(commands::AwaitPrompt(fresh.context), c.result);
    EXPECT_TRUE(fresh.reads.empty());
    EXPECT_EQ(fresh.Count("ReadByte"), static_cast<int>(c.reads.size()));
    EXPECT_EQ(fresh.Logs(), c.result == host::Result::kNotDone ? std::vector<std::string>{"Telefonska centrala ne prihvaća komande"}
                                          : std::vector<std::string>{});
    // The wait does not ask for a stop itself; it learns of one through the abort result of a
    // read.
    EXPECT_EQ(fresh.Count("ShouldStop") + fresh.Count("WriteBytes"), 0);
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(LinePrimitives, AwaitPromptMessageCarriesTheCWithAcuteAsOneByte) {
  host.whenScriptEnds = Result(kQuiet);
  EXPECT_EQ(commands::AwaitPrompt(host.context), host::Result::kNotDone);
  ASSERT_EQ(host.Count("LogMessage"), 1);
  const std::string& text = host.Of("LogMessage")[0]->text;
  EXPECT_EQ(text, Cp1250Of("Telefonska centrala ne prihvaća komande"));
  // Two literals, because the a after \xE6 is a hex digit and would be read as part of the escape.
  EXPECT_EQ(text, "Telefonska centrala ne prihva\xE6" "a komande");
}

}  // namespace
