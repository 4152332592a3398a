#include "pages.h"

#include <sysexits.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/exit_codes.h"
#include "example_config.h"
#include "roff.h"

namespace docs {
namespace {

using roff::Bold;
using roff::Escape;
using roff::Italic;
using roff::Page;

// "\fB\-h\fR, \fB\-\-help\fR" or "\fB\-\-wait\-ms\fR \fIMS\fR"; a positional by its value's name.
std::string Tag(const OptionDoc& option) {
  if (option.positional) return Italic(option.value.empty() ? option.Long() : option.value);
  std::string tag;
  for (const std::string& name : option.names) tag += (tag.empty() ? "" : ", ") + Bold(name);
  if (!option.value.empty()) tag += " " + Italic(option.value);
  return tag;
}

// The options of a command; a subcommand's --help is said once, in COMMANDS.
void OptionList(Page& page, const CommandDoc& command) {
  for (const OptionDoc& option : command.options) {
    if (!command.path.empty() && option.Long() == "--help") continue;
    const std::string facts = option.Facts(true);
    page.Tagged(Tag(option), Sentence(option.description),
                facts.empty() ? std::vector<std::string>{} : std::vector<std::string>{Escape(facts)});
  }
}

// A command as it is typed: its name, its required options, "[options]", its positionals.
std::string Usage(const CommandDoc& command, const std::string& program) {
  std::string usage = Bold(command.FullName(program));
  std::string positionals;
  for (const OptionDoc& option : command.options) {
    if (option.positional) {
      positionals += " " + Italic(option.value);
    } else if (option.required) {
      usage += " " + Bold(option.Long()) + " " + Italic(option.value);
    }
  }
  return usage + " [" + Italic("options") + "]" + positionals;
}

// Every command that does something, as typed, one a line.
std::vector<std::string> Synopsis(const CommandDoc& top, const std::string& program) {
  std::vector<std::string> lines;
  for (const CommandDoc* command : top.All()) {
    if (command->subcommands.empty() && command != &top) {
      if (!lines.empty()) lines.push_back(".br");
      lines.push_back(Usage(*command, program));
    }
  }
  return lines;
}

// An option of the definition as the prose names it: in bold, and only if the definition has it.
std::string Named(const CommandDoc& top, const std::vector<std::string>& path, const std::string& longName) {
  return Bold(Expect(top, path, longName).Long());
}

struct ExitCode {
  int code;
  const char* when;
};

void ExitStatus(Page& page, const std::string& intro, const std::vector<ExitCode>& codes) {
  page.Section("EXIT STATUS");
  page.Paragraph(intro);
  for (const ExitCode& code : codes) page.Tagged(Bold(std::to_string(code.code)), code.when);
}

// Paragraphs of the commands' own sections beyond their descriptions, by path.
std::map<std::vector<std::string>, std::vector<std::string>> CommandNotes(const CommandDoc& centrala) {
  const std::vector<std::string> run = {"run"};
  return {
      {run,
       {"The line is a serial device such as " + Italic("/dev/ttyUSB0") +
            " (raw, locked with flock(2), its settings read back and checked), " + Bold("tcp:") + Italic("HOST") +
            Bold(":") + Italic("PORT") + " for a serial-to-Ethernet converter, or " + Bold("file:") + Italic("PATH") +
            " to replay a capture. A serial or TCP line that is lost is opened again, for ever, waiting from "
            "200 ms up to 30 s between attempts; the first TCP connection must succeed.",
        "In call-record mode every byte read is written to the journal in the work directory before the "
        "module sees it, and each stored call is known by where it came from, so a run killed at any "
        "moment loses no call and stores none twice: the next run replays what was not finished. In "
        "command mode nothing is journaled and " +
            Named(centrala, run, "--capture") + " is refused, since the exchange may echo the sign-on text.",
        "SIGINT or SIGTERM stops the run once the bytes already read are worked off (in call-record mode for "
        "at most 10 s; the rest waits in the journal); a second signal ends it at once. " +
            Named(centrala, run, "--stop-after-idle") +
            " ends it when the line has been quiet that long and the retry list is empty.",
        "The log goes to standard error, each line with its date and time. When standard error is journald's "
        "stream, each line starts with its priority instead (<3> error, <4> warning, <6> information) and "
        "journald adds the time. " +
            Named(centrala, run, "--log-file") + " appends a copy of every line, always with its date and time."}},
      {{"calls"},
       {"Calls are listed in the order they started. " + Named(centrala, {"calls"}, "--from") + " and " +
        Named(centrala, {"calls"}, "--to") +
        " take a date, YYYY\\-MM\\-DD, or a time, YYYY\\-MM\\-DDTHH:MM[:SS], both ends included; a date alone "
        "as the end means to its last second. " +
        Named(centrala, {"calls"}, "--month") + " and " + Named(centrala, {"calls"}, "--last-month") +
        " take a whole month instead, the last one by the local date today. " + Named(centrala, {"calls"}, "--json") +
        " writes JSON Lines, one object per call. With a price, each "
        "call shows its cost, rounded to cents on its own."}},
      {{"report"},
       {"Money is counted in whole ten-thousandths, never in binary floating point: the price times a group's "
        "pulses, rounded half up to cents once per group, and the total is the sum of the groups. The last "
        "row is the total (TOTAL in the key's column), unless " +
        Named(centrala, {"report"}, "--no-total") +
        " leaves it out. Groups come in the natural order of their keys: digits as numbers (104, 105, "
        "1005), days and months in time order. " +
        Named(centrala, {"report"}, "--sort") + " puts the largest first, ties in that order; " +
        Named(centrala, {"report"}, "--top") +
        " keeps the first N groups and adds the rest up in one row, OTHER (M groups), which JSON marks "
        "\"other\": true. The same order and rows show in every format. Each call is priced at its site's "
        "tariff in force at its start (" +
        Bold("centrala tariff add") +
        "); the parts of a group at different prices are added before the one rounding. The price and currency for "
        "the calls that no stored tariff is in force for may come from the " +
        Bold("[tariff]") + " section of the configuration file, see " + Bold("centrala.conf") +
        "(5); a typed price prices every call. A report whose calls would cost in two currencies is refused."}},
      {{"status"},
       {"What is stored per site, the requests by state, the record files and the journal, and a problem "
        "found with the work directory, such as a disk too full for the retry list."}},
  };
}

}  // namespace

std::string HostPage(const CommandDoc& centrala, const Build& build) {
  Page page("centrala", "1", build.date, "centrala " + build.version, "User Commands");
  page.Section("NAME");
  page.Paragraph("centrala - collect call records from a telephone exchange and carry out its commands");
  page.Section("SYNOPSIS");
  std::vector<std::string> synopsis = Synopsis(centrala, "centrala");
  synopsis.push_back(".br");
  synopsis.push_back(Bold("centrala") + " " + Named(centrala, {}, "--config") + " " +
                     Italic(Expect(centrala, {}, "--config").value) + " " + Italic("command") + " [" +
                     Italic("options") + "]");
  synopsis.push_back(".br");
  synopsis.push_back(Bold("centrala") + " " + Named(centrala, {}, "--help") + " | " + Named(centrala, {}, "--version"));
  page.RoffParagraph(synopsis);

  page.Section("DESCRIPTION");
  page.RoffParagraph(
      {Bold("centrala") + " is the reference host of the driver module " + Bold("libcentrala.so") +
       " for a telephone exchange. " + Bold("centrala run") +
       " loads the module and runs it against the line to the exchange, a serial port, a serial-to-Ethernet "
       "converter reached over TCP, or a capture file to replay, and stores what it hands over in an SQLite "
       "database, or on a PostgreSQL server that many sites share."});
  page.Paragraph(
      "In call-record mode, the default, the exchange prints a line for every finished call; the module reads it, "
      "logs a message about the call and hands the call over to be stored. A call that cannot be stored waits "
      "in the module's retry list, PACKET.LST, and is offered again while the line is quiet; after three more "
      "refusals it goes to PACKET.ERR. A charged call whose date is impossible goes to PACKET.BAD. No call is "
      "lost without a word.");
  page.RoffParagraph(
      {"In command mode the module signs on to the exchange's command dialogue and carries out "
       "the requests queued with " +
       Bold("centrala request add") +
       ": each changes the category (class of service) of an extension. The sign-on setting is "
       "a file of one line, five capital letters and \";\", that others may neither read nor "
       "write."});
  page.RoffParagraph({"The other commands read the database: " + Bold("calls") + " lists the stored calls, " +
                      Bold("report") + " adds them up with their cost, " + Bold("requests") + " lists the requests, " +
                      Bold("status") + " shows what is stored, " + Bold("setaside") +
                      " lists the calls set aside, and " + Bold("extension") +
                      " gives extensions names. They never create a database, except " + Bold("request add") +
                      " with " + Named(centrala, {"request", "add"}, "--create") + "."});
  page.RoffParagraph({"Every option can also come from the file given with " + Named(centrala, {}, "--config") +
                      ", in a section named after the subcommand; an option on the command line wins. See " +
                      Bold("centrala.conf") + "(5)."});

  page.Section("OPTIONS");
  OptionList(page, centrala);

  page.Section("COMMANDS");
  page.RoffParagraph(
      {"Each command also takes " + Tag(Expect(centrala, {"run"}, "--help")) + ", which shows its options and ends."});
  const auto notes = CommandNotes(centrala);
  for (const CommandDoc* command : centrala.All()) {
    if (command == &centrala) continue;
    page.Subsection(command->FullName("centrala"));
    page.Paragraph(Sentence(command->description));
    if (!command->subcommands.empty()) {
      std::vector<std::string> names;
      for (const CommandDoc& subcommand : command->subcommands) names.push_back(Bold(subcommand.name));
      std::string list;
      for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
      }
      page.RoffParagraph({"Followed by " + list + "."});
      continue;
    }
    page.RoffParagraph({Usage(*command, "centrala")});
    if (const auto found = notes.find(command->path); found != notes.end()) {
      for (const std::string& note : found->second) page.RoffParagraph({note});
    }
    OptionList(page, *command);
  }

  ExitStatus(page,
             "The codes of <sysexits.h>, so that a script or systemd can tell a mistake that no retry mends from "
             "a line or a server that is not there yet:",
             {
                 {app::kExitOk, "Done, or stopped by SIGINT or SIGTERM."},
                 {app::kExitUsage,
                  "The command line is wrong, a database URI that is malformed or holds a "
                  "password included."},
                 {app::kExitData,
                  "A file of centrala's is not what it should be: a database of a newer "
                  "schema, a journal that is not its own."},
                 {app::kExitNoInput,
                  "A file to read is missing: the configuration file, the capture to "
                  "replay, the sign-on file, the database of a report."},
                 {app::kExitUnavailable,
                  "The module, the line, the port or the database server cannot be "
                  "had."},
                 {app::kExitCantCreate, "A file to write cannot be created, as the page of report --html."},
                 {app::kExitIo, "The database or the work directory failed."},
                 {app::kExitTempFail,
                  "Another centrala holds the work directory; the message names its "
                  "process."},
                 {app::kExitNoPerm, "The database server refused the credentials."},
                 {app::kExitConfig,
                  "The configuration is wrong: the configuration file, a serial setting "
                  "the port does not keep, command mode without a sign-on setting."},
             });

  page.Section("ENVIRONMENT");
  page.Tagged(Bold("CREDENTIALS_DIRECTORY"),
              "Set by systemd for LoadCredential=. The credential signon in it is the sign-on setting when "
              "--signon-file is not given; the credential dbpassword is the password for a PostgreSQL server, "
              "which the URI never holds.");
  page.Tagged(Bold("PGPASSFILE"),
              "The password file libpq reads for a PostgreSQL server, ~/.pgpass when unset; libpq's other PG "
              "variables apply as well. The credential dbpassword wins over it.");
  page.Tagged(Bold("JOURNAL_STREAM"),
              "Set by systemd when standard error goes to journald: when it names the device and inode of "
              "standard error, log lines carry journald's priority prefixes and no date and time of their own.");
  page.Tagged(Bold("NOTIFY_SOCKET"),
              "Where centrala run tells systemd it is ready (READY=1) and what it is doing, for Type=notify.");
  page.Tagged(Bold("CENTRALA_SIGNON_FILE"),
              "The sign-on setting's file when neither --signon-file nor the credential signon gives one. "
              "centrala hands the module the file it uses in this variable; it never reads the setting itself.");
  page.Tagged(Bold("CENTRALA_BAD_MAX"),
              "Set by centrala run for the module from --bad-max: the most bytes PACKET.BAD may hold. Past it a "
              "call with an impossible date is kept in the log alone. A module run by a host that does not set it "
              "leaves PACKET.BAD unbounded.");

  page.Section("FILES");
  page.Tagged(Italic(build.sysconfdir + "/centrala/centrala.conf"),
              "The configuration of the installed service; as installed every key is commented out.");
  page.Tagged(Italic(build.libdir + "/centrala/libcentrala.so"), "The module, unless --module names another.");
  page.Tagged(Italic("WORKDIR/centrala.db"), "The database when --db is not given.");
  page.Tagged(Italic("WORKDIR/PACKET.LST") + ", " + Italic("PACKET.ERR") + ", " + Italic("PACKET.BAD"),
              "The module's record files: calls waiting to be stored, calls refused too often, calls with an "
              "impossible date. centrala setaside lists the last two.");
  page.Tagged(Italic("WORKDIR/journal/"), "Every byte read from the line, until the module has finished with it.");
  page.Tagged(Italic("WORKDIR/centrala.lock"),
              "Held by the centrala run that uses the directory; holds its "
              "process id.");

  page.Section("SEE ALSO");
  page.RoffParagraph({Bold("centrala-sim") + "(1), " + Bold("centrala.conf") + "(5), " + Bold("systemd.exec") +
                      "(5), " + Bold("journalctl") + "(1), " + Bold("sqlite3") + "(1), " + Bold("psql") + "(1)"});
  return page.Text();
}

std::string SimulatorPage(const CommandDoc& simulator, const Build& build) {
  Page page("centrala-sim", "1", build.date, "centrala " + build.version, "User Commands");
  page.Section("NAME");
  page.Paragraph("centrala-sim - a telephone exchange for demonstrations and tests");
  page.Section("SYNOPSIS");
  const OptionDoc& listen = Expect(simulator, {}, "--listen");
  page.RoffParagraph(
      {Bold("centrala-sim") + " " + Bold(listen.Long()) + " " + Italic(listen.value) + " | " +
           Named(simulator, {}, "--pty") + " [" + Italic("options") + "]",
       ".br", Bold("centrala-sim") + " " + Named(simulator, {}, "--help") + " | " + Named(simulator, {}, "--version")});
  page.Section("DESCRIPTION");
  page.RoffParagraph(
      {Bold("centrala-sim") +
       " plays a telephone exchange on a loopback TCP port or a pseudo-terminal. It sends "
       "call lines from a file (" +
       Named(simulator, {}, "--calls") + ") or generated from a seed (" + Named(simulator, {}, "--generate") +
       "), writes what it sent to a truth file (" + Named(simulator, {}, "--truth") +
       "), and speaks the exchange's side of the command dialogue, accepting "
       "the sign-on text of " +
       Named(simulator, {}, "--signon-file") + ". With " + Named(simulator, {}, "--fault") +
       " it misbehaves in one way, so that every error path of a host can be "
       "shown. With neither --calls nor --generate it prints no call lines and only answers the dialogue."});
  page.Paragraph(
      "It prints exactly one line on standard output, as soon as it is ready: \"listening tcp:127.0.0.1:PORT\" "
      "with the port bound, or \"pty /dev/pts/N\". Everything else goes to standard error, one line per event. "
      "The sign-on text never appears anywhere. SIGINT or SIGTERM ends it.");
  page.Section("OPTIONS");
  OptionList(page, simulator);
  ExitStatus(page, "The codes of <sysexits.h>:",
             {
                 {EX_OK, "--help or --version; the host disconnected after the last line; SIGINT or SIGTERM."},
                 {EX_USAGE, "The command line is wrong."},
                 {EX_NOINPUT, "The file of --calls is missing or cannot be read."},
                 {EX_UNAVAILABLE, "It cannot listen (the port is in use) or open a pseudo-terminal."},
                 {EX_SOFTWARE, "An internal error."},
                 {EX_OSERR, "The signal handlers cannot be installed."},
                 {EX_IOERR, "The truth file or standard output cannot be written, or the listener fails."},
                 {EX_CONFIG,
                  "The file of --signon-file is missing, cannot be read, or is not five capital "
                  "letters and \";\"."},
             });
  page.Section("SEE ALSO");
  page.RoffParagraph({Bold("centrala") + "(1)"});
  return page.Text();
}

std::string ConfigurationPage(const CommandDoc& centrala, const Build& build) {
  const std::string file = build.sysconfdir + "/centrala/centrala.conf";
  Page page("centrala.conf", "5", build.date, "centrala " + build.version, "File Formats");
  page.Section("NAME");
  page.Paragraph("centrala.conf - settings of centrala");
  page.Section("SYNOPSIS");
  page.RoffParagraph({Italic(file), ".br",
                      Bold("centrala") + " " + Named(centrala, {}, "--config") + " " + Italic("FILE") + " " +
                          Italic("command") + " [" + Italic("options") + "]"});
  page.Section("DESCRIPTION");
  page.RoffParagraph(
      {"The file that " + Named(centrala, {}, "--config") + " names holds settings of " + Bold("centrala") +
       "(1) in TOML (INI is read too). Each section is named after a subcommand, " + Bold("[run]") + " or " +
       Bold("[report]") +
       ", and takes that subcommand's long options as keys, without their \"\\-\\-\"; the tariff of "
       "centrala report goes in " + Bold("[tariff]") + ". A text "
       "is written in double quotes, a number as it is, a flag as true or false; a line that starts with # is "
       "a comment. An option given on the command line wins over the file."});
  page.Paragraph(
      "A key that is no option of its section, a value of the wrong kind or out of its range, or a value "
      "holding a NUL byte stops centrala with exit status 78, the message naming the configuration file; a "
      "file that does not exist, with 66. The other subcommands read a section of their own name in the same "
      "way, [calls], [status] or [request.add] for centrala request add.");
  // Every option of the subcommand at path as a key, or only those named in only.
  const auto keys = [&](const std::vector<std::string>& path, const std::vector<std::string>& only) {
    const CommandDoc* command = centrala.Subcommand(path);
    for (const OptionDoc& option : command->options) {
      if (option.Long() == "--help" || option.positional) continue;
      if (!only.empty() && std::find(only.begin(), only.end(), option.Long()) == only.end()) continue;
      const std::string facts = option.Facts(true, true);
      page.Tagged(Bold(option.Key()) + (option.IsFlag() ? " = " + Bold("true") : " = " + Italic(option.value)),
                  Sentence(option.description),
                  facts.empty() ? std::vector<std::string>{} : std::vector<std::string>{Escape(facts)});
    }
  };
  page.Section("SECTIONS");
  page.Subsection("[run]");
  page.Paragraph("The options of centrala run.");
  keys({"run"}, {});
  page.Subsection("[report]");
  page.Paragraph("The options of centrala report.");
  keys({"report"}, {});
  page.Subsection("[tariff]");
  page.Paragraph(
      "What a pulse costs where the database holds no tariff in force (centrala tariff add): a site keeps "
      "its price here, so that every report, and the calls listed, cost their calls alike. A "
      "file of an older release may hold these two keys in [report], which is read too; the same key in "
      "both sections is refused.");
  keys({"report"}, kTariffKeys);

  page.Section("EXAMPLE");
  std::vector<std::string> example = {"[run]"};
  for (const ExampleKey& key : ExampleKeys(centrala, {"run"}, build)) {
    const std::string name = key.option->Long();
    if (name == "--line" || name == "--serial" || name == "--site")
      example.push_back(key.option->Key() + " = " + key.value);
  }
  example.push_back("");
  example.push_back("[tariff]");
  for (const ExampleKey& key : ExampleKeys(centrala, {"report"}, build)) {
    for (const std::string& tariff : kTariffKeys) {
      if (key.option->Long() == tariff) example.push_back(key.option->Key() + " = " + key.value);
    }
  }
  page.Example(example);

  page.Section("FILES");
  page.Tagged(Italic(file),
              "The installed service's configuration. As installed, every key is commented out, "
              "showing its default and what it does.");
  page.Section("SEE ALSO");
  page.RoffParagraph({Bold("centrala") + "(1), " + Bold("centrala-sim") + "(1)"});
  return page.Text();
}

}  // namespace docs
