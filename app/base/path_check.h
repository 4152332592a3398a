// Whether a file or directory the user named is there, told apart from one the user may not reach:
// a database behind a directory of mode 0750 is not "missing" to someone outside its group.
#ifndef CENTRALA_APP_BASE_PATH_CHECK_H
#define CENTRALA_APP_BASE_PATH_CHECK_H

#include <string>

#include "base/failure.h"

namespace app {

enum class PathKind { kAny, kDirectory };

// Nothing when path is there (a directory, for kDirectory); else why not, naming it as
// "<what> <path>": missing 66 (with missingHint after "does not exist", when given), not ours to
// reach 77, not a directory 66, any other error 74.
Outcome CheckPresent(const std::string& path, const std::string& what, PathKind kind = PathKind::kAny,
                     const std::string& missingHint = "");

}  // namespace app

#endif
