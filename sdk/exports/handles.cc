#include "handles.h"

#include <mutex>
#include <unordered_map>

#include "common/errors.h"
#include "common/log.h"
#include "frame.h"

namespace zf::sdk {
namespace {

std::mutex g_mutex;
std::unordered_map<const void*, HandleKind>& Registry() {
  static auto* r = new std::unordered_map<const void*, HandleKind>();  // outlives static destructors
  return *r;
}

int64_t Refuse(int64_t code, const char* text) {
  SetLastError(code, text);
  ZF_LOGP(kCrit, "isValidSession", text);
  return 0;
}

}  // namespace

void RegisterHandle(const void* handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry()[handle] = kind;
}

void UnregisterHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry().erase(handle);
}

bool IsLiveHandle(const void* handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Registry().find(handle);
  return it != Registry().end() && it->second == kind;
}

int64_t isValidSession(const void* handle) {
  if (handle == nullptr) return Refuse(kErrMissingParameter, "*sess not set");
  if (!IsLiveHandle(handle, HandleKind::Session)) return Refuse(kErrInvalidParameter, "*sess not a session object");
  return 1;
}

int64_t isValidOpObj(const void* handle) {
  if (handle == nullptr) {
    SetLastError(kErrMissingParameter, "*obj not set");
    ZF_LOGP(kCrit, "isValidOpObj", "*obj not set");
    return 0;
  }
  if (!IsLiveHandle(handle, HandleKind::Op)) {
    SetLastError(kErrInvalidParameter, "*obj not an op object");
    ZF_LOGP(kCrit, "isValidOpObj", "*obj not an op object");
    return 0;
  }
  return 1;
}

}  // namespace zf::sdk
