// Loads libzovafy2.so from the build tree with dlopen, as the client does,
// and binds every export of the generated table.
#pragma once
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "zovafy2.h"

#ifndef ZOVAFY2_LIBRARY_PATH
#error "ZOVAFY2_LIBRARY_PATH must name the built library"
#endif

struct SdkLib {
  void* handle = nullptr;
#define ZF_EXPORT(name, ret, params, client) ret(*name) params = nullptr;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT

  explicit SdkLib(const char* path = ZOVAFY2_LIBRARY_PATH) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define ZF_EXPORT(name, ret, params, client) name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
  }
  SdkLib(const SdkLib&) = delete;
  SdkLib& operator=(const SdkLib&) = delete;
  // Kept loaded: thread-local records may still be pending at exit.
  ~SdkLib() = default;
};

// Process-wide instance; dlopen returns the same mapping each time anyway.
inline SdkLib& Sdk() {
  static SdkLib* lib = new SdkLib();
  return *lib;
}
