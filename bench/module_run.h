// The real module, loaded as a host loads it, for the benchmarks that time its exported Run.
#ifndef CENTRALA_BENCH_MODULE_RUN_H
#define CENTRALA_BENCH_MODULE_RUN_H

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/host_context.h"

namespace bench {

using RunFunction = std::int32_t (*)(HostContext*);

// Run of the module at CENTRALA_MODULE_PATH; the program exits 1 when it cannot be loaded.
inline RunFunction LoadRun() {
  void* module = ::dlopen(CENTRALA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "centrala-bench: %s\n", ::dlerror());
    std::exit(1);
  }
  return reinterpret_cast<RunFunction>(::dlsym(module, "Run"));
}

}  // namespace bench

#endif
