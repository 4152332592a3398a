// run's --silence-alarm and --metrics-file, and the metrics and check subcommands.
#include "cli/watch_commands.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <filesystem>
#include <iostream>

#include "base/escaped_text.h"
#include "workdir/health_check.h"
#include "workdir/metrics.h"

namespace cli {
namespace {

std::string NotADuration(const std::string& option, const std::string& value) {
  return option + ": \"" + value + "\" is not a duration like 90s, 30m or 4h (digits, then s, m or h)";
}

}  // namespace

void AddWatchRunOptions(CLI::App* run, WatchOptions& o) {
  run->add_option("--silence-alarm", o.silenceAlarm,
                  "Warn in the log once when the line has sent no byte for DURATION (as 90s, 30m or 4h), and once "
                  "when bytes come back. An exchange prints only when a call ends, so nights and weekends are "
                  "quiet: give a limit longer than the quietest hours of a working day (default: no alarm)")
      ->type_name("DURATION");
  run->add_option("--metrics-file", o.metricsFile,
                  "Replace FILE every 15 s and at the end with the collector's metrics in Prometheus's text "
                  "format, for the node exporter's textfile collector (a name ending in .prom in its directory)")
      ->type_name("FILE");
}

WatchCommands AddWatchCommands(CLI::App& app, WatchOptions& o, std::string& workdir, std::string& db,
                               std::optional<std::string>& site) {
  WatchCommands c;
  c.metrics = app.add_subcommand(
      "metrics", "Print the metrics of the work directory's collector in Prometheus's text format");
  c.metrics->fallthrough();
  c.metrics->add_option("--workdir", workdir, "Directory of the record files")->type_name("DIR")->capture_default_str();

  c.check = app.add_subcommand(
      "check", "Check the work directory's collector as a monitoring plugin: one line, exit 0 OK, 1 WARNING, "
               "2 CRITICAL, 3 UNKNOWN");
  c.check->fallthrough();
  c.check->add_option("--workdir", workdir, "Directory of the record files")->type_name("DIR")->capture_default_str();
  c.check->add_option("--db", db, "Also open this database (SQLite file or PostgreSQL URI): CRITICAL when it fails")
      ->type_name("DB");
  c.check->add_option("--site", site, "Count the calls of this site (default: every site)")->type_name("NAME");
  c.check->add_option("--silence-warning", o.silenceWarning, "WARNING once the line has been silent this long (as 30m)")
      ->type_name("DURATION");
  c.check
      ->add_option("--silence-critical", o.silenceCritical, "CRITICAL once the line has been silent this long (as 4h)")
      ->type_name("DURATION");
  c.check->add_option("--setaside-warning", o.setasideWarning,
                      "WARNING once PACKET.BAD holds N calls (calls in PACKET.ERR always warn)")
      ->type_name("N");
  return c;
}

std::optional<std::pair<std::string, std::string>> CompleteWatch(const WatchOptions& o, settings::RunSettings& run) {
  if (!o.silenceAlarm.empty()) {
    run.silenceAlarmSeconds = settings::ParseDuration(o.silenceAlarm);
    if (!run.silenceAlarmSeconds) {
      return std::pair<std::string, std::string>{"--silence-alarm", NotADuration("--silence-alarm", o.silenceAlarm)};
    }
  }
  run.metricsFile = o.metricsFile;
  if (!run.metricsFile.empty() && run.metricsFile.front() != '/') {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(run.metricsFile, error);
    if (!error) run.metricsFile = absolute.lexically_normal().string();  // the run enters its work directory
  }
  return std::nullopt;
}

bool NamesCheck(int argc, char** argv) { return argc > 1 && std::string(argv[1]) == "check"; }

int RefuseCheck(const std::string& why) {
  const workdir::Verdict verdict = workdir::UnknownVerdict(why);
  std::cout << verdict.line << '\n';
  return verdict.code;
}

std::optional<int> DispatchWatch(const WatchCommands& c, const WatchOptions& o, const std::string& workdir,
                                 const std::string& db, const std::optional<std::string>& site) {
  if (c.metrics->parsed()) {
    if (app::Outcome failed = workdir::PrintMetrics(workdir, std::cout)) {
      std::cerr << "centrala: " << app::EscapedText(failed->message) << "\n";
      return failed->exitCode;
    }
    return 0;
  }
  if (!c.check->parsed()) return std::nullopt;
  workdir::CheckLimits limits;
  const std::pair<const std::string*, const char*> durations[] = {{&o.silenceWarning, "--silence-warning"},
                                                                  {&o.silenceCritical, "--silence-critical"}};
  for (const auto& [value, option] : durations) {
    if (value->empty()) continue;
    const auto seconds = settings::ParseDuration(*value);
    if (!seconds) return RefuseCheck(NotADuration(option, *value));
    (value == &o.silenceWarning ? limits.silenceWarning : limits.silenceCritical) = seconds;
  }
  if (limits.silenceWarning && limits.silenceCritical && *limits.silenceWarning > *limits.silenceCritical) {
    return RefuseCheck("--silence-warning is longer than --silence-critical");
  }
  if (!o.setasideWarning.empty()) {
    std::uint64_t count = 0;
    const auto* end = o.setasideWarning.data() + o.setasideWarning.size();
    const auto [ptr, ec] = std::from_chars(o.setasideWarning.data(), end, count);
    if (ec != std::errc() || ptr != end || count == 0) {
      return RefuseCheck("--setaside-warning: \"" + o.setasideWarning + "\" is not a count of 1 or more");
    }
    limits.setasideWarning = count;
  }
  if (site) {
    if (auto problem = settings::CheckSite(*site)) return RefuseCheck("--site: " + *problem);
  }
  return workdir::RunCheck(workdir, db, site.value_or(""), limits, std::cout);
}

}  // namespace cli
