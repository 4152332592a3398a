// The sign-on text the exchange accepts, read from a file: exactly five capital letters A-Z and ";",
// optionally followed by one line end (LF or CR LF). The text is a secret: no message ever shows it.
#ifndef CENTRALA_SIMULATOR_SIGN_ON_FILE_H
#define CENTRALA_SIMULATOR_SIGN_ON_FILE_H

#include <string>
#include <string_view>

namespace sim {

struct SignOnFile {
  bool ok = false;
  std::string text;   // the six characters, when ok
  std::string error;  // why not, when not ok; never quotes the file's contents
};

// The contents of a file, checked.
SignOnFile SignOnFromContents(std::string_view contents);

SignOnFile ReadSignOnFile(const std::string& path);

}  // namespace sim

#endif
