// The command line of centrala: subcommands run, request add, requests, calls and status, each
// with --help, settings also from --config FILE (CLI11's TOML or INI; the run options in a [run]
// section). Mistakes on the command line exit 64, in the configuration file 78, a missing
// configuration file 66.
#ifndef CENTRALA_APP_CLI_H
#define CENTRALA_APP_CLI_H

namespace cli {

int Main(int argc, char** argv);

}  // namespace cli

#endif
