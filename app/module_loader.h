// Loading libcentrala.so: dlopen and the one exported symbol, Run. The module links the same
// platform library as this host, so both share one string type and one allocator.
#ifndef CENTRALA_APP_MODULE_LOADER_H
#define CENTRALA_APP_MODULE_LOADER_H

#include <string>

#include "host/host_context.h"

namespace runner {

using RunFunction = int32_t (*)(HostContext*);

class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Empty on success, else dlerror's words.
  std::string Load(const std::string& path);
  RunFunction run() const { return run_; }

 private:
  void* handle_ = nullptr;
  RunFunction run_ = nullptr;
};

// The module this executable uses when --module is not given: the one built beside it when it runs
// from the build tree, the installed one otherwise.
std::string DefaultModulePath();

}  // namespace runner

#endif
