// The exchange's side of the command dialogue, fed the bytes a module sends, as far as the module
// goes: it stops at the first prompt that does not come. And how long a prompt of the sign-on waits.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

using namespace std::chrono_literals;

// Plays a module's bytes into Dialogue and compares what comes back. A whole change is an opening
// of probes, the sign-on text twice and a command; the exchange gives a prompt after the opening
// and after each accepted sign-on, then executes the command. Feed passes the bytes one by one
// with a moment chosen by the test, so the waits are tested without sleeping. The tables cover the
// normal answers and faults, the prompt's time limit and the misbehaviours set through
// DialogueSetup; the single tests follow state that lasts from one feed to the next.
const std::string kSecret = "ABCDE;";
const std::string kProbes = "SSSSSSSSSS";
const std::string kOpening = kProbes + ";\r";
const std::string kSignOn = kSecret + "\r";
const std::string kCommand = "EXCAC:DIR=201,CAT=3;\r";
const std::string kWholeChange = kOpening + kSignOn + kSignOn + kCommand;

// Every byte at the same moment.
std::string Feed(Dialogue& dialogue, const std::string& bytes, Milliseconds now = 0ms) {
  std::string answer;
  // The cast keeps bytes above 127 from arriving as negative values where char is signed.
  for (const char c : bytes) answer += dialogue.Receive(static_cast<unsigned char>(c), now);
  return answer;
}

struct Case {
  const char* name;
  // With no value here no text is accepted, so even the right sign-on is refused.
  std::optional<std::string> signOn;  // the text the exchange accepts
  Fault fault;
  std::string sent;
  std::string answered;
};

class DialogueAnswers : public testing::TestWithParam<Case> {};

TEST_P(DialogueAnswers, AsAnExchangeWould) {
  const Case& c = GetParam();
  Dialogue dialogue(c.signOn, c.fault, 1);
  const std::string answered = Feed(dialogue, c.sent);
  EXPECT_EQ(answered, c.answered);
  // Checked apart from the exact comparison, so a row whose expected answer itself held the
  // sign-on text would fail too.
  EXPECT_EQ(answered.find(kSecret), std::string::npos) << "the sign-on text went back on the line";
}

// Sign-on characters come back as one star each, whether right or wrong: ABCDE without its
// semicolon gives five stars and then no prompt. With kNoEcho the three prompts stand alone before
// EXECUTED, one for the opening and one for each sign-on. A semicolon in place of the comma
// between DIR and CAT makes the command unknown, yet empty values after DIR= and CAT= are still
// executed. kDropConnection changes nothing in these answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogueAnswers,
    testing::Values(
        Case{"RightSignOnExecutesTheChange", kSecret, Fault::kNone, kWholeChange,
             kOpening + "<" + "******\r<" + "******\r<" + kCommand + "EXECUTED\r\n"},
        Case{"ProbesAreEchoedOutsideACommand", kSecret, Fault::kNone, kProbes, kProbes},
        Case{"WrongSignOnGetsNoPrompt", kSecret, Fault::kNone, kOpening + "ABCDX;\r", kOpening + "<" + "******\r"},
        Case{"SecondSignOnWrongGetsNoPrompt", kSecret, Fault::kNone, kOpening + kSignOn + "ABCDE\r",
             kOpening + "<" + "******\r<" + "*****\r"},
        Case{"WithoutASignOnTextEverySignOnIsRefused", std::nullopt, Fault::kNone, kOpening + kSignOn,
             kOpening + "<" + "******\r"},
        Case{"UnknownCommandIsEchoedAndNotExecuted", kSecret, Fault::kNone,
             kOpening + kSignOn + kSignOn + "EXCAC:DIR=201;CAT=3;\r",
             kOpening + "<" + "******\r<" + "******\r<" + "EXCAC:DIR=201;CAT=3;\r"},
        Case{"EmptyNumberAndCategoryAreACommandStill", kSecret, Fault::kNone,
             kOpening + kSignOn + kSignOn + "EXCAC:DIR=,CAT=;\r",
             kOpening + "<" + "******\r<" + "******\r<" + "EXCAC:DIR=,CAT=;\rEXECUTED\r\n"},
        Case{"SilenceAnswersNothing", kSecret, Fault::kSilence, kWholeChange, ""},
        Case{"NoEchoStillPromptsAndExecutes", kSecret, Fault::kNoEcho, kWholeChange, "<<<EXECUTED\r\n"},
        Case{"NoPromptEchoesOnly", kSecret, Fault::kNoPrompt, kOpening, kOpening},
        Case{"RefuseSignOnRefusesTheRightText", kSecret, Fault::kRefuseSignOn, kOpening + kSignOn,
             kOpening + "<" + "******\r"},
        Case{"NeverExecuteEchoesTheCommandOnly", kSecret, Fault::kNeverExecute, kWholeChange,
             kOpening + "<" + "******\r<" + "******\r<" + kCommand},
        Case{"DropConnectionLeavesTheDialogueAlone", kSecret, Fault::kDropConnection, kWholeChange,
             kOpening + "<" + "******\r<" + "******\r<" + kCommand + "EXECUTED\r\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Dialogue, SignsOnAfreshForEveryCommandAndAfterARefusal) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  // The refused sign-on must leave nothing behind that would spoil the whole change sent next on
  // the same object.
  Feed(dialogue, kOpening + "WRONG;\r");
  EXPECT_TRUE(Feed(dialogue, kWholeChange).ends_with("EXECUTED\r\n"));
  // The sign-on was used up by the change before. The bare echo also shows that a line ending in a
  // semicolon and carriage return does not by itself earn a prompt.
  EXPECT_EQ(Feed(dialogue, kCommand), kCommand) << "a command without a sign-on was carried out";
  EXPECT_TRUE(Feed(dialogue, kWholeChange).ends_with("EXECUTED\r\n"));
}

TEST(Dialogue, ReportsTheChangeItExecutedOnce) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  Feed(dialogue, kOpening + kSignOn + kSignOn + "EXCAC:DIR=2011,CAT=07;\r");
  const std::optional<CategoryChange> change = dialogue.TakeExecuted();
  // Stops the test here if there is no change, since the next lines dereference it.
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->directoryNumber, "2011");
  // The category stays text, so the leading zero survives.
  EXPECT_EQ(change->category, "07");
  // Taking the change clears it; a second call before another command finds nothing.
  EXPECT_FALSE(dialogue.TakeExecuted().has_value());
}

TEST(Dialogue, IsIdleOnlyBetweenCommands) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  EXPECT_TRUE(dialogue.Idle());
  Feed(dialogue, kOpening + "ABC");
  EXPECT_FALSE(dialogue.Idle());
  // Finishes the sign-on text begun by ABC, so a text split over two feeds has to be accepted as
  // one.
  Feed(dialogue, "DE;\r" + kSignOn + kCommand);
  EXPECT_TRUE(dialogue.Idle());
}

struct Timing {
  const char* name;
  Milliseconds timeout;  // the prompt's wait
  // Bytes fed in turn, each part at its own moment; the answer to the last part is compared.
  std::vector<std::pair<Milliseconds, std::string>> parts;
  std::string lastAnswered;
};

class SignOnTimeout : public testing::TestWithParam<Timing> {};

TEST_P(SignOnTimeout, ClosesTheDialogueOnceAPromptHasWaitedItsTime) {
  const Timing& c = GetParam();
  Dialogue dialogue(DialogueSetup{.signOnText = kSecret, .signOnTimeout = c.timeout});
  std::string answered;
  // Overwritten for each part, so only the answer to the last one is left to compare.
  for (const auto& [when, bytes] : c.parts) answered = Feed(dialogue, bytes, when);
  EXPECT_EQ(answered, c.lastAnswered);
}

// The limit is exclusive: with ten seconds, an S at 9999 ms is still sign-on text and returns as a
// star, while at 10000 ms the dialogue has closed and echoes it as a probe. Bytes do not extend
// the wait, but a new prompt starts its own: one given at 9000 ms still accepts a sign-on at 18000
// ms. The carriage return must be in time as well, or the line gets no prompt. Once both sign-ons
// are accepted, a command may come after sixty seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignOnTimeout,
    testing::Values(
        Timing{"AProbeWithinTheFirstPromptsWaitIsSignOnText", 10s, {{0ms, kOpening}, {9999ms, "S"}}, "*"},
        Timing{"AProbeAfterTheFirstPromptsWaitIsAnswered", 10s, {{0ms, kOpening}, {10000ms, "S"}}, "S"},
        Timing{"AProbeWithinTheSecondPromptsWaitIsSignOnText", 10s, {{0ms, kOpening + kSignOn}, {9999ms, "S"}}, "*"},
        Timing{"AProbeAfterTheSecondPromptsWaitIsAnswered", 10s, {{0ms, kOpening + kSignOn}, {10000ms, "S"}}, "S"},
        Timing{"ASignOnLineJustInTimeGetsItsPrompt", 10s, {{0ms, kOpening}, {9999ms, kSignOn}}, "******\r<"},
        Timing{"ASignOnLineWhoseEndComesLateGetsNoPrompt", 10s, {{0ms, kOpening + kSecret}, {10000ms, "\r"}}, "\r"},
        Timing{"TheWaitRunsFromThePromptNotFromTheLastByte", 10s,
               {{0ms, kOpening}, {9000ms, "ABC"}, {10000ms, "DE;\r"}}, "DE;\r"},
        Timing{"EachPromptWaitsAfresh", 10s, {{0ms, kOpening}, {9000ms, kSignOn}, {18000ms, kSignOn}}, "******\r<"},
        Timing{"ASignedOnDialogueWaitsForItsCommand", 10s, {{0ms, kOpening + kSignOn + kSignOn}, {60s, kCommand}},
               kCommand + "EXECUTED\r\n"},
        Timing{"AShortWaitIsKept", 50ms, {{0ms, kOpening}, {49ms, "S"}, {99ms, "S"}}, "S"},
        Timing{"TheDefaultWaitIsTenSeconds", kDefaultSignOnTimeout, {{0ms, kOpening}, {10s, "S"}}, "S"}),
    [](const testing::TestParamInfo<Timing>& info) { return std::string(info.param.name); });

TEST(SignOnTimeout, PassesWithTimeAloneAndLeavesTheDialogueIdle) {
  Dialogue dialogue(DialogueSetup{.signOnText = kSecret, .signOnTimeout = 10s});
  Feed(dialogue, kOpening + "ABC", 5s);
  // The prompt went out at 5 s, so a ten-second wait ends at 15 s.
  EXPECT_EQ(dialogue.SignOnDeadline(), std::optional<Milliseconds>(15s));
  dialogue.Advance(14999ms);
  EXPECT_FALSE(dialogue.Idle());
  // No byte arrives here: Advance alone must close the dialogue and drop the half-typed ABC.
  dialogue.Advance(15s);
  EXPECT_TRUE(dialogue.Idle());
  EXPECT_FALSE(dialogue.SignOnDeadline().has_value());
}

// Seen with a very short --wait-ms: the prompt came after the module had given up on it, and the
// exchange took every later probe for sign-on text. Once the prompt's wait is over, the next attempt
// (after the host's answer timeout) signs on and carries out its change.
TEST(SignOnTimeout, AHostThatGaveUpOnALatePromptSignsOnAtItsNextAttempt) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  EXPECT_EQ(Feed(dialogue, kOpening, 0ms), kOpening + "<");
  // The dialogue still waits for sign-on text, so the ten probes come back as ten stars instead of
  // their echo.
  EXPECT_EQ(Feed(dialogue, kProbes, 1s), "**********") << "an attempt within the wait fails its probe";
  // At 31 s the prompt given at 0 s has long run out. The ten S characters taken as sign-on text
  // must be gone by now, or they would spoil this attempt.
  EXPECT_EQ(Feed(dialogue, kWholeChange, 31s), kOpening + "<" + "******\r<" + "******\r<" + kCommand + "EXECUTED\r\n");
  EXPECT_TRUE(dialogue.TakeExecuted().has_value());
}

struct Misbehaving {
  const char* name;
  DialogueSetup setup;
  std::string sent;
  std::string answered;
};

class DialogueMisbehaves : public testing::TestWithParam<Misbehaving> {};

TEST_P(DialogueMisbehaves, AsTheTestAsks) {
  const Misbehaving& c = GetParam();
  Dialogue dialogue(c.setup);
  EXPECT_EQ(Feed(dialogue, c.sent), c.answered);
}

// probeAnswer replaces the echo of the S bytes alone; the semicolon and carriage return are still
// echoed and the prompt still follows. promptsToGive limits only the prompts: with 0 the sign-ons
// are still masked and accepted and the command is executed, and with 2 the one after the second
// sign-on is missing. A set reply takes the place of EXECUTED and its line end, and is sent even
// for HELLO, which is no command.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogueMisbehaves,
    testing::Values(
        Misbehaving{"ProbesAnsweredWithAnotherByte", {.signOnText = kSecret, .probeAnswer = 'x'}, kProbes + ";\r",
                    "xxxxxxxxxx;\r<"},
        Misbehaving{"ProbesUnanswered", {.signOnText = kSecret, .probeAnswer = std::nullopt}, kProbes + ";\r", ";\r<"},
        Misbehaving{"NoPromptAtAll", {.signOnText = kSecret, .promptsToGive = 0}, kWholeChange,
                    kOpening + "******\r" + "******\r" + kCommand + "EXECUTED\r\n"},
        Misbehaving{"PromptsStopAfterTwo", {.signOnText = kSecret, .promptsToGive = 2}, kWholeChange,
                    kOpening + "<" + "******\r<" + "******\r" + kCommand + "EXECUTED\r\n"},
        Misbehaving{"AReplyOfTheTestsChoosing", {.signOnText = kSecret, .reply = "\r\nEXECUTED\r\n<"}, kWholeChange,
                    kOpening + "<" + "******\r<" + "******\r<" + kCommand + "\r\nEXECUTED\r\n<"},
        Misbehaving{"AReplyEvenToALineThatIsNoCommand", {.signOnText = kSecret, .reply = "?"},
                    kOpening + kSignOn + kSignOn + "HELLO\r", kOpening + "<" + "******\r<" + "******\r<" + "HELLO\r?"}),
    [](const testing::TestParamInfo<Misbehaving>& info) { return std::string(info.param.name); });

TEST(Dialogue, ReportsEveryLineAfterAGoodSignOnOnce) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  Feed(dialogue, kOpening + kSignOn + kSignOn + "EXCAC:DIR=201;CAT=3;\r");
  // The line is reported without its carriage return, and although it is not a valid command;
  // TakeExecuted below must stay empty for it.
  EXPECT_EQ(dialogue.TakeCommandLine(), std::optional<std::string>("EXCAC:DIR=201;CAT=3;"));
  EXPECT_FALSE(dialogue.TakeCommandLine().has_value());
  EXPECT_FALSE(dialogue.TakeExecuted().has_value());
  Feed(dialogue, kOpening + "WRONG;\r");
  EXPECT_FALSE(dialogue.TakeCommandLine().has_value()) << "a line of a refused sign-on";
}

TEST(GarbageFault, AnswersEveryByteWithNothingAHostCouldTakeForAnAnswer) {
  Dialogue garbage(kSecret, Fault::kGarbage, 5);
  Dialogue honest(kSecret, Fault::kNone, 5);
  for (int round = 0; round < 50; ++round) {
    const std::string answered = Feed(garbage, kWholeChange);
    // The lengths match the honest answer, not the input: a whole change sends 47 bytes and gets
    // 60 back, prompts and EXECUTED included. Both dialogues live through all the rounds, so they
    // have to stay in step.
    EXPECT_EQ(answered.size(), Feed(honest, kWholeChange).size());
    // These characters begin what a host waits for: the echo of a probe, the prompt, and the
    // command's echo or EXECUTED.
    EXPECT_EQ(answered.find_first_of("S<E"), std::string::npos);
  }
}

TEST(Faults, AreNamedAsOnTheCommandLine) {
  // kNone is left out because it has no name to give on the command line; the check on "none"
  // below relies on that.
  for (const Fault fault : {Fault::kSilence, Fault::kGarbage, Fault::kNoEcho, Fault::kNoPrompt, Fault::kRefuseSignOn,
                            Fault::kNeverExecute, Fault::kDropConnection}) {
    EXPECT_EQ(FaultNamed(FaultName(fault)), fault);
  }
  EXPECT_FALSE(FaultNamed("none").has_value());
  // Names are matched with their case.
  EXPECT_FALSE(FaultNamed("Silence").has_value());
}

}  // namespace
}  // namespace sim
