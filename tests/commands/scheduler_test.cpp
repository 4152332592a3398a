// The request scheduler and the command-mode loop, against a fake host that hands out requests
// and the scripted exchange behind it.
#include "commands/scheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/scripted_exchange.h"
#include "fakes/virtual_clock.h"
#include "platform/cp1250.h"
#include "platform/platform_c.h"
#include "sign_on_file.h"

using host::Result;

namespace {

using fakes::FakeHost;
using fakes::ScriptedExchange;

// One answer of FetchRequest, and the request it puts into the record for 0.
struct Request {
  // 0 hands out a request, -1 says there is none and 1 ends command mode. The record is filled for
  // 0 alone.
  std::int32_t result = 0;
  const char* commandCode = "63";
  const char* directoryNumber = "201";
  const char* category = "3";
  std::int32_t active = 1;
};

// The "Log " in front is what Trace puts before a logged text; tests that read Logs() compare
// without it.
const char* const kTimeout = "Log Istek vremena za odgovor: Telefonska Centrala se ne odaziva";
const char* const kSentAgain = "Log Zahtjev će ponovo biti poslan";
const char* const kChangeSent = "Log Poslano je: Postavljanje klase  >3< za telefon 201";
const char* const kWaiting = "Log Čekanje na odgovor Telefonske centrale";
const char* const kChanged = "Log Klasa telefona je promijenjena";
const char* const kNotExecuted = "Log Telefonska centrala nije izvršila promjenu kategorije";

// The calls of the host, line traffic left out, as readable lines.
std::vector<std::string> Trace(const FakeHost& host) {
  std::vector<std::string> trace;
  for (const fakes::Call& call : host.calls) {
    if (call.name == "WriteBytes" || call.name == "ReadByte") continue;
    std::string line = call.name;
    if (call.name == "LogMessage") line = "Log " + platform::Utf8FromCp1250(call.text);
    if (call.name == "SetAwaitingAnswer") line += " " + std::to_string(call.value);
    if (call.name == "ReportRequestStatus") line += " " + call.text;
    trace.push_back(line);
  }
  return trace;
}

// One path of a step: the request in hand, what the host and the exchange do, and what follows.
struct PathCase {
  const char* name;
  int age;                        // seconds since requestTime of a request in hand; -1: none in hand
  std::int32_t attemptCount;      // of the record before the step
  std::vector<Request> requests;  // FetchRequest's answers
  bool confirmed;                 // whether the exchange answers the command
  bool abortAfterCommand;         // whether the host aborts the read after the command
  std::vector<std::string> trace;
  Result result;
  std::int32_t activeAfter;
};

class Scheduler : public ::testing::Test {
 protected:
  Scheduler() {
    host.recordReads = false;
    host.context.retryLimit = 3;
    host.context.answerTimeoutSeconds = 30;
    // The lambda works on the fixture's queue through this, so Step can give a copy of it to a
    // fresh host and both draw on the same requests. An empty queue answers that there is no
    // request.
    host.fetchRequest = [this](RequestRecord& record) {
      if (requests.empty()) return -1;
      const Request request = requests.front();
      requests.pop_front();
      if (request.result == 0) {
        CStringAssign(&record.commandCode, request.commandCode);
        CStringAssign(&record.directoryNumber, request.directoryNumber);
        CStringAssign(&record.category, request.category);
        record.active = request.active;
      }
      return request.result;
    };
    host.shouldStop = [] { return 0; };
    record.requestTime = clock.Now();
  }


  // Makes the request in hand this many seconds old when the step tests it, after its pause.
  void AgeRequest(int seconds) {
    record.active = 1;
    record.requestTime = clock.Now();
    // The clock stops short by the pause the step takes before it tests the age. With a pause of
    // 10 ms, 30 seconds means 29990 ms here and the pause fills up the rest; for an age of 0 the
    // clock is set back instead.
    clock.AdvanceMilliseconds(seconds * 1000 - commands::kTimeoutTestPauseMilliseconds);
  }

  fakes::VirtualClock clock{2024, 3, 1, 12, 0, 0};
  testing_commands::SignOnFile file;
  FakeHost host;
  ScriptedExchange exchange{host};
  std::deque<Request> requests;
  // One record serves step after step, as in command mode, so active and attemptCount carry over
  // between calls unless a test sets them.
  RequestRecord record{};

  Result Step(const PathCase& c, FakeHost& fresh, std::function<std::int32_t()> stop);
};

// The dialogue's own questions: ProbeLine asks before its one drain read and after the drain.
const std::vector<std::string> kDialogue = {"ShouldStop", "ShouldStop"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}


std::vector<PathCase> PathCases() {
  // The calls of a step with no request in hand. An expired request clears active, so the same
  // step goes on with these.
  const std::vector<std::string> fetch = {"SetAwaitingAnswer 0", "FetchRequest", "ShouldStop"};
  // The attempt count goes up before it is compared with the limit of 3: 0 becomes 1 and is
  // retried, 3 becomes 4 and is given up with status 0001. The "sent again" text is logged in both
  // cases. An unconfirmed change keeps active at 1 and is not finished, so the next step watches
  // its timeout.
  return {
      {"waiting for the timeout", 29, 0, {}, true, false, {"SetAwaitingAnswer 1"}, Result::kDone, 1},
      {"expired and retried", 30, 0, {}, true, false,
       Join({{"SetAwaitingAnswer 1", kTimeout, "RetryRequest", "ShouldStop", kSentAgain}, fetch}), Result::kDone, 0},
      {"expired and given up", 31, 3, {}, true, false,
       Join({{"SetAwaitingAnswer 1", kTimeout, "ReportRequestStatus 0001", "FinishRequest", "ShouldStop", kSentAgain},
             fetch}),
       Result::kDone, 0},
      {"no request", -1, 0, {Request{-1}}, true, false, fetch, Result::kDone, 0},
      {"end asked by the host", -1, 0, {Request{1}}, true, false, fetch, Result::kAbort, 0},
      {"refused code", -1, 0, {Request{0, "64"}}, true, false,
       Join({fetch,
             {"Log Nije poslano: Nepoznata komanda 6 za 201", "ReportRequestStatus 0003", "FinishRequest", "ShouldStop"}}),
       Result::kDone, 0},
      {"change confirmed", -1, 0, {Request{}}, true, false,
       Join({fetch, {kChangeSent}, kDialogue, {kChanged, "FinishRequest", "ShouldStop"}}), Result::kDone, 0},
      {"change not confirmed", -1, 0, {Request{}}, false, false,
       Join({fetch, {kChangeSent}, kDialogue, {kNotExecuted, kWaiting}}), Result::kDone, 1},
      {"abort", -1, 0, {Request{}}, false, true, Join({fetch, {kChangeSent}, kDialogue}), Result::kAbort, 1},
  };
}

// One step of the path on a fresh host and exchange, ShouldStop answering as stop says.
Result Scheduler::Step(const PathCase& c, FakeHost& fresh, std::function<std::int32_t()> stop) {
  fresh.recordReads = false;
  fresh.context.retryLimit = 3;
  fresh.context.answerTimeoutSeconds = 30;
  fresh.fetchRequest = host.fetchRequest;
  fresh.shouldStop = std::move(stop);
  ScriptedExchange replying(fresh);
  replying.reply = c.confirmed ? "\r\nEXECUTED\r\n<" : "";
  // This decides between the last two paths: after the empty reply, quiet leaves the change
  // unconfirmed, while an abort ends the step.
  replying.quietAfterReply = c.abortAfterCommand ? CENTRALA_READ_ABORT : CENTRALA_READ_QUIET;
  requests.assign(c.requests.begin(), c.requests.end());
  // Cleared first, so that a request left over from the previous path is not taken for one in
  // hand; AgeRequest sets it again where the path needs it.
  record.active = 0;
  record.attemptCount = c.attemptCount;
  if (c.age >= 0) AgeRequest(c.age);
  return commands::PollRequests(fresh.context, record);
}

TEST_F(Scheduler, EachPathOfAStepMakesItsCallsInOrder) {
  for (const PathCase& c : PathCases()) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    EXPECT_EQ(Step(c, fresh, [] { return 0; }), c.result);
    EXPECT_EQ(Trace(fresh), c.trace);
    EXPECT_EQ(record.active, c.activeAfter);
  }
}

TEST_F(Scheduler, AStopAtAnyQuestionEndsTheStepThereWithNoFurtherCallback) {
  for (const PathCase& c : PathCases()) {
    // The stop moves one question further per round until the path runs out of questions. "no
    // request" has one: round 1 aborts, round 2 finds asked at 1 and breaks. "waiting for the
    // timeout" has none and breaks in round 1.
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE(testing::Message() << c.name << ", stop at question " << stop);
      FakeHost fresh;
      int asked = 0;
      // The answer stays at 1 from the chosen question on, because ProbeLine carries on when a
      // stop seen in its drain is withdrawn before the question that follows.
      const Result result = Step(c, fresh, [&] { return ++asked >= stop ? 1 : 0; });
      if (asked < stop) break;  // the path has fewer questions
      EXPECT_EQ(result, Result::kAbort);
      // Up to the stop the step is the path's own; after it, at most the dialogue's second question.
      const std::vector<std::string> trace = Trace(fresh);
      std::size_t seen = 0, at = 0;
      for (; at < c.trace.size(); ++at) {
        // Leaves at on the question where the stop fell; the prefix below takes in that question
        // itself.
        if (c.trace[at] == "ShouldStop" && ++seen == static_cast<std::size_t>(stop)) break;
      }
      ASSERT_LT(at, c.trace.size());
      const std::vector<std::string> prefix(c.trace.begin(), c.trace.begin() + static_cast<long>(at) + 1);
      ASSERT_GE(trace.size(), prefix.size());
      EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(prefix.size())), prefix);
      // A stop in the drain is still followed by the question after the drain, so further
      // ShouldStop lines pass here, but a log or a request callback does not.
      for (std::size_t i = prefix.size(); i < trace.size(); ++i) EXPECT_EQ(trace[i], "ShouldStop");
      EXPECT_EQ(fresh.Count("FinishRequest") + fresh.Count("RetryRequest") + fresh.Count("ReportRequestStatus"),
                [&] {
                  int n = 0;
                  for (const std::string& line : prefix) {
                    if (line == "FinishRequest" || line == "RetryRequest" || line.rfind("ReportRequestStatus", 0) == 0) ++n;
                  }
                  return n;
                }());
    }
  }
}

TEST_F(Scheduler, TheAnswerTimeoutExpiresAtExactlyItsSeconds) {
  struct Case {
    std::int32_t timeout;
    int age;
    bool expired;
  };
  // A request expires when its age is at least the timeout. So a timeout of 0 or -5 expires at age
  // 0, an age of -1 meets a timeout of -1, and a request dated an hour ahead (-3600) stays in
  // hand.
  for (const Case& c : {Case{30, 29, false}, Case{30, 30, true}, Case{30, 31, true}, Case{1, 0, false},
                        Case{0, 0, true}, Case{-5, 0, true}, Case{30, -3600, false}, Case{-1, -1, true}}) {
    SCOPED_TRACE(testing::Message() << "timeout " << c.timeout << ", age " << c.age);
    host.calls.clear();
    host.context.answerTimeoutSeconds = c.timeout;
    // Five of the eight cases expire. Without this reset the fourth of them would bring the count
    // to 4, over the limit of 3, and be given up instead of retried.
    record.attemptCount = 0;
    AgeRequest(c.age);
    EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
    EXPECT_EQ(host.Count("RetryRequest"), c.expired ? 1 : 0);
    EXPECT_EQ(record.attemptCount, c.expired ? 1 : 0);
  }
}

TEST_F(Scheduler, ARequestNeverConfirmedIsRetriedUpToTheLimitThenGivenUp) {
  for (const std::int32_t limit : {-2, 0, 1, 2, 3}) {
    SCOPED_TRACE(limit);
    FakeHost fresh;
    fresh.recordReads = false;
    fresh.context.retryLimit = limit;
    fresh.context.answerTimeoutSeconds = 1;
    ScriptedExchange mute(fresh);
    mute.reply = "";
    // The host hands the request out at first and again after each retry, marked active.
    int handedOut = 0;
    fresh.fetchRequest = [&](RequestRecord& r) {
      // The first fetch compares 0 > 0 and gets the request; after that 1 > 0 holds until a retry
      // raises the right side.
      if (handedOut > fresh.Count("RetryRequest")) return -1;
      ++handedOut;
      CStringAssign(&r.commandCode, "63");
      CStringAssign(&r.directoryNumber, "201");
      CStringAssign(&r.category, "3");
      r.active = 1;
      return 0;
    };
    // Stops once the host has nothing more to hand out after the request was finished.
    fresh.shouldStop = [&] { return fresh.Count("FinishRequest") > 0 && fresh.calls.back().name == "FetchRequest" ? 1 : 0; };
    EXPECT_EQ(commands::RunCommandMode(fresh.context), 0);
    // With limit 2 the request is sent three times: counts 1 and 2 are retried, 3 is over the
    // limit. That gives 2 retries, 3 commands and a final count of 3. With 0 or -2 the first
    // expiry makes the count 1, already above the limit, so nothing is retried.
    const int expectedRetries = limit > 0 ? limit : 0;
    EXPECT_EQ(fresh.Count("RetryRequest"), expectedRetries);
    ASSERT_EQ(fresh.Count("ReportRequestStatus"), 1);
    EXPECT_EQ(fresh.Of("ReportRequestStatus")[0]->text, "0001");
    EXPECT_EQ(fresh.Of("ReportRequestStatus")[0]->attemptCount, expectedRetries + 1);
    EXPECT_EQ(fresh.Count("FinishRequest"), 1);
    int sentAgain = 0;
    for (const std::string& log : fresh.Logs()) sentAgain += log == "Zahtjev će ponovo biti poslan" ? 1 : 0;
    EXPECT_EQ(sentAgain, expectedRetries + 1);
    EXPECT_EQ(static_cast<int>(mute.commands.size()), expectedRetries + 1);
  }
}

TEST_F(Scheduler, TheCountRunsOnFromRequestToRequest) {
  host.context.retryLimit = 2;
  record.attemptCount = 2;  // a request before this one expired twice and was then confirmed
  // With limit 2 the first expiry of this request makes the count 3, so it is given up without a
  // retry of its own.
  AgeRequest(30);
  EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
  EXPECT_EQ(record.attemptCount, 3);
  EXPECT_EQ(host.Count("RetryRequest"), 0);
  ASSERT_EQ(host.Count("ReportRequestStatus"), 1);
  EXPECT_EQ(host.Of("ReportRequestStatus")[0]->text, "0001");
}

TEST_F(Scheduler, TheCountStopsAtItsLargestValue) {
  host.context.retryLimit = 5;
  // One more would overflow a signed 32-bit integer, which is undefined in C++. The count has to
  // stay put, and as it lies above the limit the request is given up.
  record.attemptCount = std::numeric_limits<std::int32_t>::max();
  AgeRequest(30);
  EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
  EXPECT_EQ(record.attemptCount, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(host.Count("ReportRequestStatus"), 1);
}

TEST_F(Scheduler, RefusesEveryCodeButExactly63) {
  struct Case {
    const char* code;
    const char* message;
  };
  // The whole text has to match, with no trimming and no reading as a number, yet the message
  // quotes just the first character: "063" gives 0, "63 " gives 6, and an empty code leaves two
  // blanks in a row.
  for (const Case& c : {Case{"063", "Nije poslano: Nepoznata komanda 0 za 201"},
                        Case{"63 ", "Nije poslano: Nepoznata komanda 6 za 201"},
                        Case{"6", "Nije poslano: Nepoznata komanda 6 za 201"},
                        Case{"", "Nije poslano: Nepoznata komanda  za 201"},
                        Case{"\xC8", "Nije poslano: Nepoznata komanda Č za 201"}}) {
    SCOPED_TRACE(c.message);
    host.calls.clear();
    requests = {Request{0, c.code}};
    EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
    EXPECT_EQ(host.Logs(), std::vector<std::string>{c.message});
    ASSERT_EQ(host.Count("ReportRequestStatus"), 1);
    EXPECT_EQ(host.Of("ReportRequestStatus")[0]->text, "0003");
    // A comparison of addresses: the host has to get the scheduler's own record, not a copy.
    EXPECT_EQ(host.Of("ReportRequestStatus")[0]->record, &record);
    EXPECT_EQ(host.Count("WriteBytes"), 0);
  }
}

TEST_F(Scheduler, TheDispatchMessagesShareTheMomentOfTheFetch) {
  clock.AdvanceMilliseconds(900);
  exchange.reply = "";
  requests = {Request{}};
  EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
  const std::vector<const fakes::Call*> logs = host.Of("LogMessage");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0]->when.m_dt, record.requestTime.m_dt);
  EXPECT_EQ(logs[2]->when.m_dt, logs[0]->when.m_dt);  // "waiting", after a dialogue of some seconds
  EXPECT_GT(logs[1]->when.m_dt, logs[0]->when.m_dt);  // the dialogue's own message has its own moment
}

TEST_F(Scheduler, AnUnconfirmedChangeIsTimedOnlyWhenTheHostMarkedIt) {
  exchange.reply = "";
  for (const std::int32_t active : {1, 0}) {
    SCOPED_TRACE(active);
    host.calls.clear();
    record.active = 0;
    // The -1 is for the second step, which fetches when active is 0. With active at 1 it stays in
    // the queue until the next assignment replaces it.
    requests = {Request{0, "63", "201", "3", active}, Request{-1}};
    EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
    // Drops the calls of the first step, so that index 0 below is the second step's
    // SetAwaitingAnswer.
    host.calls.clear();
    EXPECT_EQ(commands::PollRequests(host.context, record), Result::kDone);
    EXPECT_EQ(host.Of("SetAwaitingAnswer")[0]->value, active);
    EXPECT_EQ(host.Count("FetchRequest"), active ? 0 : 1);
  }
}

TEST_F(Scheduler, ACommandModeStoppedAtOnceFetchesNothing) {
  host.shouldStop = [] { return 1; };
  EXPECT_EQ(commands::RunCommandMode(host.context), 0);
  EXPECT_EQ(host.Names(), std::vector<std::string>{"ShouldStop"});
  // The stop is asked for between the opening pause and the first step, so the pause of 100 before
  // a step does not occur.
  EXPECT_EQ(clock.sleeps, std::vector<std::int32_t>{1000});
}

TEST_F(Scheduler, CommandModeBuildsOneRecordAndPacesItsSteps) {
  std::vector<RequestRecord*> records;
  std::vector<std::string> firstSeen;
  host.fetchRequest = [&](RequestRecord& r) {
    records.push_back(&r);
    // The record is looked at before the host fills it, so this shows it as command mode builds
    // it: numbers 0, strings empty and requestTime set.
    if (records.size() == 1) {
      bool zero = r.active == 0 && r.attemptCount == 0 && r.reserved6 == 0 && r.reserved1 == 0 && r.reserved7 == 0;
      for (const std::uint32_t w : r.reserved3) zero = zero && w == 0;
      for (const std::uint32_t w : r.reserved5) zero = zero && w == 0;
      EXPECT_TRUE(zero);
      for (const CString* text : {&r.commandCode, &r.directoryNumber, &r.reserved2, &r.category, &r.reserved4, &r.reserved8}) {
        EXPECT_STREQ(text->GetString(), "");
      }
      // Built when the mode started, 1.1 seconds before: 12:00:00 in whole seconds.
      COleDateTime start;
      start.SetDateTime(2024, 3, 1, 12, 0, 0);
      EXPECT_EQ(r.requestTime.m_dt, start.m_dt);
      CStringAssign(&r.commandCode, "63");
      CStringAssign(&r.directoryNumber, "201");
      CStringAssign(&r.category, "3");
      CStringAssign(&r.reserved8, "the host's own");
      r.active = 1;
      return 0;
    }
    return -1;
  };
  exchange.reply = "";
  // An hour is far beyond the few steps run here, so the request stays in hand and no second fetch
  // takes place.
  host.context.answerTimeoutSeconds = 3600;
  // SetAwaitingAnswer comes once per step. The first step sends, and the next three watch the
  // timeout, so the sleeps end in three pairs: 100 before the step and 10 before the age is
  // tested.
  host.shouldStop = [&] { return host.Count("SetAwaitingAnswer") >= 4 ? 1 : 0; };
  EXPECT_EQ(commands::RunCommandMode(host.context), 0);
  ASSERT_EQ(records.size(), 1u);
  for (const fakes::Call* call : host.Of("FetchRequest")) EXPECT_EQ(call->record, records[0]);
  // The start, a step that fetched and sent (ten-millisecond echoes), then steps that watch the timeout.
  ASSERT_GE(clock.sleeps.size(), 3u);
  EXPECT_EQ(clock.sleeps[0], 1000);
  EXPECT_EQ(clock.sleeps[1], 100);
  const std::vector<std::int32_t> tail(clock.sleeps.end() - 6, clock.sleeps.end());
  EXPECT_EQ(tail, (std::vector<std::int32_t>{100, 10, 100, 10, 100, 10}));
}

}  // namespace
