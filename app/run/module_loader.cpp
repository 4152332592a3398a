// dlopen of libcentrala.so and its one symbol, Run.
#include "run/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace runner {

namespace fs = std::filesystem;

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

app::Outcome LoadedModule::Load(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    return app::Failure::Unavailable("module: " + (why != nullptr ? std::string(why) : path + ": cannot be loaded"));
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, "Run");
  if (symbol == nullptr) return app::Failure::Unavailable("module: " + path + ": exports no Run");
  run_ = reinterpret_cast<RunFunction>(symbol);
  return std::nullopt;
}

namespace {

// self: this executable's absolute path, empty when it cannot be read.
std::vector<std::string> ModuleCandidates(const std::string& self) {
  std::error_code error;
  if (!self.empty() && fs::equivalent(self, CENTRALA_BUILD_HOST_PATH, error)) return {CENTRALA_BUILD_MODULE_PATH};
  std::vector<std::string> candidates;
  if (!self.empty()) {
    candidates.push_back((fs::path(self).parent_path() / CENTRALA_MODULE_DIR_FROM_BINDIR / "libcentrala.so")
                             .lexically_normal()
                             .string());
  }
  if (candidates.empty() || candidates.front() != CENTRALA_INSTALLED_MODULE_PATH) {
    candidates.push_back(CENTRALA_INSTALLED_MODULE_PATH);
  }
  return candidates;
}

}  // namespace

std::string DefaultModulePath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const std::vector<std::string> candidates = ModuleCandidates(error ? std::string() : self.string());
  for (const std::string& candidate : candidates) {
    if (fs::exists(candidate, error)) return candidate;
  }
  return candidates.front();
}

}  // namespace runner
