// The sign-on that opens the exchange's command dialogue, run in full before every command: the
// module keeps no signed-on state, so each attempt starts again from the probe.
//
// The sign-on text is a secret of the installation: five capital letters A-Z and ";", kept in a
// file of its own (CENTRALA_SIGNON_FILE names it, else /etc/centrala/signon), an optional line end
// after the six characters and nothing else. It is read afresh for each sign-on, goes to the line
// and nowhere else, and is wiped from memory once written. The file must be a regular file (a
// symbolic link to one will do) that other users can neither read nor write: a FIFO or a device
// is never opened, so nothing outside can hold command mode up or feed it the text.
#ifndef CENTRALA_COMMANDS_SIGN_ON_H
#define CENTRALA_COMMANDS_SIGN_ON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_context.h"
#include "host/results.h"
#include "platform/sign_on_setting.h"

namespace commands {

inline constexpr const char* kSignOnFileVariable = "CENTRALA_SIGNON_FILE";
inline constexpr const char* kDefaultSignOnFile = "/etc/centrala/signon";
// The setting is read by the platform library's reader, which the host's check at start-up
// shares (platform/sign_on_setting.h).
using platform::kSignOnTextLength;
using platform::ReadSignOnSetting;
using platform::SignOnSetting;
using platform::SignOnText;

// The setting's file: the variable's value when it is set and not empty, else the default.
std::string SignOnFilePath();

// Reads the setting (any outcome but kRead: logged with the file's name, kNotDone, nothing
// sent), then: ProbeLine; ";" and CR echoed; AwaitPrompt; the sign-on text in one raw write; CR
// echoed; AwaitPrompt; the sign-on text again; CR echoed; AwaitPrompt. The first step that does not
// give kDone ends it with that step's result; the steps log their own failures. The exchange's
// answer to the raw sign-on text is consumed by the reads that follow it.
host::Result SignOn(const HostContext& context);

}  // namespace commands

#endif
