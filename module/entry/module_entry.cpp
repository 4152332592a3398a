// The loadable module: its registration with the platform library at load and unload, and Run.
#include <dlfcn.h>

#include <new>

#include "host/host_context.h"
#include "entry/run.h"
#include "platform/extension_module.h"

namespace {

AFX_EXTENSION_MODULE gModule;
bool gRegistered = false;

// The platform library, a dependency of this module, is loaded and started before this runs.
__attribute__((constructor)) void RegisterModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&RegisterModule), &info) == 0) return;
  if (AfxInitExtensionModule(gModule, info.dli_fbase) == 0) return;
  try {
    new CDynLinkLibrary(gModule);  // owned by the chain from now on
    gRegistered = true;
  } catch (const std::bad_alloc&) {
    AfxTermExtensionModule(gModule);
  }
}

__attribute__((destructor)) void DeregisterModule() { AfxTermExtensionModule(gModule); }

}  // namespace

// A module that could not register does nothing: a constructor cannot fail the load on Linux.
extern "C" __attribute__((visibility("default"))) int32_t Run(HostContext* context) {
  if (!gRegistered || context == nullptr) return 0;
  return entry::RunModule(*context);
}
