// The exchange's side of the command dialogue, fed the bytes a module sends, as far as the module
// goes: it stops at the first prompt that does not come.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

const std::string kSecret = "ABCDE;";
const std::string kProbes = "SSSSSSSSSS";
const std::string kOpening = kProbes + ";\r";
const std::string kSignOn = kSecret + "\r";
const std::string kCommand = "EXCAC:DIR=201,CAT=3;\r";
const std::string kWholeChange = kOpening + kSignOn + kSignOn + kCommand;

std::string Feed(Dialogue& dialogue, const std::string& bytes) {
  std::string answer;
  for (const char c : bytes) answer += dialogue.Receive(static_cast<unsigned char>(c));
  return answer;
}

struct Case {
  const char* name;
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
  EXPECT_EQ(answered.find(kSecret), std::string::npos) << "the sign-on text went back on the line";
}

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
  Feed(dialogue, kOpening + "WRONG;\r");
  EXPECT_TRUE(Feed(dialogue, kWholeChange).ends_with("EXECUTED\r\n"));
  EXPECT_EQ(Feed(dialogue, kCommand), kCommand) << "a command without a sign-on was carried out";
  EXPECT_TRUE(Feed(dialogue, kWholeChange).ends_with("EXECUTED\r\n"));
}

TEST(Dialogue, ReportsTheChangeItExecutedOnce) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  Feed(dialogue, kOpening + kSignOn + kSignOn + "EXCAC:DIR=2011,CAT=07;\r");
  const std::optional<CategoryChange> change = dialogue.TakeExecuted();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->directoryNumber, "2011");
  EXPECT_EQ(change->category, "07");
  EXPECT_FALSE(dialogue.TakeExecuted().has_value());
}

TEST(Dialogue, IsIdleOnlyBetweenCommands) {
  Dialogue dialogue(kSecret, Fault::kNone, 1);
  EXPECT_TRUE(dialogue.Idle());
  Feed(dialogue, kOpening + "ABC");
  EXPECT_FALSE(dialogue.Idle());
  Feed(dialogue, "DE;\r" + kSignOn + kCommand);
  EXPECT_TRUE(dialogue.Idle());
}

TEST(GarbageFault, AnswersEveryByteWithNothingAHostCouldTakeForAnAnswer) {
  Dialogue garbage(kSecret, Fault::kGarbage, 5);
  Dialogue honest(kSecret, Fault::kNone, 5);
  for (int round = 0; round < 50; ++round) {
    const std::string answered = Feed(garbage, kWholeChange);
    EXPECT_EQ(answered.size(), Feed(honest, kWholeChange).size());
    EXPECT_EQ(answered.find_first_of("S<E"), std::string::npos);
  }
}

TEST(Faults, AreNamedAsOnTheCommandLine) {
  for (const Fault fault : {Fault::kSilence, Fault::kGarbage, Fault::kNoEcho, Fault::kNoPrompt, Fault::kRefuseSignOn,
                            Fault::kNeverExecute, Fault::kDropConnection}) {
    EXPECT_EQ(FaultNamed(FaultName(fault)), fault);
  }
  EXPECT_FALSE(FaultNamed("none").has_value());
  EXPECT_FALSE(FaultNamed("Silence").has_value());
}

}  // namespace
}  // namespace sim
