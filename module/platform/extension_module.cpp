// The chain is guarded by a mutex: a host may load and unload modules from several threads.
#include "platform/extension_module.h"

#include <mutex>

namespace {

std::mutex gChainMutex;
CDynLinkLibrary* gChain = nullptr;

}  // namespace

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state) : m_hModule(state.hModule), m_pNextDLL(nullptr) {
  std::lock_guard<std::mutex> lock(gChainMutex);
  m_pNextDLL = gChain;
  gChain = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
  std::lock_guard<std::mutex> lock(gChainMutex);
  for (CDynLinkLibrary** link = &gChain; *link != nullptr; link = &(*link)->m_pNextDLL) {
    if (*link == this) {
      *link = m_pNextDLL;
      break;
    }
  }
}

int AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, void* hModule) {
  if (hModule == nullptr) return 0;
  state.hModule = hModule;
  state.bInitialized = true;
  return 1;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state) {
  if (!state.bInitialized) return;
  for (;;) {
    CDynLinkLibrary* entry = nullptr;
    {
      std::lock_guard<std::mutex> lock(gChainMutex);
      for (CDynLinkLibrary* link = gChain; link != nullptr; link = link->m_pNextDLL) {
        if (link->m_hModule == state.hModule) {
          entry = link;
          break;
        }
      }
    }
    if (entry == nullptr) break;
    delete entry;  // leaves the chain in its destructor
  }
  state.bInitialized = false;
}

int AfxCountExtensionModule(void* hModule) {
  std::lock_guard<std::mutex> lock(gChainMutex);
  int count = 0;
  for (CDynLinkLibrary* link = gChain; link != nullptr; link = link->m_pNextDLL) {
    if (link->m_hModule == hModule) ++count;
  }
  return count;
}
