#include "example_config.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <utility>

namespace docs {
namespace {

using Where = std::pair<std::string, std::string>;  // subcommand ("run"), long name ("--line")

// Values of the form a key takes, for the keys whose default is worked out at run time or that have
// none; each is checked against the definitions when used.
std::map<Where, std::string> Examples(const Build& build) {
  return {
      {{"run", "--line"}, "/dev/ttyUSB0"},
      {{"run", "--db"}, "/var/lib/centrala/centrala.db"},
      {{"run", "--site"}, "zagreb"},
      {{"run", "--signon-file"}, build.sysconfdir + "/centrala/signon"},
      {{"run", "--module"}, build.libdir + "/centrala/libcentrala.so"},
      {{"run", "--capture"}, "/var/lib/centrala/capture.bin"},
      {{"run", "--log-file"}, "/var/log/centrala/centrala.log"},
      {{"run", "--stop-after-idle"}, "60"},
      {{"run", "--silence-alarm"}, "4h"},
      {{"run", "--metrics-file"}, "/var/lib/centrala/centrala.prom"},
      {{"report", "--price-per-pulse"}, "0.12"},
      {{"report", "--db"}, "/var/lib/centrala/centrala.db"},
      {{"report", "--by"}, "extension"},
      {{"report", "--site"}, "zagreb"},
      {{"report", "--from"}, "2026-03-01"},
      {{"report", "--to"}, "2026-03-31"},
      {{"report", "--extension"}, "201"},
      {{"report", "--number"}, "0038"},
      {{"report", "--html"}, "report.html"},
      {{"report", "--xlsx"}, "report.xlsx"},
      {{"report", "--month"}, "2026-03"},
      {{"report", "--sort"}, "cost"},
      {{"report", "--top"}, "10"},
      {{"report", "--output-dir"}, "/var/lib/centrala/reports/centrala"},
      {{"report", "--mail-to"}, "reports@example.org"},
  };
}

std::string Toml(const std::string& value, bool flag) {
  if (flag) return value;
  bool number = !value.empty();
  for (const char c : value) number = number && c >= '0' && c <= '9';
  if (number) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Comment lines of at most 100 columns, "# " and the words.
std::string Comment(const std::string& text) {
  std::string lines;
  std::string line = "#";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (line.size() > 1 && line.size() + 1 + word.size() > 100) {
      lines += line + "\n";
      line = "#";
    }
    line += " " + word;
    start = end + 1;
  }
  return lines + line + "\n";
}

}  // namespace

std::vector<ExampleKey> ExampleKeys(const CommandDoc& centrala, const std::vector<std::string>& path,
                                    const Build& build) {
  const CommandDoc* command = centrala.Subcommand(path);
  if (command == nullptr) throw std::logic_error("centrala has no subcommand " + path.back());
  const std::map<Where, std::string> examples = Examples(build);
  std::string section;
  for (const std::string& part : path) section += (section.empty() ? "" : ".") + part;
  std::vector<ExampleKey> keys;
  for (const OptionDoc& option : command->options) {
    if (option.Long() == "--help" || option.positional) continue;
    if (option.IsFlag()) {
      keys.push_back({&option, "true", false});
      continue;
    }
    if (!option.defaultValue.empty()) {
      keys.push_back({&option, Toml(option.defaultValue, false), true});
      continue;
    }
    const auto example = examples.find({section, option.Long()});
    if (example == examples.end()) {
      throw std::logic_error("[" + section + "] " + option.Key() + " has no default: give it an example value");
    }
    keys.push_back({&option, Toml(example->second, false), false});
  }
  return keys;
}

std::string ExampleConfiguration(const CommandDoc& centrala, const Build& build) {
  std::string text =
      "# Settings of centrala, read with centrala --config FILE; centrala.conf(5) describes them.\n"
      "# Each section takes the long options of one subcommand as keys, without their \"--\".\n"
      "# A key shows its default; where that is worked out at run time, as its comment says, the\n"
      "# value is an example. Remove the \"#\" before a key to set it. An option given on the\n"
      "# command line wins over the file.\n";
  const auto section = [&](const std::string& name, const std::string& about, const std::vector<ExampleKey>& keys) {
    text += "\n[" + name + "]\n" + Comment(about);
    for (const ExampleKey& key : keys) {
      const std::string facts = key.option->Facts(false, true);
      text += "\n" + Comment(Sentence(key.option->description) + (facts.empty() ? "" : " " + facts));
      text += "#" + key.option->Key() + " = " + key.value + "\n";
    }
  };
  const CommandDoc* run = centrala.Subcommand({"run"});
  std::string about = Sentence(run->description);
  about[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(about[0])));
  section("run", "centrala run: " + about, ExampleKeys(centrala, {"run"}, build));
  std::vector<ExampleKey> tariff;
  for (const ExampleKey& key : ExampleKeys(centrala, {"report"}, build)) {
    for (const std::string& name : kTariffKeys) {
      if (key.option->Long() == name) tariff.push_back(key);
    }
  }
  if (tariff.size() != kTariffKeys.size()) throw std::logic_error("centrala report lacks a key of the tariff");
  section("tariff", "centrala report and centrala calls: the tariff, what a pulse costs.", tariff);
  return text;
}

}  // namespace docs
