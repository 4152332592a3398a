// The configuration file of --config (TOML or INI, a section per subcommand). It is read whole by
// us, as a small file of settings is (small_file.h), and CLI11 is given that text: CLI11 would
// open a FIFO and wait on it for ever. A key given twice is refused, since CLI11 would keep the
// first and drop the other without a word.
#ifndef CENTRALA_APP_CLI_CONFIG_FILE_H
#define CENTRALA_APP_CLI_CONFIG_FILE_H

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace configfile {

inline constexpr std::size_t kMaxBytes = 1 << 20;  // no configuration of ours comes near it

// The values of --config on the command line, in their order.
std::vector<std::string> Named(int argc, char** argv);

// The file's text. 66 when it is missing or cannot be read; 78 when it is no regular file or
// larger than kMaxBytes. The message names the file.
app::Result<std::string> Read(const std::string& path);

// The first key given twice, as its section, a dot and its name ("run.line", the same for
// `line` under [run] and `run.line` before any section); empty when none is. Read as CLI11 reads
// the file: "[section]" lines, "#" and ";" comments, `key = value` and a bare `key` (a flag).
std::string DuplicateKey(std::string_view text);

// A key of the file that is refused: a CLI11 error, so that it ends the parse like CLI11's own.
class Refused : public CLI::ConfigError {
 public:
  Refused(std::string key, std::string problem)
      : CLI::ConfigError(key + ": " + problem), key_(std::move(key)), problem_(std::move(problem)) {}
  const std::string& key() const { return key_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string key_;
  std::string problem_;
};

// CLI11's reader of TOML and INI, given the text Read gave instead of the stream it opened; throws
// Refused for a key given twice.
class Checked : public CLI::ConfigTOML {
 public:
  explicit Checked(std::string text) : text_(std::move(text)) {}
  std::vector<CLI::ConfigItem> from_config(std::istream&) const override;

 private:
  std::string text_;
};

// The key CLI11 names when a key of the file is no option ("INI was not able to parse run.speed");
// empty for any other error.
std::string UnknownKey(const CLI::ConfigError& error);

}  // namespace configfile

#endif
