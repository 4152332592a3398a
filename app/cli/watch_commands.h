// The command line of watching a collector: run's --silence-alarm and --metrics-file, and the
// subcommands metrics (the metrics of a work directory's collector) and check (a monitoring
// plugin, workdir/health_check.h). Durations are settings::ParseDuration's: 90s, 30m, 4h.
// check keeps to its plugin's rules even when its options are wrong: one line, exit 3.
#ifndef CENTRALA_APP_CLI_WATCH_COMMANDS_H
#define CENTRALA_APP_CLI_WATCH_COMMANDS_H

#include <optional>
#include <string>
#include <utility>

#include "base/settings.h"

namespace CLI {
class App;
}

namespace cli {

struct WatchOptions {
  std::string silenceAlarm;     // run: as typed
  std::string metricsFile;      // run
  std::string silenceWarning;   // check: as typed
  std::string silenceCritical;  // check
  std::string setasideWarning;  // check
};

struct WatchCommands {
  CLI::App* metrics = nullptr;
  CLI::App* check = nullptr;
};

// run's options; its section of the configuration file takes them as keys too.
void AddWatchRunOptions(CLI::App* run, WatchOptions& o);
// metrics and check. workdir, db and site: the options every command shares.
WatchCommands AddWatchCommands(CLI::App& app, WatchOptions& o, std::string& workdir, std::string& db,
                               std::optional<std::string>& site);

// run's watch settings from the options; a refusal as {option, message} otherwise.
std::optional<std::pair<std::string, std::string>> CompleteWatch(const WatchOptions& o, settings::RunSettings& run);

// Whether the command line is check's, whose mistakes it reports in its own way.
bool NamesCheck(int argc, char** argv);
// check's line for a command line it cannot take; returns its exit code (3).
int RefuseCheck(const std::string& why);

// The parsed subcommand, if it is one of these; its exit code.
std::optional<int> DispatchWatch(const WatchCommands& c, const WatchOptions& o, const std::string& workdir,
                                 const std::string& db, const std::optional<std::string>& site);

}  // namespace cli

#endif
