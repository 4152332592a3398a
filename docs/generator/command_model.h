// The command line of a program as plain records, read from its CLI11 definition: every subcommand
// and option with what it takes, its default, its choices and its checks as --help shows them. The
// manual pages, the shell completion and the example configuration file are all written from this,
// so none of them can say other than --help.
#ifndef CENTRALA_DOCS_COMMAND_MODEL_H
#define CENTRALA_DOCS_COMMAND_MODEL_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace docs {

struct OptionDoc {
  std::vector<std::string> names;  // "-h", "--help"; a positional: its name alone
  bool positional = false;
  std::string value;                  // what it takes, as "MS"; empty for a flag
  std::string description;            // as --help has it, without a closing full stop
  std::string defaultValue;           // as --help shows it; empty when it shows none
  std::vector<std::string> choices;   // the values it takes or offers, when they are a short list
  std::vector<std::string> accepts;   // its other checks in words, as "From 1 to 60000"
  std::vector<std::string> excludes;  // long names of the options it cannot be given with
  bool required = false;

  std::string Long() const;  // "--wait-ms", or the positional's name
  std::string Key() const;   // its key in the configuration file: "wait-ms"
  bool IsFlag() const { return !positional && value.empty(); }
  // What --help shows beside the description, in words: "Required. One of records, commands.
  // From 1 to 60000. Not with --baud." and, withDefault, "Default: 1000." (a default that is not a
  // word or number in quotes, "Default: "."."); asKeys names the options
  // it excludes as keys of the configuration file ("baud").
  std::string Facts(bool withDefault, bool asKeys = false) const;
};

// A description as a sentence: its full stop added when it has none.
std::string Sentence(std::string text);

struct CommandDoc {
  std::string name;               // "add"; at the top, the program's name
  std::vector<std::string> path;  // {"request", "add"}; empty at the top
  std::string description;
  std::vector<OptionDoc> options;  // in the order --help lists them, positionals last
  std::vector<CommandDoc> subcommands;
  bool needsSubcommand = false;
  bool fallthrough = false;  // its parents' options may follow it

  // "centrala request add"
  std::string FullName(const std::string& program) const;
  // The option of that long name (or positional name), or null.
  const OptionDoc* Option(const std::string& longName) const;
  // The subcommand at the end of path below this one, or null.
  const CommandDoc* Subcommand(const std::vector<std::string>& below) const;
  // Every command of the tree, this one first, depth first.
  std::vector<const CommandDoc*> All() const;
};

CommandDoc Describe(CLI::App& app);

// The option named longName of the command at path, or a std::logic_error naming both: the pages'
// hand-written parts refer to options by name, and a name the definition no longer has must stop
// the build rather than print something stale.
const OptionDoc& Expect(const CommandDoc& top, const std::vector<std::string>& path, const std::string& longName);

}  // namespace docs

#endif
