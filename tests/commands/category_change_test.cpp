// The category change against the scripted exchange: the texts it refuses, the command it sends,
// and how it recognises the exchange's confirmation.
#include "commands/category_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/scripted_exchange.h"
#include "fakes/virtual_clock.h"
#include "sign_on_file.h"

using host::Result;

namespace {

using fakes::Cp1250Of;
using fakes::FakeHost;
using fakes::ScriptedExchange;

// Ten S probes, ";\r" and two "ABCDE;\r" lines, 10 + 2 + 7 + 7 = 26 bytes: what has to be on the
// line before a command.
const std::string kSignOn = std::string(10, 'S') + ";\rABCDE;\rABCDE;\r";
const char* const kChanged = "Klasa telefona je promijenjena";
const char* const kNotExecuted = "Telefonska centrala nije izvršila promjenu kategorije";

class CategoryChange : public ::testing::Test {
 protected:
  // The body runs after the members are built and answers 0, so that no stop is asked for. Tests
  // that build their own FakeHost set this themselves, except where the text must be refused
  // before the host is asked at all.
  CategoryChange() { host.shouldStop = [] { return 0; }; }

  Result Change(const std::string& directoryNumber, const std::string& category) {
    return commands::ChangeCategory(host.context, directoryNumber.c_str(), category.c_str());
  }

  fakes::VirtualClock clock{2024, 3, 1};
  testing_commands::SignOnFile file;
  FakeHost host;
  // Built from host, so it has to stay declared after it: members are constructed in the order of
  // their declaration.
  ScriptedExchange exchange{host};
};

TEST_F(CategoryChange, SendsTheCommandByteByByteAfterTheSignOn) {
  EXPECT_EQ(Change("201", "3"), Result::kDone);
  EXPECT_EQ(exchange.commands, std::vector<std::string>{"EXCAC:DIR=201,CAT=3;"});
  EXPECT_EQ(host.Written(), kSignOn + "EXCAC:DIR=201,CAT=3;\r");
  const std::vector<const fakes::Call*> writes = host.Of("WriteBytes");
  // The index counts write calls, not bytes, and 26 - 6 makes the loop start at call 20. From
  // there to the CR of the command each call must carry a single byte, so a command sent as one
  // block fails here.
  for (std::size_t i = kSignOn.size() - 6; i < writes.size(); ++i) EXPECT_EQ(writes[i]->value, 1);
  // Four echoed bytes of the sign-on, then 20 of the command and its CR.
  EXPECT_EQ(clock.sleeps, std::vector<std::int32_t>(4 + 21, 10));
  EXPECT_EQ(host.Logs(), std::vector<std::string>{kChanged});
  EXPECT_EQ(host.Of("LogMessage")[0]->text, "Klasa telefona je promijenjena");
}

// Neither text is trimmed or tested for being empty. Blanks stay where they are, and an empty text
// leaves its place bare, as in "DIR=,CAT=3;".
TEST_F(CategoryChange, SendsEmptyValuesAsTheyAre) {
  struct Case {
    const char* directoryNumber;
    const char* category;
    const char* command;
  };
  // "\xC8" and "a\x9A" are separate literals because a hex escape takes in the hex digits that
  // follow it, and a is one. 0x7F, 0x9A and 0xC8 pass, since the control characters refused are
  // those below 0x20.
  for (const Case& c : {Case{"", "3", "EXCAC:DIR=,CAT=3;"}, Case{"201", "", "EXCAC:DIR=201,CAT=;"},
                        Case{"", "", "EXCAC:DIR=,CAT=;"}, Case{" 201 ", "a b", "EXCAC:DIR= 201 ,CAT=a b;"},
                        Case{"\xC8" "a\x9A", "\x7F", "EXCAC:DIR=\xC8" "a\x9A,CAT=\x7F;"}}) {
    SCOPED_TRACE(c.command);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange answering(fresh);
    EXPECT_EQ(commands::ChangeCategory(fresh.context, c.directoryNumber, c.category), Result::kDone);
    EXPECT_EQ(answering.commands, std::vector<std::string>{c.command});
  }
}

TEST_F(CategoryChange, RefusesEveryForbiddenCharacterInEitherTextAndSendsNothing) {
  std::string forbidden = ":=,;";
  // Starts at 1 because a zero byte would end the C string instead of standing in it. With the
  // four signs this makes 4 + 31 = 35 characters, tried in both places.
  for (int byte = 1; byte < 0x20; ++byte) forbidden += static_cast<char>(byte);
  for (const char bad : forbidden) {
    for (const bool inDirectoryNumber : {true, false}) {
      const std::string text = std::string("20") + bad + "1";
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(bad) << (inDirectoryNumber ? " in DIR" : " in CAT"));
      // No stop answer is set up, because the refusal has to come before the first question to the
      // host; a ShouldStop call would show in Names() and fail the test.
      FakeHost fresh;
      ScriptedExchange untouched(fresh);
      const Result result = inDirectoryNumber ? commands::ChangeCategory(fresh.context, text.c_str(), "3")
                                                    : commands::ChangeCategory(fresh.context, "201", text.c_str());
      EXPECT_EQ(result, Result::kNotDone);
      EXPECT_EQ(fresh.Names(), std::vector<std::string>{"LogMessage"});  // no sign-on, no read, no write
      // A printable character is quoted as it stands, a control character as \x and two hex
      // digits, so a CR gives >20\x0D1< and does not break the log line.
      const bool shown = static_cast<unsigned char>(bad) >= 0x20;
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(bad));
      const std::string seen = std::string("20") + (shown ? std::string(1, bad) : std::string(hex)) + "1";
      const std::string expected =
          inDirectoryNumber ? "Nije poslano: Broj telefona >" + seen + "< sadrži nedopušteni znak (: = , ; ili kontrolni znak)"
                            : "Nije poslano: Klasa >" + seen + "< za telefon 201 sadrži nedopušteni znak (: = , ; ili kontrolni znak)";
      EXPECT_EQ(fresh.Of("LogMessage")[0]->text, Cp1250Of(expected));
    }
  }
}

TEST_F(CategoryChange, MessagesCarryTheirLettersAsSingleBytes) {
  EXPECT_EQ(Change("2;1", "3"), Result::kNotDone);
  EXPECT_NE(host.Of("LogMessage")[0]->text.find("sadr\x9E" "i nedopu\x9A" "teni"), std::string::npos);
  FakeHost silent;
  silent.shouldStop = [] { return 0; };
  ScriptedExchange mute(silent);
  // An empty reply leaves the command unconfirmed, which brings out the message with the š, 0x9A
  // in Windows-1250.
  mute.reply = "";
  EXPECT_EQ(commands::ChangeCategory(silent.context, "201", "3"), Result::kNotDone);
  EXPECT_EQ(silent.Of("LogMessage")[0]->text, "Telefonska centrala nije izvr\x9Ai" "la promjenu kategorije");
}

TEST_F(CategoryChange, AllowsAtMost1007CharactersOfTextInTheCommand) {
  // The fixed parts "EXCAC:DIR=", ",CAT=" and ";" take 10 + 5 + 1 = 16 characters, so 1000 + 7
  // characters of text fill the command to 1023. The limit holds for both texts together, not for
  // either alone.
  const std::string longest(1000, '2');
  EXPECT_EQ(Change(longest, "1234567"), Result::kDone);
  ASSERT_EQ(exchange.commands.size(), 1u);
  EXPECT_EQ(exchange.commands[0], "EXCAC:DIR=" + longest + ",CAT=1234567;");
  EXPECT_EQ(exchange.commands[0].size(), 1023u);

  // The sums are 1008, 1008 and 70001. The first two are one over the limit, once split between
  // the texts and once in a single one. The last needs more than 16 bits, so the number in the
  // message shows that the length was not cut down.
  for (const auto& [directoryNumber, category] : {std::pair{longest, std::string("12345678")},
                                                  std::pair{std::string(), std::string(1008, '3')},
                                                  std::pair{std::string(70000, '2'), std::string("3")}}) {
    FakeHost fresh;
    ScriptedExchange untouched(fresh);
    EXPECT_EQ(commands::ChangeCategory(fresh.context, directoryNumber.c_str(), category.c_str()), Result::kNotDone);
    EXPECT_EQ(fresh.Names(), std::vector<std::string>{"LogMessage"});
    EXPECT_EQ(fresh.Logs(), std::vector<std::string>{"Nije poslano: Broj telefona i klasa zajedno imaju " +
                                                     std::to_string(directoryNumber.size() + category.size()) +
                                                     " znakova, a dopušteno je najviše 1007"});
  }
}

TEST_F(CategoryChange, RecognisesTheConfirmationInTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::int32_t afterReply;  // what reads return once the reply is spent
    Result result;
    std::vector<std::string> logs;
  };
  // Once the word is in, the end of the drain decides nothing: quiet, abort and error give kDone
  // alike. Before that, an abort gives kAbort without a log, while quiet or an error gives
  // kNotDone with one.
  const std::vector<Case> cases = {
      {"the usual reply", "\r\nEXECUTED\r\n<", CENTRALA_READ_QUIET, Result::kDone, {kChanged}},
      {"the word alone", "EXECUTED", CENTRALA_READ_QUIET, Result::kDone, {kChanged}},
      {"the word and more, then silence", "EXECUTEDxyz<", CENTRALA_READ_QUIET, Result::kDone, {kChanged}},
      {"the word after a stray byte", "XEXECUTED", CENTRALA_READ_QUIET, Result::kDone, {kChanged}},
      // The byte that breaks a partial match is no new start, so these do not complete the word.
      {"the word after a lone E", "EEXECUTED", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"the word after EX", "EXEXECUTED", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"the word after EXE", "EXEEXECUTED", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"the word after EXECUTE", "EXECUTEEXECUTED", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"a whole word after a broken one", "EEXECUTED\r\nEXECUTED\r\n", CENTRALA_READ_QUIET, Result::kDone, {kChanged}},
      {"small letters", "executed\r\n<", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"a broken word", "EXECUTXD", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"the word cut short", "\r\nEXECUTE", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"silence after the CR", "", CENTRALA_READ_QUIET, Result::kNotDone, {kNotExecuted}},
      {"a read error before the word", "EXE", -7, Result::kNotDone, {kNotExecuted}},
      {"an abort before the word", "EXEC", CENTRALA_READ_ABORT, Result::kAbort, {}},
      {"an abort right after the CR", "", CENTRALA_READ_ABORT, Result::kAbort, {}},
      {"an abort in the drain after the word", "EXECUTED\r\n", CENTRALA_READ_ABORT, Result::kDone, {kChanged}},
      {"a read error in the drain after the word", "EXECUTED\r\n", -7, Result::kDone, {kChanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange replying(fresh);
    replying.reply = c.reply;
    replying.quietAfterReply = c.afterReply;
    EXPECT_EQ(commands::ChangeCategory(fresh.context, "201", "3"), c.result);
    EXPECT_EQ(fresh.Logs(), c.logs);
    EXPECT_TRUE(replying.toSend.empty()) << "the reply is read to its end";
    EXPECT_EQ(fresh.Of("ReadByte").back()->result, c.afterReply) << "one read past the reply, no more";
  }
}

TEST_F(CategoryChange, AFailedSignOnSendsNoCommand) {
  // With one prompt the sign-on gets past ";\r", sends the first "ABCDE;\r" and then waits in
  // vain. That is 19 of the 26 bytes, and the log comes from the prompt wait, not from the change.
  exchange.promptsToGive = 1;
  EXPECT_EQ(Change("201", "3"), Result::kNotDone);
  EXPECT_TRUE(exchange.commands.empty());
  EXPECT_EQ(host.Written(), std::string(10, 'S') + ";\rABCDE;\r");
  EXPECT_EQ(host.Logs(), std::vector<std::string>{"Telefonska centrala ne prihvaća komande"});
}

TEST_F(CategoryChange, AnAbortAtAnyReadBeforeTheWordEndsItWithoutAMessage) {
  const std::string dialogue = kSignOn + "EXCAC:DIR=201,CAT=3;\r";
  // A reply with bytes on both sides of the word and a prompt after it, so the aborts fall before,
  // inside and after the word.
  const std::string reply = "\r\nEXECUTED\r\n<";
  exchange.reply = reply;
  // The whole dialogue once: the word completes four reads before the end ("\r\n<" and the quiet read).
  ASSERT_EQ(Change("201", "3"), Result::kDone);
  const int reads = exchange.reads;
  // Read number reads - 4 would bring the D itself. An abort there leaves 7 of the 8 letters
  // matched, so it still counts as before the word.
  const int lastReadBeforeTheWord = reads - 4;
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    FakeHost fresh;
    fresh.shouldStop = [] { return 0; };
    ScriptedExchange aborting(fresh);
    aborting.reply = reply;
    aborting.abortAtRead = n;
    const Result result = commands::ChangeCategory(fresh.context, "201", "3");
    // With position 0, rfind can match at the start alone, so this asks whether the bytes written
    // are a prefix of the dialogue.
    EXPECT_EQ(dialogue.rfind(fresh.Written(), 0), 0u) << "not a start of the dialogue";
    EXPECT_EQ(aborting.reads, n) << "nothing is read after an abort";
    if (n <= lastReadBeforeTheWord) {
      EXPECT_EQ(result, Result::kAbort);
      EXPECT_TRUE(fresh.Logs().empty());
    } else {
      EXPECT_EQ(result, Result::kDone);  // the change stands once the word is in
      EXPECT_EQ(fresh.Logs(), std::vector<std::string>{kChanged});
    }
  }
}

TEST(CategoryChangeMatcher, BreaksAPartialMatchWithoutStartingAgain) {
  struct Case {
    const char* bytes;
    std::size_t index;
  };
  // The index is the number of letters of EXECUTED matched so far, 8 being the whole word.
  // "EXECUTEE" climbs to 7, then the E in place of the D drops it to 0, not to 1, though the word
  // starts with E.
  for (const Case& c : {Case{"E", 1}, Case{"EE", 0}, Case{"EEX", 0}, Case{"EXE", 3}, Case{"EXEX", 0},
                        Case{"EXECUTEE", 0}, Case{"EXECUTEX", 0}, Case{"EXECUTXD", 0}, Case{"EXECUTED", 8},
                        Case{"xE", 1}, Case{"e", 0}}) {
    std::size_t index = 0;
    for (const char* p = c.bytes; *p != '\0'; ++p) index = commands::NextMatchIndex(index, static_cast<unsigned char>(*p));
    EXPECT_EQ(index, c.index) << c.bytes;
  }
}

}  // namespace
