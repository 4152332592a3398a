// What the fuzz targets that change the current directory share: a report (crash input, slow
// input) must land where the run was started, not in the temporary directory current at that
// moment.
#ifndef CENTRALA_FUZZ_ARTIFACTS_H
#define CENTRALA_FUZZ_ARTIFACTS_H

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzing {

inline std::string CurrentDirectory() {
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) abort();
  return path;
}

// Rewrites the arguments so that -artifact_prefix and -exact_artifact_path are absolute, adding
// -artifact_prefix=<current directory>/ when none is given (libFuzzer's default is the current
// directory at the moment of writing). libFuzzer parses the arguments as this leaves them.
inline void AnchorArtifacts(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::string here = CurrentDirectory() + "/";
  bool prefixed = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (const std::string flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (arg.rfind(flag, 0) != 0) continue;
      if (flag == "-artifact_prefix=") prefixed = true;
      if (arg.size() > flag.size() && arg[flag.size()] != '/') arg = flag + here + arg.substr(flag.size());
    }
    args.push_back(arg);
  }
  if (!prefixed) args.push_back("-artifact_prefix=" + here);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

}  // namespace fuzzing

#endif
