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

namespace commands {

inline constexpr const char* kSignOnFileVariable = "CENTRALA_SIGNON_FILE";
inline constexpr const char* kDefaultSignOnFile = "/etc/centrala/signon";
inline constexpr std::size_t kSignOnTextLength = 6;

// The six bytes of the sign-on text; cleared when it goes out of scope.
struct SignOnText {
  SignOnText() = default;
  SignOnText(const SignOnText&) = delete;
  SignOnText& operator=(const SignOnText&) = delete;
  ~SignOnText();

  unsigned char bytes[kSignOnTextLength] = {};  // five letters A-Z and ";", no terminator
};

enum class SignOnSetting {
  kRead,        // text holds the sign-on text
  kUnreadable,      // the file is missing or cannot be read, or is a directory
  kNotRegularFile,  // a FIFO, a device or a socket
  kOpenToOthers,    // other users may read or write it (mode o+r or o+w)
  kMalformed,       // the file holds something other than the sign-on text and a line end
};

// The setting's file: the variable's value when it is set and not empty, else the default.
std::string SignOnFilePath();

// Reads the sign-on text from path into text; on any other outcome text stays cleared.
SignOnSetting ReadSignOnSetting(const char* path, SignOnText& text);

// Reads the setting (any outcome but kRead: logged with the file's name, kNotDone, nothing
// sent), then: ProbeLine; ";" and CR echoed; AwaitPrompt; the sign-on text in one raw write; CR
// echoed; AwaitPrompt; the sign-on text again; CR echoed; AwaitPrompt. The first step that does not
// give kDone ends it with that step's result; the steps log their own failures. The exchange's
// answer to the raw sign-on text is consumed by the reads that follow it.
host::Result SignOn(const HostContext& context);

}  // namespace commands

#endif
