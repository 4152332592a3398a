// Loading libcentrala.so: dlopen and the one exported symbol, Run. The module links the same
// platform library as this host, so both share one string type and one allocator.
#ifndef CENTRALA_APP_RUN_MODULE_LOADER_H
#define CENTRALA_APP_RUN_MODULE_LOADER_H

#include <string>

#include "base/failure.h"
#include "host/host_context.h"

namespace runner {

using RunFunction = int32_t (*)(HostContext*);

class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Nothing once Run is found; else 69, "module: " and dlerror's words, or that it exports no Run.
  app::Outcome Load(const std::string& path);
  RunFunction run() const { return run_; }

 private:
  void* handle_ = nullptr;
  RunFunction run_ = nullptr;
};

// The module this executable uses when --module is not given. The host built in the build tree
// takes the module built beside it, and nothing else. An installed host takes the module where the
// install put it relative to its own directory (bin/../lib/<triplet>/centrala/ for a /usr install),
// so a tree installed under another prefix, or a package unpacked anywhere, runs its own module;
// failing that (no /proc, or a host moved away from its tree), the configured install path. The
// first of these that exists, else the first, so that the refusal names where it was expected.
std::string DefaultModulePath();

}  // namespace runner

#endif
