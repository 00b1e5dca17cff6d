#include "protocol/endpoints.h"

#include <cstdlib>
#include <random>

#include "common/log.h"
#include "protocol/request.h"

#ifndef ZOVAFY_LOOKUP_URL_PATTERN
#error "ZOVAFY_LOOKUP_URL_PATTERN comes from the build settings"
#endif
#ifndef ZOVAFY_ADS_URL
#error "ZOVAFY_ADS_URL comes from the build settings"
#endif
#ifndef ZOVAFY_ENDPOINT_OVERRIDE
#define ZOVAFY_ENDPOINT_OVERRIDE 0
#endif

namespace zf::sdk {
namespace {

constexpr std::string_view kNumber = "{N}";

// The build setting, or the environment's value in builds that allow it
// (read at each use, so a test can move it between calls).
std::string Endpoint(const char* built, const char* variable, bool numbered) {
#if ZOVAFY_ENDPOINT_OVERRIDE
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') {
    if (IsUsableEndpoint(value, numbered)) return value;
    ZF_LOG(kWarn, std::string("Ignoring ") + variable + ": not an https address ending in \"/\"" +
                      (numbered ? " with {N} once" : ""));
  }
#else
  (void)variable;
  (void)numbered;
#endif
  return built;
}

}  // namespace

bool IsUsableEndpoint(const std::string& url, bool numbered) {
  if (!HasHttpsScheme(url) || url.back() != '/') return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '?' || c == '#' || c == '\\') return false;
  }
  const size_t at = url.find(kNumber);
  const bool once = at != std::string::npos && url.find(kNumber, at + 1) == std::string::npos;
  return numbered ? once : at == std::string::npos;
}

std::string GetPLSBaseURL() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string url = Endpoint(ZOVAFY_LOOKUP_URL_PATTERN, "ZF_LOOKUP_URL_PATTERN", true);
  const int n = std::uniform_int_distribution<int>(1, 3)(rng);
  const size_t at = url.find(kNumber);
  return at == std::string::npos ? url : url.replace(at, kNumber.size(), std::to_string(n));
}

std::string GetAdsBaseURL() { return Endpoint(ZOVAFY_ADS_URL, "ZF_ADS_URL", false); }

}  // namespace zf::sdk
