// The command line of centrala: subcommands run, request add, requests, calls, report, extension,
// status and setaside, each with --help, settings also from --config FILE (CLI11's TOML or INI; the
// options of a subcommand in a section of its name, [run], [report]). Mistakes on the command line
// exit 64, in the configuration file 78, a missing configuration file 66.
#ifndef CENTRALA_APP_CLI_CLI_H
#define CENTRALA_APP_CLI_CLI_H

#include <functional>

namespace CLI {
class App;
}

namespace cli {

int Main(int argc, char** argv);

// The command line Main parses, handed to use as CLI11 defines it: the manual pages, the shell
// completion and the example configuration file are written from it, so they say what --help says.
void WithDefinition(const std::function<void(CLI::App&)>& use);

}  // namespace cli

#endif
