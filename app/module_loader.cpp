#include "module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace runner {

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::string LoadedModule::Load(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    return why != nullptr ? why : path + ": cannot be loaded";
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, "Run");
  if (symbol == nullptr) return path + ": exports no Run";
  run_ = reinterpret_cast<RunFunction>(symbol);
  return {};
}

std::string DefaultModulePath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto built = std::filesystem::path(CENTRALA_BUILD_HOST_PATH);
  if (!error && std::filesystem::equivalent(self, built, error)) return CENTRALA_BUILD_MODULE_PATH;
  return CENTRALA_INSTALLED_MODULE_PATH;
}

}  // namespace runner
