#include "crypto/binding.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/catalog.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/utf.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

// Written once, under g_bindMutex, before g_open is set; read-only after.
std::mutex g_bindMutex;
std::atomic<bool> g_open{false};
std::string g_libraryName;
void* g_handle = nullptr;
SealkitApi g_api;

int64_t UsableUnlocked() {
  return g_api.skRSADecrypt != nullptr && g_api.sk25519NewKey != nullptr ? int64_t{0} : int64_t{kErrMissingDependency};
}

}  // namespace

void CryptoFailureLog(const char* proc, const char* file, int line, std::string_view what, int64_t code) {
  if (!LogLevelEnabled(kCrit)) return;
  std::string msg = LogPrefix(proc, file, line);
  msg.append(what.data(), what.size());
  msg += GetErrorMessage(code);
  msg += " [";
  msg += GetCryptoError();
  msg += "]";
  Log(kCrit, msg);
}

void __InitCryptoDLL() {
  g_libraryName = "libsealkit.so";
  void* handle = ::dlopen(g_libraryName.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    ZF_CRYPTO_LOG(kCrit, "__InitCryptoDLL",
                  "Cant use " + g_libraryName + ". Please download the latest program version and re-install.");
    return;
  }
  SealkitApi api;
#define ZF_SEALKIT_BIND(name, type) api.name = reinterpret_cast<type>(::dlsym(handle, #name));
  ZF_SEALKIT_ENTRY_POINTS(ZF_SEALKIT_BIND)
#undef ZF_SEALKIT_BIND
  g_api = api;
  g_handle = handle;
  if (g_api.sk25519NewKey == nullptr) {
    ZF_CRYPTO_LOG(kCrit, "__InitCryptoDLL",
                  "Cant find Generate25519Key. Please update your sealkit package to version 6.1.0 or higher.");
  }
  g_open.store(true, std::memory_order_release);
}

int64_t CheckCryptoDLL() {
  if (g_open.load(std::memory_order_acquire)) return UsableUnlocked();
  std::lock_guard<std::mutex> lock(g_bindMutex);
  if (g_handle == nullptr) __InitCryptoDLL();
  return UsableUnlocked();
}

void RequireCryptoDLL() {
  if (const int64_t c = CheckCryptoDLL(); c != 0) throw SdkError(c);
}

const SealkitApi& Sealkit() {
  static const SealkitApi kNone{};
  return g_open.load(std::memory_order_acquire) ? g_api : kNone;
}

std::string GetCryptoError() {
  const SealkitApi& api = Sealkit();
  if (api.skGetError == nullptr) return std::string();
  const char* text = api.skGetError();
  if (text == nullptr) return std::string();
  // Cut at 512 bytes; a character split there becomes U+FFFD.
  return SanitizeUtf8(std::string_view(text, ::strnlen(text, 512)));
}

std::string SizedOutput::Text() const {
  if (buffer.empty()) return std::string();
  return SanitizeUtf8(std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
}

std::vector<uint8_t> SizedOutput::Block() const {
  if (buffer.empty()) return {};
  int64_t n = length;
  if (n < 0) n = 0;
  const auto cap = static_cast<int64_t>(buffer.size() - 1);
  if (n > cap) n = cap;
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + n);
}

}  // namespace zf::sdk
