// The command line and the sign-on file: what is accepted, and the exit code of what is not.
#include "options.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include "sign_on_file.h"

namespace sim {
namespace {

// Checks what ParseCommandLine accepts and how it ends otherwise, then the contents allowed in a
// sign-on file. A parsed command line holds either options to run with, or an output text and an
// exit code: 0 for help and version, EX_USAGE for a refusal. The tables list refused arguments and
// sign-on contents, and SignOnFile carries either the text or an error that must not reveal it.
TEST(CommandLine, TakesAListenerWithEveryOption) {
  const CommandLine line = ParseCommandLine({"--listen", "tcp:127.0.0.1:0", "--generate", "300", "--seed", "9",
                                             "--rate", "0", "--truth", "t.csv", "--fault", "drop-connection"});
  ASSERT_TRUE(line.options.has_value()) << line.output;
  EXPECT_FALSE(line.options->pty);
  EXPECT_EQ(line.options->address, "127.0.0.1");
  // Port 0 is accepted and passed on as it is.
  EXPECT_EQ(line.options->port, 0);
  EXPECT_EQ(line.options->generate, 300);
  EXPECT_EQ(line.options->seed, 9u);
  // Zero is a valid rate, unlike a negative one or one as tiny as 1e-300, which are refused below.
  EXPECT_EQ(line.options->rate, 0.0);
  EXPECT_EQ(line.options->truthFile, "t.csv");
  // This fault goes with a listener only; together with --pty it is a usage error.
  EXPECT_EQ(line.options->fault, Fault::kDropConnection);
}

TEST(CommandLine, TakesAPseudoTerminalWithAFileOfLines) {
  const CommandLine line = ParseCommandLine({"--pty", "--calls", "calls.txt", "--signon-file", "signon"});
  ASSERT_TRUE(line.options.has_value()) << line.output;
  EXPECT_TRUE(line.options->pty);
  EXPECT_EQ(line.options->callsFile, "calls.txt");
  EXPECT_EQ(line.options->signOnFile, "signon");
  EXPECT_EQ(line.options->rate, kDefaultRate);
}

TEST(CommandLine, TakesTheSignOnsWaitOrTenSeconds) {
  const CommandLine given = ParseCommandLine({"--pty", "--signon-timeout-ms", "250"});
  ASSERT_TRUE(given.options.has_value()) << given.output;
  EXPECT_EQ(given.options->signOnTimeoutMs, 250);
  const CommandLine unset = ParseCommandLine({"--pty"});
  ASSERT_TRUE(unset.options.has_value()) << unset.output;
  EXPECT_EQ(unset.options->signOnTimeoutMs, 10000);
}

// The line of the help text that describes option.
std::string HelpLineOf(const std::string& help, const std::string& option) {
  // The newline, two blanks and closing space tie the match to the start of an option's own line,
  // so a mention inside another description, or a longer option with the same beginning, is not
  // taken.
  const std::size_t at = help.find("\n  " + option + " ");
  // Steps over the matched newline and stops before the next. On a last line without one the
  // length becomes huge and substr cuts it at the end of the text. An unknown option gives an
  // empty line, in which no expected text is found.
  return at == std::string::npos ? std::string() : help.substr(at + 1, help.find('\n', at + 1) - at - 1);
}

TEST(CommandLine, PrintsHelpWithTheDefaultsAndEnds) {
  const CommandLine line = ParseCommandLine({"--help"});
  EXPECT_FALSE(line.options.has_value());
  // Options are missing here as they are after a refusal, so the exit code is what tells the two
  // apart.
  EXPECT_EQ(line.exitCode, 0);
  for (const auto& [option, shown] : std::vector<std::pair<std::string, std::string>>{
           {"--rate", "=50"}, {"--seed", "=1"}, {"--signon-timeout-ms", "=10000"}, {"--generate", "=0"},
           {"--fault", "{silence,garbage,no-echo,no-prompt,refuse-signon,never-execute,drop-connection}"}}) {
    EXPECT_NE(HelpLineOf(line.output, option).find(shown), std::string::npos) << option << " in\n" << line.output;
  }
}

TEST(CommandLine, PrintsTheProjectsVersionAndEnds) {
  const CommandLine line = ParseCommandLine({"--version"});
  EXPECT_FALSE(line.options.has_value());
  EXPECT_EQ(line.exitCode, 0);
  // The newline is joined on by the compiler, which works only while the macro is a string
  // literal.
  EXPECT_EQ(line.output, CENTRALA_VERSION "\n");
}

struct Refused {
  const char* name;
  std::vector<std::string> arguments;
};

class CommandLineRefuses : public testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefuses, WithAUsageError) {
  const CommandLine line = ParseCommandLine(GetParam().arguments);
  EXPECT_FALSE(line.options.has_value());
  EXPECT_EQ(line.exitCode, EX_USAGE);
  // The program's name in front marks the output as an error message.
  EXPECT_TRUE(line.output.starts_with("centrala-sim: ")) << line.output;
}

// Most rows carry a valid --pty, so the refusal comes from the argument under test and not from a
// missing line. Several values sit just past a limit: 65536 is one above the highest port, and
// 3600001 ms is one millisecond over an hour. Some options are refused only together, such as a
// calls file with a generator count.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefuses,
    testing::Values(Refused{"NeitherListenerNorPty", {"--generate", "3"}},
                    Refused{"BothListenerAndPty", {"--listen", "tcp:127.0.0.1:0", "--pty"}},
                    Refused{"AnAddressBeyondLoopback", {"--listen", "tcp:192.168.1.5:4000"}},
                    Refused{"AnotherScheme", {"--listen", "udp:127.0.0.1:4000"}},
                    Refused{"APortTooHigh", {"--listen", "tcp:127.0.0.1:65536"}},
                    Refused{"APortThatIsNoNumber", {"--listen", "tcp:127.0.0.1:http"}},
                    Refused{"BothFileAndGenerator", {"--pty", "--calls", "f", "--generate", "3"}},
                    Refused{"ANegativeCount", {"--pty", "--generate", "-3"}},
                    Refused{"ANegativeRate", {"--pty", "--rate", "-1"}},
                    Refused{"ARateTooSlowToWaitFor", {"--pty", "--rate", "1e-300"}},
                    Refused{"MoreLinesThanAreMade", {"--pty", "--generate", "1000001"}},
                    Refused{"AnUnknownFault", {"--pty", "--fault", "slow"}},
                    Refused{"DroppingAPseudoTerminal", {"--pty", "--fault", "drop-connection"}},
                    Refused{"NoWaitForTheSignOn", {"--pty", "--signon-timeout-ms", "0"}},
                    Refused{"AWaitForTheSignOnOverAnHour", {"--pty", "--signon-timeout-ms", "3600001"}},
                    Refused{"AnUnknownOption", {"--pty", "--baud", "9600"}}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

struct Contents {
  const char* name;
  std::string contents;
  bool ok;
};

class SignOnContents : public testing::TestWithParam<Contents> {};

TEST_P(SignOnContents, AreFiveCapitalsAndASemicolon) {
  const SignOnFile file = SignOnFromContents(GetParam().contents);
  EXPECT_EQ(file.ok, GetParam().ok);
  if (file.ok) {
    // The text is returned without the line end, whichever kind the file had.
    EXPECT_EQ(file.text, "QWERT;");
  }
  // This matters for the refused rows that contain the letters: two line ends, no semicolon and a
  // leading blank. Their message has to describe the problem without quoting the contents.
  EXPECT_EQ(file.error.find("QWERT"), std::string::npos) << "the message shows the text";
}

// One line end, LF or CR LF, is taken off and no more, so a second one is refused. QWERTY has the
// right length of six but a letter where the semicolon belongs.
INSTANTIATE_TEST_SUITE_P(Cases, SignOnContents,
                         testing::Values(Contents{"Bare", "QWERT;", true}, Contents{"WithLf", "QWERT;\n", true},
                                         Contents{"WithCrLf", "QWERT;\r\n", true},
                                         Contents{"TwoLineEnds", "QWERT;\n\n", false},
                                         Contents{"SmallLetters", "qwert;", false},
                                         Contents{"FourLetters", "QWER;", false},
                                         Contents{"NoSemicolon", "QWERTY", false},
                                         Contents{"LeadingBlank", " QWERT;", false},
                                         Contents{"Empty", "", false}),
                         [](const testing::TestParamInfo<Contents>& info) { return std::string(info.param.name); });

TEST(SignOnFile, ThatIsMissingIsReported) {
  // A file that cannot be read comes back as a result with ok false and a message, the same way as
  // bad contents.
  const SignOnFile file = ReadSignOnFile("/nonexistent/signon");
  EXPECT_FALSE(file.ok);
  EXPECT_FALSE(file.error.empty());
}

}  // namespace
}  // namespace sim
