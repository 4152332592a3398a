// The simulator's command line:
//
//   centrala-sim --listen tcp:127.0.0.1:PORT | --pty [--calls FILE | --generate N --seed S]
//                [--rate PER_SECOND] [--signon-file FILE] [--signon-timeout-ms MS] [--truth FILE]
//                [--fault NAME] | --help | --version
#ifndef CENTRALA_SIMULATOR_OPTIONS_H
#define CENTRALA_SIMULATOR_OPTIONS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "faults.h"

namespace CLI {
class App;
}

namespace sim {

inline constexpr double kDefaultRate = 50.0;
inline constexpr double kSlowestRate = 0.01;         // one line every 100 seconds
inline constexpr int kMostGeneratedLines = 1000000;  // all are made before the first goes out
inline constexpr int kLongestSignOnTimeoutMs = 3600000;  // an hour

struct Options {
  bool pty = false;                       // a pseudo-terminal instead of a TCP listener
  std::string address = "127.0.0.1";      // IPv4 loopback address to listen on
  int port = 0;                           // 0: any free port
  std::optional<std::string> callsFile;   // lines to send, one a line
  int generate = 0;                       // lines to generate from the seed
  std::uint64_t seed = 1;                 // for generated lines and the garbage fault
  double rate = kDefaultRate;             // lines per second; 0: as fast as the line takes them
  std::optional<std::string> signOnFile;  // the sign-on text accepted; none: every sign-on refused
  int signOnTimeoutMs = static_cast<int>(kDefaultSignOnTimeout.count());  // a sign-on prompt's wait
  std::optional<std::string> truthFile;   // CSV of every line sent
  Fault fault = Fault::kNone;
};

struct CommandLine {
  std::optional<Options> options;  // empty when the program is to end at once
  int exitCode = 0;                // then: 0 after --help, else a sysexits code
  std::string output;              // then: what to print, on stdout for 0 and stderr otherwise
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);  // without the program name

// The command line ParseCommandLine reads, handed to use as CLI11 defines it: the manual page and
// the shell completion are written from it, so they say what --help says.
void WithDefinition(const std::function<void(CLI::App&)>& use);

}  // namespace sim

#endif
