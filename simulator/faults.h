// The ways the exchange can be told to misbehave, so that every error path of a host can be shown.
#ifndef CENTRALA_SIMULATOR_FAULTS_H
#define CENTRALA_SIMULATOR_FAULTS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Fault {
  kNone,
  kSilence,         // prints nothing, answers nothing
  kGarbage,         // random bytes between call lines, and instead of every answer
  kNoEcho,          // the dialogue works, but no byte is echoed
  kNoPrompt,        // echoes, but never gives the prompt
  kRefuseSignOn,    // gives no prompt after any sign-on text, the right one included
  kNeverExecute,    // signs on, echoes the command, never confirms it
  kDropConnection,  // closes each TCP connection after it has carried a number of lines
};

// The names of the command line: silence, garbage, no-echo, no-prompt, refuse-signon, never-execute,
// drop-connection. Empty for any other name.
std::optional<Fault> FaultNamed(std::string_view name);
std::string_view FaultName(Fault fault);
// Those names, in the order above.
std::vector<std::string> FaultNames();

}  // namespace sim

#endif
