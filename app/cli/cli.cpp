// The command line: one builder per subcommand, the configuration file, and whose mistake a refusal is.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/escaped_text.h"
#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/settings.h"
#include "cli/config_file.h"
#include "cli/report_delivery_options.h"
#include "cli/watch_commands.h"
#include "reports/money.h"
#include "reports/report_delivery.h"
#include "reports/report_input.h"
#include "reports/reports.h"
#include "run/run_command.h"
#include "store/store.h"
#include "workdir/requeue.h"
#include "workdir/setaside.h"
#include "workdir/status.h"

namespace cli {
namespace {

// Everything the command line can set, gathered before it is checked.
struct Options {
  settings::RunSettings run;
  std::string mode = "records";
  std::string serial;
  std::optional<int> baud;
  std::optional<int> dataBits;
  std::string parity;
  std::optional<int> stopBits;
  std::string flow;
  std::optional<int> stopAfterIdle;
  std::string badMax = "100M";
  std::string db;
  std::optional<std::string> site;
  std::string workdir = ".";
  bool csv = false;
  bool create = false;
  bool newSite = false;  // the writing commands' --new-site
  bool failed = false;   // requests --failed
  bool follow = false;
  bool json = false;
  std::string from;       // the reports' filters, as typed
  std::string to;
  std::string month;      // --month YYYY-MM
  bool lastMonth = false;
  std::string extension;
  std::string number;
  std::optional<std::int64_t> limit;
  std::string by;
  std::string extensionArg;  // extension set, remove: the extension
  std::string name;          // extension set: its name
  std::optional<std::string> department;  // extension set: its department ("": none)
  std::string tariffFrom;                 // tariff add
  std::string tariffAddPrice;             // tariff add --price-per-pulse
  std::string tariffAddCurrency;          // tariff add --currency
  std::string pricePerPulse;
  std::string currency = "EUR";
  std::string tariffPrice;     // [tariff] price-per-pulse of the configuration file
  std::string tariffCurrency;  // [tariff] currency
  std::string html;  // report --html: the page's file
  std::string xlsx;  // report --xlsx: the workbook's file
  std::string sort;                // report --sort: calls, duration, pulses or cost; empty: the natural order
  std::optional<std::int64_t> top;  // report --top N
  bool noTotal = false;            // report --no-total
  DeliveryOptions delivery;        // report --output-dir, --mail-to, --sendmail
  std::string code = "63";
  std::string directoryNumber;
  std::string category;
  WatchOptions watch;  // run's watch, metrics, check
};

struct Commands {
  CLI::App* run;
  CLI::App* requestAdd;
  CLI::App* requests;
  CLI::App* calls;
  CLI::App* report;
  CLI::App* extensionSet;
  CLI::App* extensionList;
  CLI::App* extensionRemove;
  CLI::App* status;
  CLI::App* setaside;
  CLI::App* setasideRequeue;
  CLI::App* tariff;  // tariff add and list; its own options are the configuration file's [tariff]
  CLI::App* tariffAdd;
  CLI::App* tariffList;
  WatchCommands watch;
};

constexpr const char* kDescription =
    "centrala: collects call records from a telephone exchange and carries out its commands";

// The values an option is known to take, for --help and the shell completion. It accepts any value:
// settings:: checks them afterwards, with messages of its own.
CLI::Validator Offers(const std::vector<std::string>& values) {
  std::string shown;
  for (const std::string& value : values) shown += (shown.empty() ? "{" : ",") + value;
  return CLI::Validator([](const std::string&) { return std::string(); }, shown + "}", "offers");
}

// The database every subcommand but run and status must be told.
void Database(CLI::App* command, Options& o) {
  command->add_option("--db", o.db, "SQLite database file or PostgreSQL URI")->type_name("DB")->required();
}

// --new-site of the commands that write for a site.
void NewSite(CLI::App* command, Options& o) {
  command->add_flag("--new-site", o.newSite,
                    "Write for a site that has no calls and no requests in the database yet, as one whose collector "
                    "has not run; needs --site");
}

// The filter calls and report share.
void Filters(CLI::App* command, Options& o) {
  auto* from =
      command->add_option("--from", o.from, "Calls that started at or after YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]")
          ->type_name("TIME");
  auto* to =
      command
          ->add_option("--to", o.to,
                       "Calls that started at or before YYYY-MM-DDTHH:MM[:SS], or on or before the date YYYY-MM-DD")
          ->type_name("TIME");
  auto* month = command->add_option("--month", o.month, "Calls of the month YYYY-MM, in place of --from and --to")
                    ->type_name("MONTH")
                    ->excludes(from)
                    ->excludes(to);
  command->add_flag("--last-month", o.lastMonth, "Calls of the month before this one, by the local date today")
      ->excludes(from)
      ->excludes(to)
      ->excludes(month);
  command->add_option("--extension", o.extension, "Only the calls of this extension")->type_name("EXTENSION");
  command->add_option("--number", o.number, "Only the calls to numbers that begin with these digits")
      ->type_name("DIGITS");
}

// --version, and --config: read through configfile (see Main). withConfig false: a plain option
// of that name, for the same command line parsed without the file.
void AddTopLevel(CLI::App& app, bool withConfig) {
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(CENTRALA_VERSION));
  if (withConfig) {
    app.set_config("--config", "",
                   "Read settings from a TOML or INI file; the options of a subcommand go in a section of its "
                   "name, [run] or [report], the tariff of report in [tariff]")
        ->type_name("FILE");
    app.allow_config_extras(false);
  } else {
    app.add_option("--config", "Read settings from a TOML or INI file");
  }
}

// run's serial settings: --serial as one text, or each on its own, never both; their defaults
// are the settings a serial line has when none is given.
void AddSerialOptions(CLI::App* run, Options& o) {
  const settings::SerialSettings serialDefaults;
  std::vector<std::string> baudRates;
  for (const int rate : settings::kBaudRates) baudRates.push_back(std::to_string(rate));
  auto* serial = run->add_option("--serial", o.serial, "Serial settings as BAUD,8N1[,FLOW], for example 19200,7E1")
                     ->type_name("SETTINGS")
                     ->default_str(settings::Describe(serialDefaults));
  auto* baud = run->add_option("--baud", o.baud, "Serial: bits per second")
                   ->type_name("BAUD")
                   ->check(Offers(baudRates))
                   ->default_str(std::to_string(serialDefaults.baud));
  auto* dataBits = run->add_option("--data-bits", o.dataBits, "Serial: data bits of a character")
                       ->type_name("BITS")
                       ->check(Offers({"7", "8"}))
                       ->default_str(std::to_string(serialDefaults.dataBits));
  auto* parity = run->add_option("--parity", o.parity, "Serial: none, even or odd")
                     ->type_name("PARITY")
                     ->check(Offers({"N", "E", "O"}))
                     ->default_str(std::string(1, settings::ParityLetter(serialDefaults.parity)));
  auto* stopBits = run->add_option("--stop-bits", o.stopBits, "Serial: stop bits of a character")
                       ->type_name("BITS")
                       ->check(Offers({"1", "2"}))
                       ->default_str(std::to_string(serialDefaults.stopBits));
  auto* flow = run->add_option("--flow", o.flow, "Serial: flow control")
                   ->type_name("FLOW")
                   ->check(Offers({"none", "rtscts", "xonxoff"}))
                   ->default_str(settings::FlowName(serialDefaults.flow));
  for (auto* separate : {baud, dataBits, parity, stopBits, flow}) serial->excludes(separate);
}

CLI::App* AddRun(CLI::App& app, Options& o) {
  auto* run = app.add_subcommand("run", "Run the module against the line to the exchange");
  run->fallthrough();
  run->add_option("--line", o.run.line,
                  "Serial device (/dev/ttyUSB0), tcp:HOST:PORT, rfc2217:HOST:PORT (a converter in telnet mode, set to "
                  "--serial) or file:PATH (a capture to replay)")
      ->type_name("LINE")
      ->required();
  run->add_option("--mode", o.mode, "records (collect call records) or commands (carry out requests)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"records", "commands"}))
      ->capture_default_str();
  run->add_option("--db", o.db,
                  "SQLite database file, or a PostgreSQL URI postgresql://... (default: centrala.db in the work "
                  "directory)")
      ->type_name("DB");
  run->add_option("--site", o.site, "Name of this exchange's site, stored with every call (default: the host name)")
      ->type_name("NAME");
  run->add_option("--workdir", o.workdir, "Directory of the record files PACKET.*; created when missing")
      ->type_name("DIR")
      ->capture_default_str();
  run->add_option("--wait-ms", o.run.waitMs, "How long one read waits on a quiet line")
      ->type_name("MS")
      ->check(CLI::Range(1, 60000))
      ->capture_default_str();
  run->add_option("--busy-timeout-ms", o.run.busyTimeoutMs, "How long storing a call waits for a locked database")
      ->type_name("MS")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  run->add_option("--journal-max", o.run.journalMaxMiB,
                  "Stop reading the line while more than MIB mebibytes of its journal wait for the store (0: no "
                  "bound); a TCP peer is held back meanwhile")
      ->type_name("MIB")
      ->check(CLI::Range(0, 1048576))
      ->capture_default_str();
  run->add_option("--bad-max", o.badMax,
                  "Bound of PACKET.BAD, in bytes or with K, M or G (0: no bound); past it a call with an impossible "
                  "date is kept in the log only")
      ->type_name("SIZE")
      ->capture_default_str();
  run->add_option("--retry-limit", o.run.retryLimit, "Answer timeouts that still get a retry (command mode)")
      ->type_name("N")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  run->add_option("--answer-timeout", o.run.answerTimeoutSeconds, "Seconds the exchange has to answer (command mode)")
      ->type_name("S")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  run->add_option("--signon-file", o.run.signonFile,
                  "File holding the sign-on setting, read by the module (command mode; default: the systemd "
                  "credential \"signon\")")
      ->type_name("FILE");
  run->add_option("--module", o.run.module,
                  "Path of libcentrala.so (default: the module installed with this centrala, or built beside it)")
      ->type_name("FILE");
  run->add_option("--capture", o.run.capture, "Append every byte received to FILE (call-record mode only)")
      ->type_name("FILE");
  run->add_option("--log-file", o.run.logFile, "Append a copy of the log to FILE")->type_name("FILE");
  run->add_option("--stop-after-idle", o.stopAfterIdle,
                  "End once the line has been quiet for S seconds and nothing is waiting (default: run until "
                  "stopped)")
      ->type_name("S")
      ->check(CLI::Range(0, 86400));
  AddSerialOptions(run, o);
  AddWatchRunOptions(run, o.watch);
  return run;
}

// request add; request itself only groups it.
CLI::App* AddRequest(CLI::App& app, Options& o) {
  auto* request = app.add_subcommand("request", "Queue a command request");
  request->fallthrough();
  request->require_subcommand(1);
  auto* add = request->add_subcommand("add", "Queue a category change for command mode");
  add->fallthrough();
  Database(add, o);
  add->add_option("--site", o.site,
                  "Site whose command mode carries it out (default: the one site whose calls the database holds)")
      ->type_name("NAME");
  NewSite(add, o);
  add->add_option("--dir", o.directoryNumber, "Directory number (extension) to change")
      ->type_name("NUMBER")
      ->required();
  add->add_option("--cat", o.category, "Category (class of service) to set")
      ->type_name("CATEGORY")
      ->required();
  add->add_option("--code", o.code, "Command code; 63 is the category change")
      ->type_name("CODE")
      ->capture_default_str();
  add->add_flag("--create", o.create, "Make the SQLite database when it does not exist yet");
  return add;
}

CLI::App* AddRequests(CLI::App& app, Options& o) {
  auto* requests = app.add_subcommand("requests", "List the requests with their state and status");
  requests->fallthrough();
  Database(requests, o);
  requests->add_option("--site", o.site, "Only the requests of this site (default: every site)")->type_name("NAME");
  requests->add_flag("--failed", o.failed, "Only the finished requests that failed");
  return requests;
}

CLI::App* AddCalls(CLI::App& app, Options& o) {
  auto* calls = app.add_subcommand("calls", "List the stored calls");
  calls->fallthrough();
  Database(calls, o);
  calls->add_option("--site", o.site, "Only the calls of this site (default: every site)")->type_name("NAME");
  auto* csv = calls->add_flag("--csv", o.csv, "CSV with a header row instead of columns");
  calls->add_flag("--json", o.json, "JSON Lines: one object per call")->excludes(csv);
  calls->add_flag("--follow", o.follow,
                  "Go on printing each call as it is stored, until interrupted (the order stored, not by start)");
  Filters(calls, o);
  calls->add_option("--limit", o.limit, "At most N calls, the earliest (default: all of them)")->type_name("N");
  calls
      ->add_option("--price-per-pulse", o.pricePerPulse,
                   "Price of one pulse, as 0.12; with it (or the configuration file's tariff) each call shows its cost")
      ->type_name("PRICE");
  calls->add_option("--currency", o.currency, "Currency of the price, three capital letters")
      ->type_name("CODE")
      ->capture_default_str();
  return calls;
}

CLI::App* AddReport(CLI::App& app, Options& o) {
  auto* report = app.add_subcommand("report", "Calls, duration, pulses and cost added up per extension, day, month, "
                                              "number or site");
  report->fallthrough();
  Database(report, o);
  report
      ->add_option("--by", o.by,
                   "What to add up by: extension, day, month, number, site or department; setaside lists the calls "
                   "set aside in PACKET.BAD and PACKET.ERR instead, which no other report counts")
      ->type_name("GROUP")
      ->required()
      ->check(CLI::IsMember({"extension", "day", "month", "number", "site", "department", "setaside"}));
  report->add_option("--site", o.site, "Only the calls of this site (default: every site)")->type_name("NAME");
  Filters(report, o);
  report
      ->add_option("--price-per-pulse", o.pricePerPulse,
                   "Price of one pulse, as 0.12 (at most 4 decimal places), for every call in place of the "
                   "stored tariffs (centrala tariff); without it or a tariff no cost is shown")
      ->type_name("PRICE");
  report->add_option("--currency", o.currency, "Currency of the price, three capital letters")
      ->type_name("CODE")
      ->capture_default_str();
  auto* csv = report->add_flag("--csv", o.csv, "CSV with a header row instead of columns");
  auto* json = report->add_flag("--json", o.json, "JSON Lines: one object per group, then the total")->excludes(csv);
  report
      ->add_option("--html", o.html,
                   "Write the report to this file as one HTML page, with a chart per day, instead of printing it")
      ->type_name("FILE")
      ->excludes(csv)
      ->excludes(json);
  report
      ->add_option("--xlsx", o.xlsx,
                   "Write the report to this file as an Excel workbook, with a sheet per day, instead of printing it")
      ->type_name("FILE")
      ->excludes(csv)
      ->excludes(json);
  report
      ->add_option("--sort", o.sort,
                   "Largest first by calls, duration, pulses or cost (cost needs a price); ties, and the order "
                   "without it, by key, numbers as numbers and days in time order")
      ->type_name("ORDER")
      ->check(CLI::IsMember({"calls", "duration", "pulses", "cost"}));
  report->add_option("--top", o.top, "Only the first N groups of the order, the rest added up in one row OTHER")
      ->type_name("N");
  report->add_flag("--no-total", o.noTotal, "Leave the total's row out");
  AddDeliveryOptions(report, o.delivery);
  return report;
}

// extension set, list and remove; extension itself only groups them.
void AddExtension(CLI::App& app, Options& o, Commands& c) {
  auto* extension = app.add_subcommand("extension", "Name the extensions of a site, for calls and report");
  extension->fallthrough();
  extension->require_subcommand(1);
  c.extensionSet = extension->add_subcommand("set", "Give an extension a name (or a new one)");
  c.extensionList = extension->add_subcommand("list", "List the named extensions of a site");
  c.extensionRemove = extension->add_subcommand("remove", "Take an extension's name away");
  for (CLI::App* command : {c.extensionSet, c.extensionRemove}) {
    command->fallthrough();
    Database(command, o);
    command->add_option("--site", o.site, "The extension's site (default: the one site whose calls the database holds)")
        ->type_name("NAME");
    NewSite(command, o);
  }
  c.extensionList->fallthrough();
  Database(c.extensionList, o);
  c.extensionList
      ->add_option("--site", o.site, "Only the names of this site (default: the database's one site, else every site)")
      ->type_name("NAME");
  c.extensionSet->add_option("extension", o.extensionArg, "The extension, as 201")->type_name("EXTENSION")->required();
  c.extensionSet->add_option("name", o.name, "Its name, as \"Reception\"")->type_name("NAME")->required();
  c.extensionSet
      ->add_option("--department", o.department,
                   "The department (cost centre) it counts to; \"\" for none (default: the one it has)")
      ->type_name("DEPARTMENT");
  c.extensionRemove->add_option("extension", o.extensionArg, "The extension, as 201")
      ->type_name("EXTENSION")
      ->required();
}

CLI::App* AddStatus(CLI::App& app, Options& o) {
  auto* status = app.add_subcommand("status", "Calls stored, requests by state, the record files");
  status->fallthrough();
  status
      ->add_option("--db", o.db, "SQLite database file or PostgreSQL URI (default: centrala.db in the work directory)")
      ->type_name("DB");
  status->add_option("--site", o.site, "Only the calls and requests of this site (default: every site)")
      ->type_name("NAME");
  status->add_option("--workdir", o.workdir, "Directory of the record files")
      ->type_name("DIR")
      ->capture_default_str();
  return status;
}

// setaside, and setaside requeue.
void AddSetaside(CLI::App& app, Options& o, Commands& c) {
  c.setaside = app.add_subcommand("setaside", "List the calls set aside in PACKET.BAD and PACKET.ERR");
  c.setasideRequeue = c.setaside->add_subcommand(
      "requeue", "Give the calls of PACKET.ERR another chance: append them to PACKET.LST (no run may be active)");
  for (CLI::App* command : {c.setaside, c.setasideRequeue}) {
    command->fallthrough();
    command->add_option("--workdir", o.workdir, "Directory of the record files")
        ->type_name("DIR")
        ->capture_default_str();
  }
  c.setasideRequeue
      ->add_option("--db", o.db,
                   "SQLite database file or PostgreSQL URI whose list of calls set aside loses the requeued ones "
                   "(default: centrala.db in the work directory)")
      ->type_name("DB");
  c.setasideRequeue
      ->add_option("--site", o.site,
                   "The site of the work directory (default: the one site whose calls the database holds)")
      ->type_name("NAME");
}

// tariff add and list. CLI11 reads a section of the configuration file into the subcommand of its
// name, so tariff's own options, which help does not list, are [tariff]: the price of the calls
// that no stored tariff is in force for.
void AddTariff(CLI::App& app, Options& o, Commands& c) {
  c.tariff = app.add_subcommand("tariff", "The price per pulse of a site from a date on, for report");
  c.tariff->fallthrough();
  c.tariff->require_subcommand(1);
  c.tariff->add_option("--price-per-pulse", o.tariffPrice)->type_name("AMOUNT")->group("");
  c.tariff->add_option("--currency", o.tariffCurrency)->type_name("CODE")->group("");
  c.tariffAdd = c.tariff->add_subcommand(
      "add", "Price the calls of a site that start from a date on, until its next tariff (or replace that date's)");
  c.tariffList = c.tariff->add_subcommand("list", "List the tariffs of a site, oldest first");
  c.tariffAdd->fallthrough();
  Database(c.tariffAdd, o);
  c.tariffAdd->add_option("--site", o.site, "The tariff's site (default: the one site whose calls the database holds)")
      ->type_name("NAME");
  NewSite(c.tariffAdd, o);
  c.tariffList->fallthrough();
  Database(c.tariffList, o);
  c.tariffList
      ->add_option("--site", o.site,
                   "Only the tariffs of this site (default: the database's one site, else every site)")
      ->type_name("NAME");
  c.tariffAdd
      ->add_option("--from", o.tariffFrom, "In force for the calls that start at or after YYYY-MM-DD[THH:MM[:SS]]")
      ->type_name("TIME")
      ->required();
  c.tariffAdd
      ->add_option("--price-per-pulse", o.tariffAddPrice, "Price of one pulse, as 0.12 (at most 4 decimal places)")
      ->type_name("PRICE")
      ->required();
  c.tariffAdd->add_option("--currency", o.tariffAddCurrency, "Currency of the price, three capital letters")
      ->type_name("CODE")
      ->required();
}

// The whole command line, each subcommand from its own builder, in the order help lists them.
// withConfig false: the same command line without reading the configuration file, to tell a
// mistake on the command line from one in the file.
Commands Build(CLI::App& app, Options& o, bool withConfig) {
  AddTopLevel(app, withConfig);
  Commands c{};
  c.run = AddRun(app, o);
  c.requestAdd = AddRequest(app, o);
  c.requests = AddRequests(app, o);
  c.calls = AddCalls(app, o);
  c.report = AddReport(app, o);
  AddExtension(app, o, c);
  c.status = AddStatus(app, o);
  AddSetaside(app, o, c);
  c.watch = AddWatchCommands(app, o.watch, o.workdir, o.db, o.site);
  AddTariff(app, o, c);
  return c;
}

// Did the operator type this option, rather than the configuration file giving it?
bool OnCommandLine(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == name || arg.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

// The checks CLI11 cannot do: the line's form, the serial settings, options that exclude each other.
struct Refusal {
  std::string option;   // "--serial"
  std::string message;  // for the command line: "--serial: ..."
};

// Where the values came from: the command line, and the configuration file when one was read.
struct Sources {
  int argc;
  char** argv;
  std::string configFile;  // empty: none was read
};

std::optional<Refusal> Complete(Options& o) {
  auto line = settings::ParseLineSpec(o.run.line);
  if (auto* problem = std::get_if<std::string>(&line)) return Refusal{"--line", *problem};
  o.run.lineSpec = std::get<settings::LineSpec>(line);
  if (!o.serial.empty()) {
    auto serial = settings::ParseSerialSpec(o.serial);
    if (auto* problem = std::get_if<std::string>(&serial)) return Refusal{"--serial", *problem};
    o.run.serial = std::get<settings::SerialSettings>(serial);
  }
  if (o.baud) o.run.serial.baud = *o.baud;
  if (o.dataBits) o.run.serial.dataBits = *o.dataBits;
  if (o.stopBits) o.run.serial.stopBits = *o.stopBits;
  if (!o.parity.empty()) {
    if (auto problem = settings::ParseParity(o.parity, o.run.serial.parity)) return Refusal{"--parity", *problem};
  }
  if (!o.flow.empty()) {
    if (auto problem = settings::ParseFlow(o.flow, o.run.serial.flow)) return Refusal{"--flow", *problem};
  }
  if (auto problem = settings::CheckSerial(o.run.serial)) {
    const char* option = o.baud ? "--baud" : o.dataBits ? "--data-bits" : o.stopBits ? "--stop-bits" : "--serial";
    return Refusal{option, *problem};
  }
  const bool hasSerialPort =
      o.run.lineSpec.kind == settings::LineKind::kSerial || o.run.lineSpec.kind == settings::LineKind::kRfc2217;
  if (!hasSerialPort &&
      (!o.serial.empty() || o.baud || o.dataBits || o.stopBits || !o.parity.empty() || !o.flow.empty())) {
    return Refusal{"--serial", "serial settings apply only to a serial line, not to " + o.run.line};
  }
  o.run.mode = o.mode == "commands" ? settings::Mode::kCommands : settings::Mode::kRecords;
  if (o.run.mode == settings::Mode::kCommands && !o.run.capture.empty()) {
    // In the command dialogue the exchange may echo the sign-on text, which no file may keep.
    return Refusal{"--capture", "--capture keeps call lines only: in command mode the exchange's echo of the sign-on "
                                "text would be written to the file"};
  }
  const auto badMax = settings::ParseSize(o.badMax);
  if (!badMax) {
    return Refusal{"--bad-max", "--bad-max: \"" + o.badMax + "\" is not a size like 100M (digits, then K, M or G)"};
  }
  o.run.badMaxBytes = *badMax;
  o.run.site = o.site.value_or(settings::DefaultSite());
  if (auto problem = settings::CheckSite(o.run.site)) return Refusal{"--site", "--site: " + *problem};
  o.run.database = o.db;
  o.run.workdir = o.workdir;
  o.run.stopAfterIdleSeconds = o.stopAfterIdle;
  return std::nullopt;
}

// The one place a refusal outside a run reaches the operator (a run logs its own): standard error.
// The message may quote what was refused, typed or from the file: its control bytes are shown.
int Refuse(const app::Failure& failure) {
  std::cerr << "centrala: " << app::EscapedText(failure.message) << "\n";
  if (failure.pointToHelp) std::cerr << "Run with --help for more information.\n";
  return failure.exitCode;
}

int Finish(const app::Outcome& outcome) { return outcome ? Refuse(*outcome) : app::kExitOk; }

app::Failure UnknownSubcommand(const std::string& name) {
  return app::Failure::UsageWithHelp("unknown subcommand \"" + name +
                                     "\" (use run, request add, requests, calls, report, extension, tariff, "
                                     "setaside [requeue], status, metrics or check)");
}

// CLI11 would take a mistyped subcommand for a stray argument; name it instead.
app::Outcome CheckSubcommand(int argc, char** argv) {
  if (argc <= 1 || argv[1][0] == '-') return std::nullopt;
  const std::string first = argv[1];
  if (first == "run" || first == "request" || first == "requests" || first == "calls" || first == "status" ||
      first == "report" || first == "extension" || first == "tariff" || first == "setaside" || first == "metrics" ||
      first == "check") {
    return std::nullopt;
  }
  return UnknownSubcommand(first);
}

// Parses the command line alone, without the configuration file: does it hold a mistake? A missing
// required option does not count, since the file may well give it.
bool CommandLineAloneIsWrong(int argc, char** argv) {
  Options alone;
  CLI::App plain{"centrala", "centrala"};
  Build(plain, alone, false);
  try {
    plain.parse(argc, argv);
  } catch (const CLI::RequiredError&) {
    return false;
  } catch (const CLI::ParseError&) {
    return true;
  }
  return false;
}

// Whose mistake a parse error is: a missing or malformed configuration file, a value in the file
// (when the command line alone parses), or the command line.
// configFile: the one --config names, empty for none.
app::Failure ParseFailure(const CLI::ParseError& e, int argc, char** argv, const std::string& configFile) {
  if (dynamic_cast<const CLI::FileError*>(&e) != nullptr) return app::Failure::ConfigFileMissing(e.what());
  if (const auto* refused = dynamic_cast<const configfile::Refused*>(&e)) {
    return app::Failure::InConfigFileAt(configFile, refused->key(), refused->problem());
  }
  if (const auto* config = dynamic_cast<const CLI::ConfigError*>(&e)) {
    if (const std::string key = configfile::UnknownKey(*config); !key.empty()) {
      return app::Failure::InConfigFileAt(configFile, key, "unknown key");
    }
    return app::Failure::InConfigFile(e.what());
  }
  if (auto unset = DeliveryNotConfigured(e, argc, argv, configFile)) return *unset;
  // The installed configuration leaves the line for the site to set: a unit started before that is
  // a configuration to finish, which no restart mends.
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !configFile.empty() &&
      std::string_view(e.what()).starts_with("--line is required") && !OnCommandLine(argc, argv, "--line")) {
    return app::Failure::InConfigFileAt(configFile, "run.line",
                                        "not set: set it to the exchange's line (a serial device, tcp:HOST:PORT, "
                                        "rfc2217:HOST:PORT or file:PATH), then start the collector");
  }
  if (OnCommandLine(argc, argv, "--config") && dynamic_cast<const CLI::RequiredError*>(&e) == nullptr &&
      !CommandLineAloneIsWrong(argc, argv)) {
    return app::Failure::InConfigFile(e.what());
  }
  return app::Failure::UsageWithHelp(e.what());
}

// A refused value is the configuration file's (78, naming the file and the key: the section, a dot
// and the option without its dashes) when the option was not typed and a file was read; else the
// command line's (64).
app::Failure Blame(const Refusal& refusal, const std::string& section, const Sources& sources) {
  if (sources.configFile.empty() || OnCommandLine(sources.argc, sources.argv, refusal.option)) {
    return app::Failure::Usage(refusal.message);
  }
  const std::string named = refusal.option + ": ";
  const std::string problem =
      refusal.message.rfind(named, 0) == 0 ? refusal.message.substr(named.size()) : refusal.message;
  return app::Failure::InConfigFileAt(sources.configFile, section + "." + refusal.option.substr(2), problem);
}

// The section of the configuration file that the parsed subcommand reads: "calls", "request.add".
std::string Section(const CLI::App& app) {
  std::string section;
  for (const CLI::App* at = &app;;) {
    const auto parsed = at->get_subcommands();
    if (parsed.empty()) return section;
    at = parsed.front();
    section += (section.empty() ? "" : ".") + at->get_name();
  }
}

// One setting of the tariff of report or calls and where it came from: typed (section empty, or
// the default), [tariff], or the command's own section ([report], where configuration files
// written before [tariff] keep it).
struct TariffValue {
  std::string value;
  std::string section;
};

app::Result<TariffValue> PickTariffValue(const Commands& c, const CLI::App& command, const char* option,
                                         const std::string& commandValue, const std::string& tariffValue,
                                         const Sources& sources) {
  if (OnCommandLine(sources.argc, sources.argv, option)) return TariffValue{commandValue, ""};
  const bool inCommand = command.get_option(option)->count() > 0;
  const bool inTariff = c.tariff->get_option(option)->count() > 0;
  if (inCommand && inTariff) {
    return app::Failure::InConfigFileAt(sources.configFile, std::string("tariff.") + (option + 2),
                                        "given in [" + command.get_name() + "] too; keep it in [tariff] alone");
  }
  if (inTariff) return TariffValue{tariffValue, "tariff"};
  return TariffValue{commandValue, inCommand ? command.get_name() : ""};
}

// The tariff of report or calls: --price-per-pulse and --currency as typed, else from the
// configuration file.
app::Result<money::Tariff> ResolveTariff(const Commands& c, const CLI::App& command, const Options& o,
                                         const Sources& sources) {
  auto price = PickTariffValue(c, command, "--price-per-pulse", o.pricePerPulse, o.tariffPrice, sources);
  if (!price) return price.failure();
  auto currency = PickTariffValue(c, command, "--currency", o.currency, o.tariffCurrency, sources);
  if (!currency) return currency.failure();
  money::Tariff tariff;
  if (!price->value.empty()) {
    tariff.pricePerPulse = money::ParsePrice(price->value);
    if (!tariff.pricePerPulse) {
      return Blame({"--price-per-pulse", "--price-per-pulse: \"" + price->value +
                                             "\" is not an amount like 0.12 (digits, then \".\" and at most 4 "
                                             "decimal places)"},
                   price->section, sources);
    }
  }
  if (!money::IsCurrencyCode(currency->value)) {
    return Blame({"--currency", "--currency: \"" + currency->value + "\" is not three capital letters, as EUR"},
                 currency->section, sources);
  }
  tariff.currency = currency->value;
  return tariff;
}

// Every value parsed, under its key in the configuration file ("run.line"), through the check of
// configuration values. Only the file can hold a NUL byte (the command line is C strings), so the
// command line's values pass it unchanged.
app::Outcome CheckConfigValues(const CLI::App& app, const std::string& section) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& value : option->results()) {
      if (auto problem = settings::CheckConfigValue(section + option->get_single_name(), value)) {
        return app::Failure::InConfigFile(*problem);
      }
    }
  }
  for (const CLI::App* subcommand : app.get_subcommands()) {
    if (app::Outcome failed = CheckConfigValues(*subcommand, section + subcommand->get_name() + ".")) return failed;
  }
  return std::nullopt;
}

int Dispatch(const CLI::App& app, const Commands& c, Options& o, const Sources& sources) {
  const std::string section = Section(app);
  if (c.run->parsed()) {
    if (auto refusal = Complete(o)) return Refuse(Blame(*refusal, section, sources));
    if (auto refusal = CompleteWatch(o.watch, o.run)) {
      return Refuse(Blame({refusal->first, refusal->second}, section, sources));
    }
    return runner::RunCollector(o.run);
  }
  if (auto watched = DispatchWatch(c.watch, o.watch, o.workdir, o.db, o.site)) return *watched;
  if (o.site) {
    if (auto problem = settings::CheckSite(*o.site)) {
      return Refuse(Blame({"--site", "--site: " + *problem}, section, sources));
    }
  }
  // A refused filter names its option, so that one from the configuration file is blamed on it.
  std::string refusedOption;
  const auto refuseFilter = [&](const app::Failure& failure) {
    return Refuse(Blame({refusedOption, failure.message}, section, sources));
  };
  // Empty when none is named: a read then covers every site (extension list: the database's one
  // site, when it has one); a write goes to the one site whose calls the database holds
  // (store/site_choice.h). Only run defaults to the host name: the collector is what names a site.
  const std::string site = o.site.value_or("");
  if (o.newSite && site.empty()) {
    return Refuse(Blame({"--new-site", "--new-site needs --site: the name of the new site"}, section, sources));
  }
  const store::SiteAsked write{site, true, o.newSite};
  if (c.requestAdd->parsed()) {
    return Finish(reports::AddRequest(o.db, write, o.code, o.directoryNumber, o.category, o.create, std::cout));
  }
  if (c.requests->parsed()) return Finish(reports::PrintRequests(o.db, site, o.failed, std::cout));
  reports::PeriodText period{o.from, o.to, o.month, o.lastMonth};
  if (c.calls->parsed()) {
    auto filter = reports::MakeCallFilter(site, period, o.extension, o.number, o.limit, &refusedOption);
    if (!filter) return refuseFilter(filter.failure());
    auto tariff = ResolveTariff(c, *c.calls, o, sources);
    if (!tariff) return Refuse(tariff.failure());
    const auto format = o.json ? reports::Format::kJson : o.csv ? reports::Format::kCsv : reports::Format::kTable;
    if (o.follow) return Finish(reports::FollowCalls(o.db, *filter, format, std::cout, *tariff));
    return Finish(reports::PrintCalls(o.db, *filter, format, std::cout, *tariff));
  }
  if (c.extensionSet->parsed() || c.extensionList->parsed() || c.extensionRemove->parsed()) {
    if (c.extensionSet->parsed()) {
      return Finish(reports::SetExtensionName(o.db, write, o.extensionArg, o.name, o.department, std::cout));
    }
    if (c.extensionRemove->parsed())
      return Finish(reports::RemoveExtensionName(o.db, write, o.extensionArg, std::cout));
    return Finish(reports::PrintExtensionNames(o.db, site, std::cout));
  }
  if (c.tariffAdd->parsed()) {
    return Finish(reports::AddTariff(o.db, write, o.tariffFrom, o.tariffAddPrice, o.tariffAddCurrency, std::cout));
  }
  if (c.tariffList->parsed()) return Finish(reports::PrintTariffs(o.db, site, std::cout));
  if (c.report->parsed()) {
    reports::Delivery delivery;
    if (auto refusal = CompleteDelivery(*c.report, o.delivery, o.month, o.lastMonth, delivery)) {
      return Refuse(Blame({refusal->first, refusal->second}, section, sources));
    }
    if (!delivery.outputDir.empty() && period.lastMonth) {
      // Taken once: the filter's month and the files' names are the same month at midnight too.
      period.month = reports::MonthText(reports::MonthBefore(reports::ThisMonth()));
      period.lastMonth = false;
    }
    auto filter = reports::MakeCallFilter(site, period, o.extension, o.number, std::nullopt, &refusedOption);
    if (!filter) return refuseFilter(filter.failure());
    auto tariff = ResolveTariff(c, *c.report, o, sources);
    if (!tariff) return Refuse(tariff.failure());
    // Typed, the price is a what-if for every call; from the file, the price of the calls that no
    // stored tariff is in force for.
    tariff->overridesStored = OnCommandLine(sources.argc, sources.argv, "--price-per-pulse");
    // Without a price given, the stored tariffs may still price the calls: --sort cost is refused
    // then only when the report turns out to have no cost (reports::PrintReport), blamed on --sort.
    auto layout = reports::MakeReportLayout(o.sort, o.top, o.noTotal, true, &refusedOption);
    if (!layout) return refuseFilter(layout.failure());
    const auto format = o.json ? reports::Format::kJson : o.csv ? reports::Format::kCsv : reports::Format::kTable;
    if (o.by == "setaside") {
      // A list of calls, not groups: no page, workbook, layout or delivery of its own.
      for (const auto& [given, option] : {std::pair{!o.html.empty(), "--html"}, std::pair{!o.xlsx.empty(), "--xlsx"},
                                          std::pair{!delivery.outputDir.empty(), "--output-dir"}}) {
        if (given) return Refuse(app::Failure::UsageWithHelp(std::string(option) + ": not with --by setaside"));
      }
      return Finish(reports::PrintSetAside(o.db, *filter, *tariff, format, std::cout));
    }
    const store::GroupBy by = o.by == "day"          ? store::GroupBy::kDay
                              : o.by == "month"      ? store::GroupBy::kMonth
                              : o.by == "number"     ? store::GroupBy::kNumber
                              : o.by == "site"       ? store::GroupBy::kSite
                              : o.by == "department" ? store::GroupBy::kDepartment
                                                     : store::GroupBy::kExtension;
    const app::Outcome reported =
        delivery.outputDir.empty()
            ? reports::PrintReport(o.db, *filter, by, *tariff, format, std::cout, o.html, o.xlsx, *layout)
            : reports::DeliverReport(o.db, *filter, by, *tariff, *layout, *reports::ParseMonth(period.month), delivery,
                                     std::cout);
    if (reported && reported->message == reports::kSortCostNeedsAPrice) {
      refusedOption = "--sort";
      return refuseFilter(*reported);
    }
    return Finish(reported);
  }
  if (c.setasideRequeue->parsed()) {
    // Taken before the requeue enters the work directory, which moves the current directory.
    const std::filesystem::path db =
        o.db.empty() ? std::filesystem::path(o.workdir) / "centrala.db" : std::filesystem::path(o.db);
    const std::string target =
        store::Database::IsServer(db.string()) ? db.string() : std::filesystem::absolute(db).string();
    if (app::Outcome failed = workdir::Requeue(o.workdir, std::cout)) return Refuse(*failed);
    workdir::ForgetGivenUp(target, write, std::cerr);
    return app::kExitOk;
  }
  if (c.setaside->parsed()) return Finish(setaside::Print(o.workdir, std::cout));
  if (c.status->parsed()) {
    const std::string db = o.db.empty() ? (std::filesystem::path(o.workdir) / "centrala.db").string() : o.db;
    return Finish(workdir::PrintStatus(db, site, o.workdir, std::cout));
  }
  return app::kExitUsage;  // not reached: CLI11 requires a subcommand
}

}  // namespace

int Main(int argc, char** argv) {
  if (app::Outcome failed = CheckSubcommand(argc, argv)) return Refuse(*failed);
  Options o;
  CLI::App app{kDescription, "centrala"};
  const Commands c = Build(app, o, true);
  // The configuration file is read here, never by CLI11 (see config_file.h).
  const std::vector<std::string> configFiles = configfile::Named(argc, argv);
  if (configFiles.size() > 1) return Refuse(app::Failure::UsageWithHelp("--config: give one configuration file"));
  if (!configFiles.empty()) {
    auto text = configfile::Read(configFiles.front());
    if (!text) return Refuse(text.failure());
    app.config_formatter(std::make_shared<configfile::Checked>(std::move(*text)));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --help-all, --version
  } catch (const CLI::ParseError& e) {
    if (NamesCheck(argc, argv)) return RefuseCheck(ParseFailure(e, argc, argv, "").message);
    return Refuse(ParseFailure(e, argc, argv, configFiles.empty() ? std::string() : configFiles.front()));
  }
  if (app::Outcome failed = CheckConfigValues(app, "")) return Refuse(*failed);
  if (app::Outcome failed = CheckConfigValues(*c.tariff, "tariff.")) return Refuse(*failed);
  const CLI::Option* config = app.get_config_ptr();
  const Sources sources{argc, argv, config != nullptr && config->count() > 0 ? config->as<std::string>() : ""};
  try {
    return Dispatch(app, c, o, sources);
  } catch (const std::exception& e) {
    return Refuse(app::Failure::Io(e.what()));
  }
}

void WithDefinition(const std::function<void(CLI::App&)>& use) {
  Options o;
  CLI::App app{kDescription, "centrala"};
  Build(app, o, true);
  use(app);
}

}  // namespace cli
