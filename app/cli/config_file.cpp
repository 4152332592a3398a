// The --config file read whole and safely, its keys checked, before CLI11 is given its text.
#include "cli/config_file.h"

#include <set>
#include <sstream>

#include "base/small_file.h"

namespace configfile {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquoted(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::vector<std::string> Named(int argc, char** argv) {
  std::vector<std::string> named;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      named.emplace_back(argv[++i]);
    } else if (arg.rfind("--config=", 0) == 0) {
      named.emplace_back(arg.substr(9));
    }
  }
  return named;
}

app::Result<std::string> Read(const std::string& path) {
  smallfile::Contents contents = smallfile::Read(path, kMaxBytes);
  switch (contents.found) {
    case smallfile::Found::kRead:
      return std::move(contents.text);
    case smallfile::Found::kMissing:
    case smallfile::Found::kUnreadable:
      return app::Failure::ConfigFileMissing(path + ": " + contents.why);
    case smallfile::Found::kNotRegular:
    case smallfile::Found::kTooLarge:
      break;
  }
  return app::Failure::InConfigFile(path + ": " + contents.why);
}

std::string DuplicateKey(std::string_view text) {
  std::set<std::string> seen;
  std::string section;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = Trim(raw);
    if (line.size() < 3) continue;  // as CLI11: no shorter line means anything
    if (line.front() == '[' && line.back() == ']') {
      std::string_view name = line.substr(1, line.size() - 2);
      if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
      section = name == "default" || name == "DEFAULT" || name == "Default" ? "" : std::string(name);
      continue;
    }
    if (line.front() == ';' || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    std::string_view name = line.substr(0, equals);
    if (equals == std::string_view::npos) name = name.substr(0, name.find('#'));
    name = Unquoted(Trim(name));
    if (equals != std::string_view::npos) {
      // An array may go on over the next lines, up to its closing bracket.
      std::string value(Trim(line.substr(equals + 1)));
      if (const std::size_t comment = value.find('#'); comment != std::string::npos)
        value = Trim(value.substr(0, comment));
      if (value.size() > 1 && value.front() == '[') {
        for (std::string more; value.back() != ']' && std::getline(lines, more);) value += Trim(more);
      }
    }
    const std::string key = section.empty() ? std::string(name) : section + "." + std::string(name);
    if (!seen.insert(key).second) return key;
  }
  return {};
}

std::vector<CLI::ConfigItem> Checked::from_config(std::istream&) const {
  if (const std::string key = DuplicateKey(text_); !key.empty()) {
    throw Refused(key, "given more than once; keep one of them");
  }
  std::istringstream text(text_);
  return CLI::ConfigTOML::from_config(text);
}

std::string UnknownKey(const CLI::ConfigError& error) {
  static constexpr std::string_view kUnknown = "INI was not able to parse ";
  const std::string_view what = error.what();
  return what.rfind(kUnknown, 0) == 0 ? std::string(what.substr(kUnknown.size())) : std::string();
}

}  // namespace configfile
