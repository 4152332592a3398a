// A sign-on setting file in a fresh temporary directory, readable by its owner alone, named by
// CENTRALA_SIGNON_FILE for the object's lifetime.
#ifndef CENTRALA_TESTS_COMMANDS_SIGN_ON_FILE_H
#define CENTRALA_TESTS_COMMANDS_SIGN_ON_FILE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fakes/temp_dir.h"

namespace testing_commands {

class SignOnFile {
 public:
  explicit SignOnFile(std::string_view content = "ABCDE;\n") : path_((dir_.path() / "signon").string()) {
    fakes::WriteFile(path_, content);
    ::chmod(path_.c_str(), 0600);
    ::setenv("CENTRALA_SIGNON_FILE", path_.c_str(), 1);
  }
  ~SignOnFile() { ::unsetenv("CENTRALA_SIGNON_FILE"); }
  SignOnFile(const SignOnFile&) = delete;
  SignOnFile& operator=(const SignOnFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  fakes::TempDir dir_;
  std::string path_;
};

}  // namespace testing_commands

#endif
