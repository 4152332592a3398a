// Registration of extension modules with the platform library. A module that the host loads joins
// the library's chain of extension modules (AfxInitExtensionModule, then one CDynLinkLibrary) and
// leaves it when it is unloaded (AfxTermExtensionModule). On Linux the chain is what a host or a
// test can ask to learn which modules are loaded; nothing else depends on it.
#ifndef CENTRALA_PLATFORM_EXTENSION_MODULE_H
#define CENTRALA_PLATFORM_EXTENSION_MODULE_H

#include "platform/platform_api.h"

struct AFX_EXTENSION_MODULE {
  bool bInitialized = false;  // AfxInitExtensionModule succeeded and no term has followed
  void* hModule = nullptr;    // the module's load address, its handle on Linux
};

class CENTRALA_PLATFORM_API CDynLinkLibrary {
 public:
  // Joins the chain; the chain owns the object from then on, and AfxTermExtensionModule deletes it.
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state);
  CDynLinkLibrary(const CDynLinkLibrary&) = delete;
  CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;
  ~CDynLinkLibrary();  // leaves the chain

  void* m_hModule;                  // handle of the module it stands for
  CDynLinkLibrary* m_pNextDLL;      // next in the chain
};

// Records the module's handle; fails (returns 0) for a null handle.
CENTRALA_PLATFORM_API int AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, void* hModule);
// Removes and deletes the chain entries of this module alone.
CENTRALA_PLATFORM_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state);
// How many chain entries stand for hModule (0 when it is not registered).
CENTRALA_PLATFORM_API int AfxCountExtensionModule(void* hModule);

#endif
