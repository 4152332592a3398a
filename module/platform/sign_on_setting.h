// The sign-on setting of command mode, read from its file: the one reader that the module's
// sign-on and the host's check at start-up share, so that both judge a file the same way.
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

// Reads the sign-on text from path into text; on any other outcome text stays cleared.
CENTRALA_PLATFORM_API SignOnSetting ReadSignOnSetting(const char* path, SignOnText& text);

}  // namespace platform

#endif
