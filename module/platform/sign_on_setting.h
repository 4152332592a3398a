// The sign-on setting of command mode, read from its file: the one judge of whether a file is fit
// to hold it, which the module's sign-on and the host's check at start-up share, so that both
// refuse the same files for the same reasons. Each says why in its own words, from what the
// reader found (SignOnFileFacts).
//
// The setting is five capital letters A-Z and ";", then nothing, LF, or CR LF: nothing else. The
// file must be a regular file (a symbolic link to one will do) that other users can neither read
// nor write. Its name is looked at before it is opened, so a FIFO or a device is never opened, and
// the open file again, in case the name changed in between. At most nine bytes are ever read, so
// a huge file costs nothing. The text is a secret: it is kept only in a SignOnText, which wipes it,
// and nothing here logs or shows it.
#ifndef CENTRALA_PLATFORM_SIGN_ON_SETTING_H
#define CENTRALA_PLATFORM_SIGN_ON_SETTING_H

#include <cstddef>

#include "platform/platform_api.h"

namespace platform {

inline constexpr std::size_t kSignOnTextLength = 6;

// The six bytes of the sign-on text; cleared when it goes out of scope.
struct CENTRALA_PLATFORM_API SignOnText {
  SignOnText() = default;
  SignOnText(const SignOnText&) = delete;
  SignOnText& operator=(const SignOnText&) = delete;
  ~SignOnText();

  unsigned char bytes[kSignOnTextLength] = {};  // five letters A-Z and ";", no terminator
};

enum class SignOnSetting {
  kRead,            // text holds the sign-on text
  kUnreadable,      // the file is missing or cannot be read, or is a directory
  kNotRegularFile,  // a FIFO, a device or a socket
  kOpenToOthers,    // other users may read or write it (mode o+r or o+w)
  kMalformed,       // the file holds something other than the sign-on text and a line end
};

// What the reader found about the file, for a message that says why it was refused; never any of
// its content beyond whether it held nothing.
struct SignOnFileFacts {
  int osError = 0;            // kUnreadable: errno of the look, open or read that failed; 0 otherwise
  bool directory = false;     // kUnreadable: the name is a directory
  unsigned mode = 0;          // the permission bits (07777) of the file as last looked at
  bool holdsNothing = false;  // kMalformed: the file is empty or holds a line end alone (LF, CR, CR LF)
};

// Reads the sign-on text from path into text; on any other outcome text stays cleared. facts, when
// given, says what was found.
CENTRALA_PLATFORM_API SignOnSetting ReadSignOnSetting(const char* path, SignOnText& text,
                                                      SignOnFileFacts* facts = nullptr);

}  // namespace platform

#endif
