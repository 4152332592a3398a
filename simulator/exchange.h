// The exchange at work: it prints its call lines at the chosen rate to whichever host is connected,
// answers the command dialogue, and writes each line to the truth file once the line has gone out
// whole. A host that disconnects before the last line gets the lines not yet sent when it comes back;
// a line cut off by a disconnect counts as not sent and goes out again, whole. After the last line the
// exchange stays silent, answering the dialogue only, until the host disconnects.
//
// Call lines and the dialogue share the line, so no call line goes out while a command is under way or
// soon after the host's last byte: a host probing the line must see it go quiet.
#ifndef CENTRALA_SIMULATOR_EXCHANGE_H
#define CENTRALA_SIMULATOR_EXCHANGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "faults.h"
#include "transport.h"
#include "truth.h"

namespace sim {

// With the drop-connection fault, every connection is closed after this many lines.
inline constexpr int kLinesPerDroppedConnection = 20;

struct ExchangeSetup {
  std::vector<std::string> lines;         // without their CR LF
  double rate = 50.0;                     // lines per second; 0: as fast as the line takes them
  Fault fault = Fault::kNone;
  std::optional<std::string> signOnText;  // none: every sign-on is refused
  std::uint64_t seed = 1;                 // for the garbage fault
  Milliseconds signOnTimeout = kDefaultSignOnTimeout;  // a sign-on prompt's wait for its line
  TruthFile* truth = nullptr;             // written for every line sent
};

// Runs until stopFd is readable, or the host disconnects once every line has been sent. Returns 0, or
// a sysexits code after a failure, which has been reported on stderr.
int RunExchange(Endpoint& endpoint, const ExchangeSetup& setup, int stopFd);

}  // namespace sim

#endif
