// An environment variable set (or unset) for one scope and put back as it was at its end, so a test
// that changes the environment leaves none of it to the next.
#ifndef CENTRALA_TESTS_FAKES_SCOPED_ENV_H
#define CENTRALA_TESTS_FAKES_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace fakes {

class ScopedEnv {
 public:
  // value null: the variable is unset for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace fakes

#endif
