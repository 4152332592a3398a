// The model read from a CLI11 definition, and the roff it becomes: what each option takes, its
// default, choices and checks as --help shows them; text escaped so that roff reads it literally;
// and the generator stopping on an option the prose names that the definition does not have.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "command_model.h"
#include "example_config.h"
#include "roff.h"

namespace docs {
namespace {

// One text and the roff expected for it. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct Escaped {
  const char* name;
  const char* text;
  const char* roff;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes, so it has to stay in the namespace of the struct.
void PrintTo(const Escaped& escaped, std::ostream* out) { *out << escaped.name; }

class RoffEscape : public testing::TestWithParam<Escaped> {};

TEST_P(RoffEscape, LeavesNothingForRoffToRead) { EXPECT_EQ(roff::Escape(GetParam().text), GetParam().roff); }

// A full stop or apostrophe gets "\&" at the start of a line alone, where roff would take it for a
// request. UTF-8 is decoded to its code point: C4 8D gives 4 * 64 + 13 = 269, written \[u010D]. A
// sequence cut short or a stray continuation byte becomes \[uFFFD]. The Croatian word is split
// after \x8D because the "e" that follows is a hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, RoffEscape,
                         testing::Values(Escaped{"PlainWords", "plain words", "plain words"},
                                         Escaped{"Hyphens", "--wait-ms", "\\-\\-wait\\-ms"},
                                         Escaped{"Backslash", "C:\\capture", "C:\\ecapture"},
                                         Escaped{"FullStopOpeningALine", ".br at the start", "\\&.br at the start"},
                                         Escaped{"ApostropheOpeningALine", "'quoted at the start",
                                                 "\\&'quoted at the start"},
                                         Escaped{"FullStopAndApostropheInside", "a.b and it's", "a.b and it's"},
                                         Escaped{"DoubleQuotes", "say \"signon\"", "say \\(dqsignon\\(dq"},
                                         Escaped{"CroatianLetter",
                                                 "po\xC4\x8D"
                                                 "etak",
                                                 "po\\[u010D]etak"},
                                         Escaped{"ThreeByteCharacter", "\xE2\x82\xAC 0.12", "\\[u20AC] 0.12"},
                                         Escaped{"SequenceCutShort", "cut \xC4", "cut \\[uFFFD]"},
                                         Escaped{"LoneContinuationByte", "lone \x9A byte", "lone \\[uFFFD] byte"}),
                         [](const testing::TestParamInfo<Escaped>& info) { return std::string(info.param.name); });

// A small command line with one of everything the model reads.
struct Sample {
  // The options bind to the members below by reference. Those are initialised before this body
  // runs, which is why the default captured for --wait-ms is 250. No command line is parsed, so
  // several options can share one string.
  Sample() {
    app.set_version_flag("--version", std::string("9.9"));
    auto* run = app.add_subcommand("run", "Run it");
    run->fallthrough();
    run->add_option("--wait-ms", wait, "How long to wait")
        ->type_name("MS")
        ->check(CLI::Range(1, 500))
        ->capture_default_str();
    run->add_option("--mode", mode, "Which mode")->check(CLI::IsMember({"fast", "slow"}))->required();
    auto* csv = run->add_flag("--csv", flag, "As CSV");
    // CLI11 records an exclusion on both options, so --csv is expected to name json-file although
    // the call is made here alone.
    run->add_option("--json-file", text, "As JSON")->type_name("FILE")->excludes(csv);
    // An empty group hides the option from --help, and the model must then leave it out as well.
    run->add_option("--secret", text, "Not shown")->group("");
    run->add_option("--rate", rate, "Per second")->check(CLI::NonNegativeNumber);
    // Without leading dashes CLI11 makes this a positional argument.
    run->add_option("extension", text, "The extension")->type_name("EXTENSION");
    auto* nested = app.add_subcommand("request", "Requests");
    nested->add_subcommand("add", "Add one")->add_option("--db", text, "Database")->type_name("DB");
  }
  CLI::App app{"A sample", "sample"};
  int wait = 250;
  std::string mode;
  bool flag = false;
  std::string text;
  double rate = 0;
};

// Checks the model against the sample one option at a time. Expect throws on a name that is
// absent, so a failed lookup ends the test before its reference is used.
TEST(CommandModel, ReadsWhatEachOptionTakesAsHelpShowsIt) {
  Sample sample;
  const CommandDoc top = Describe(sample.app);
  const CommandDoc* run = top.Subcommand({"run"});
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->fallthrough);
  EXPECT_EQ(run->Option("--secret"), nullptr) << "a hidden option is left out";

  const OptionDoc& wait = Expect(top, {"run"}, "--wait-ms");
  EXPECT_EQ(wait.value, "MS");
  EXPECT_EQ(wait.defaultValue, "250");
  EXPECT_EQ(wait.Key(), "wait-ms");
  EXPECT_EQ(wait.Facts(true), "From 1 to 500. Default: 250.");

  const OptionDoc& mode = Expect(top, {"run"}, "--mode");
  // --mode sets no type name, so CLI11's own name for a string stands, and the permitted words are
  // kept apart in the choices.
  EXPECT_EQ(mode.value, "TEXT");
  EXPECT_EQ(mode.choices, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(mode.Facts(true), "Required. One of fast, slow.");

  const OptionDoc& csv = Expect(top, {"run"}, "--csv");
  EXPECT_TRUE(csv.IsFlag());
  // The second argument makes the exclusion read as a configuration key, json-file, where the call
  // after it names the option with its dashes, --csv.
  EXPECT_EQ(csv.Facts(true, true), "Not with json-file.");
  EXPECT_EQ(Expect(top, {"run"}, "--json-file").Facts(true), "Not with --csv.");
  EXPECT_EQ(Expect(top, {"run"}, "--rate").Facts(true), "0 or more.");

  const OptionDoc& extension = run->options.back();
  EXPECT_TRUE(extension.positional) << "positionals come last";
  EXPECT_EQ(extension.Long(), "extension");
  EXPECT_EQ(extension.value, "EXTENSION");

  EXPECT_EQ(Expect(top, {}, "--version").names, (std::vector<std::string>{"--version"}));
  EXPECT_EQ(Expect(top, {}, "--help").names, (std::vector<std::string>{"-h", "--help"}));
  const CommandDoc* add = top.Subcommand({"request", "add"});
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->FullName("sample"), "sample request add");
  // The four are the program itself, run, request and request add; a nested command counts beside
  // its parent.
  EXPECT_EQ(top.All().size(), 4u);
}

// The name must match in full: "--wait" is a prefix of "--wait-ms" and still throws. An unknown
// subcommand throws too, even with an option name that exists under run.
TEST(CommandModel, StopsOnAnOptionTheDefinitionDoesNotHave) {
  Sample sample;
  const CommandDoc top = Describe(sample.app);
  EXPECT_THROW(Expect(top, {"run"}, "--wait"), std::logic_error);
  EXPECT_THROW(Expect(top, {"walk"}, "--wait-ms"), std::logic_error);
}

// --wait-ms can show its default of 250, but --mode is required and has none, so the generator has
// to stop there.
TEST(ExampleKeys, StopAtAKeyWithNeitherDefaultNorExample) {
  Sample sample;
  const CommandDoc top = Describe(sample.app);
  const Build build{"9.9", "2026-01-01", "/etc", "/usr/lib"};
  // The exception is caught by hand because its text matters: it must name the section and key, so
  // that whoever adds an option knows which example to supply.
  try {
    ExampleKeys(top, {"run"}, build);
    FAIL() << "no example for --mode";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("[run] mode"), std::string::npos) << e.what();
  }
}

// A blank line in the text starts a new .PP, and a line opening with a full stop or apostrophe
// gets "\&" in front, so just the page's own requests are read as such. The title is put in
// capitals.
TEST(RoffPage, OpensWithItsTitleAndKeepsTextOffTheRequestsLines) {
  roff::Page page("centrala.conf", "5", "2026-03-01", "centrala 0.1.0", "File Formats");
  page.Section("NAME");
  page.Paragraph("centrala.conf - settings\n.no request\n\nnext");
  // The tag is passed as finished roff: Bold has already escaped its hyphens, and its font changes
  // must come through as they are. The text beside it is plain and is escaped by the page.
  page.Tagged(roff::Bold("--db"), "'quoted");
  EXPECT_EQ(page.Text(),
            ".TH \"CENTRALA.CONF\" 5 \"2026\\-03\\-01\" \"centrala 0.1.0\" \"File Formats\"\n"
            ".SH \"NAME\"\n"
            ".PP\n"
            "centrala.conf \\- settings\n"
            "\\&.no request\n"
            ".PP\n"
            "next\n"
            ".TP\n"
            "\\fB\\-\\-db\\fR\n"
            "\\&'quoted\n");
}

}  // namespace
}  // namespace docs
