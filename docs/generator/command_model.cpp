/*
 * Copies a CLI11 definition into a tree of plain records, then answers look-ups and words facts
 * from that tree alone. Describe starts at the top with an empty path; DescribeCommand calls
 * itself for each visible subcommand with the path one name longer, and DescribeOption separates
 * an option's value name from its checks. The look-ups return pointers or references into the
 * tree, so it must outlive them and stay unchanged while they are in use.
 */
#include "command_model.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <regex>
#include <stdexcept>

namespace docs {
namespace {

// CLI11's checks describe themselves: IsMember as "{a,b}", Range as "INT in [1 - 60000]",
// NonNegativeNumber as "NONNEGATIVE". The first two are read; any other is kept as it is.
void ReadCheck(const std::string& description, OptionDoc& doc) {
  // A choice list goes to choices, anything else to accepts as words without a full stop, which
  // Facts adds. "{a,b}" gives a at the comma and b after the loop, since no comma follows the last
  // item.
  if (description.size() >= 2 && description.front() == '{' && description.back() == '}') {
    std::string item;
    for (const char c : description.substr(1, description.size() - 2)) {
      if (c == ',') {
        doc.choices.push_back(item);
        item.clear();
      } else {
        item += c;
      }
    }
    doc.choices.push_back(item);
    return;
  }
  static const std::regex range(R"(\S+ in \[(.+) - (.+)\])");
  std::smatch match;
  // The whole description has to match: "INT in [1 - 60000]" becomes "From 1 to 60000", while a
  // longer text that merely contains a range is kept as it stands.
  if (std::regex_match(description, match, range)) {
    doc.accepts.push_back("From " + match[1].str() + " to " + match[2].str());
  } else if (description == "NONNEGATIVE") {
    doc.accepts.push_back("0 or more");
  } else {
    doc.accepts.push_back(description);
  }
}

OptionDoc DescribeOption(CLI::Option& option) {
  OptionDoc doc;
  doc.positional = !option.nonpositional();
  if (doc.positional) {
    doc.names.push_back(option.get_name(true));
  } else {
    // Short names go first because Long() takes the last name; the other order would make it
    // return "-h" for --help.
    for (const std::string& name : option.get_snames()) doc.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) doc.names.push_back("--" + name);
  }
  doc.description = option.get_description();
  doc.defaultValue = option.get_default_str();
  doc.required = option.get_required();
  // The full type name is the value's name, then ":" and each check's description in turn.
  std::string type = option.get_type_name();
  std::vector<std::string> checks;
  for (int i = 0;; ++i) {
    const CLI::Validator* validator = nullptr;
    try {
      validator = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      // Running past the last validator makes CLI11 throw, and that is how the loop finds the end.
      break;
    }
    // A check without a description adds nothing to the type name and has nothing to tell the
    // reader.
    if (const std::string described = validator->get_description(); !described.empty()) checks.push_back(described);
  }
  // The suffixes come off last check first: in "INT:A:B", ":A" is at the end only once ":B" has
  // gone. "INT:INT in [1 - 60000]" leaves "INT".
  for (auto check = checks.rbegin(); check != checks.rend(); ++check) {
    const std::string suffix = ":" + *check;
    if (type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0) {
      type.erase(type.size() - suffix.size());
    }
  }
  for (const std::string& check : checks) ReadCheck(check, doc);
  // A flag takes no value, so its size is 0 and value stays empty, which is what IsFlag() tests.
  if (option.get_type_size_max() > 0) doc.value = type;
  for (const CLI::Option* other : option.get_excludes()) doc.excludes.push_back(other->get_name());
  return doc;
}

CommandDoc DescribeCommand(CLI::App& app, std::vector<std::string> path) {
  CommandDoc doc;
  doc.name = app.get_name();
  doc.path = path;
  doc.description = app.get_description();
  doc.needsSubcommand = app.get_require_subcommand_min() > 0;
  doc.fallthrough = app.get_fallthrough();
  std::vector<OptionDoc> positionals;
  for (CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    OptionDoc described = DescribeOption(*option);
    (described.positional ? positionals : doc.options).push_back(std::move(described));
  }
  // Positionals are held back until here so that they come last whatever order they were defined
  // in.
  doc.options.insert(doc.options.end(), positionals.begin(), positionals.end());
  // Without a filter CLI11 returns only the subcommands that were parsed; this one admits all that
  // are defined.
  for (CLI::App* subcommand : app.get_subcommands([](CLI::App*) { return true; })) {
    // Skipping a hidden subcommand also leaves out everything below it.
    if (subcommand->get_group().empty()) continue;
    std::vector<std::string> below = path;
    // The name is added to a copy, so the next sibling starts again from this command's own path.
    below.push_back(subcommand->get_name());
    doc.subcommands.push_back(DescribeCommand(*subcommand, below));
  }
  return doc;
}

}  // namespace

std::string OptionDoc::Long() const { return names.empty() ? std::string() : names.back(); }

// "--wait-ms" gives "wait-ms"; a positional's name or a lone short name comes back unchanged.
std::string OptionDoc::Key() const {
  const std::string name = Long();
  return name.rfind("--", 0) == 0 ? name.substr(2) : name;
}

// The facts come in a fixed order, each a sentence of its own, and the result is empty when there
// are none. A required positional is not marked as such.
std::string OptionDoc::Facts(bool withDefault, bool asKeys) const {
  const auto list = [](const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
    return joined;
  };
  std::vector<std::string> facts;
  if (required && !positional) facts.push_back("Required.");
  if (!choices.empty()) facts.push_back("One of " + list(choices) + ".");
  for (const std::string& check : accepts) facts.push_back(check + ".");
  if (withDefault && !defaultValue.empty()) {
    // A default such as "." or "9600,8N1,none" is quoted, so its own punctuation stays its own.
    bool word = true;
    // One character that is no letter or digit is enough for quotes: 1000 stays bare, "0.5" does
    // not. The cast is needed because isalnum is undefined for negative char values.
    for (const char c : defaultValue) word = word && std::isalnum(static_cast<unsigned char>(c));
    facts.push_back("Default: " + (word ? defaultValue : "\"" + defaultValue + "\"") + ".");
  }
  if (!excludes.empty()) {
    // A copy is changed, so excludes keeps the dashed names for later calls.
    std::vector<std::string> names = excludes;
    if (asKeys) {
      for (std::string& name : names) name = name.rfind("--", 0) == 0 ? name.substr(2) : name;
    }
    facts.push_back("Not with " + list(names) + ".");
  }
  std::string text;
  for (const std::string& fact : facts) text += (text.empty() ? "" : " ") + fact;
  return text;
}

// An empty text stays empty instead of becoming a lone full stop.
std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// The program's name is passed in because path leaves out the top command.
std::string CommandDoc::FullName(const std::string& program) const {
  std::string full = program;
  for (const std::string& part : path) full += " " + part;
  return full;
}

const OptionDoc* CommandDoc::Option(const std::string& longName) const {
  for (const OptionDoc& option : options) {
    if (option.Long() == longName) return &option;
  }
  return nullptr;
}

// Goes down one level per name. An empty path gives this command itself, which lets callers look
// up the top the same way as any other.
const CommandDoc* CommandDoc::Subcommand(const std::vector<std::string>& below) const {
  const CommandDoc* at = this;
  for (const std::string& name : below) {
    const CommandDoc* next = nullptr;
    for (const CommandDoc& subcommand : at->subcommands) {
      if (subcommand.name == name) next = &subcommand;
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

// The vectors made on the way are temporary, but the pointers in them lead to the tree's own
// records and so stay good.
std::vector<const CommandDoc*> CommandDoc::All() const {
  std::vector<const CommandDoc*> all{this};
  for (const CommandDoc& subcommand : subcommands) {
    for (const CommandDoc* below : subcommand.All()) all.push_back(below);
  }
  return all;
}

CommandDoc Describe(CLI::App& app) { return DescribeCommand(app, {}); }

// An unknown command and an unknown option end in the same error, such as "centrala run has no
// option --x".
const OptionDoc& Expect(const CommandDoc& top, const std::vector<std::string>& path, const std::string& longName) {
  const CommandDoc* command = top.Subcommand(path);
  const OptionDoc* option = command == nullptr ? nullptr : command->Option(longName);
  if (option == nullptr) {
    std::string where = top.name;
    for (const std::string& part : path) where += " " + part;
    throw std::logic_error(where + " has no option " + longName);
  }
  return *option;
}

}  // namespace docs
