#include "services/endpoints.h"

#include <cstdlib>
#include <string_view>

#include "common/log.h"

#ifndef ZOVAFY_PROVIDER_LIST_URL
#error "the operator endpoints come from the build settings"
#endif
#ifndef ZOVAFY_ENDPOINT_OVERRIDE
#define ZOVAFY_ENDPOINT_OVERRIDE 0
#endif

namespace zc {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kNumber = "{N}";

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path without query: what follows the host.
std::string_view PathOf(std::string_view url) {
  const size_t slash = url.find('/', kScheme.size());
  if (slash == std::string_view::npos) return {};
  return url.substr(slash, url.find('?', slash) - slash);
}

// How each endpoint must look beyond IsUsableEndpointUrl.
enum class Shape { Page, Folder, FileNamed };

bool HasShape(const std::string& url, Shape shape, std::string_view file) {
  if (!IsUsableEndpointUrl(url)) return false;
  const bool query = url.find('?') != std::string::npos;
  switch (shape) {
    case Shape::Page: return true;
    case Shape::Folder: return !query && url.back() == '/';
    case Shape::FileNamed: return !query && EndsWith(PathOf(url), std::string("/").append(file));
  }
  return false;
}

// The build setting, or the environment's value in builds that allow it.
std::string Endpoint(const char* built, const char* variable, Shape shape, std::string_view file = {}) {
#if ZOVAFY_ENDPOINT_OVERRIDE
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') {
    if (HasShape(value, shape, file)) return value;
    // The value itself is not logged: it may carry anything.
    ZF_LOG(zf::kWarn, std::string("Ignoring ") + variable + ": not a usable https address");
  }
#else
  (void)variable;
  (void)shape;
  (void)file;
#endif
  return built;
}

}  // namespace

bool IsUsableEndpointUrl(const std::string& url) {
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if ((url[i] | 0x20) != kScheme[i]) return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '#' || c == '\\' || c == '"' || c == '\'') return false;
  }
  const size_t end = url.find_first_of("/?", kScheme.size());
  const std::string_view authority =
      std::string_view(url).substr(kScheme.size(), end == std::string::npos ? std::string::npos : end - kScheme.size());
  return !authority.empty() && authority.front() != ':' && authority.find('@') == std::string_view::npos;
}

std::string ProviderListUrl() {
  return Endpoint(ZOVAFY_PROVIDER_LIST_URL, "ZF_PROVIDER_LIST_URL", Shape::FileNamed, "providerlist.json");
}

std::string UpdateFeedUrl() {
  return Endpoint(ZOVAFY_UPDATE_FEED_URL, "ZF_UPDATE_FEED_URL", Shape::FileNamed, "update.json");
}

std::string OperatorSiteUrl() { return Endpoint(ZOVAFY_OPERATOR_SITE_URL, "ZF_OPERATOR_SITE_URL", Shape::Folder); }

std::string ContactPageUrl() { return OperatorSiteUrl() + "index.php?PageID=contact"; }

std::string AuthenticationPageUrl() { return OperatorSiteUrl() + "index.php?PageID=Authentication"; }

std::string MessageIdHost() {
  const std::string site = OperatorSiteUrl();
  std::string host = site.substr(kScheme.size(), site.find('/', kScheme.size()) - kScheme.size());
  if (host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

std::string SignUpUrl() { return Endpoint(ZOVAFY_SIGNUP_URL, "ZF_SIGNUP_URL", Shape::Page); }

std::string PortalUrl() { return Endpoint(ZOVAFY_PORTAL_URL, "ZF_PORTAL_URL", Shape::Page); }

std::string LookupServiceUrl() {
  std::string pattern = ZOVAFY_LOOKUP_URL_PATTERN;
#if ZOVAFY_ENDPOINT_OVERRIDE
  // Read as the SDK reads it, so the proxy is chosen for the host it asks.
  const char* value = std::getenv("ZF_LOOKUP_URL_PATTERN");
  if (value != nullptr && *value != '\0') {
    const std::string v = value;
    const size_t at = v.find(kNumber);
    if (HasShape(v, Shape::Folder, {}) && at != std::string::npos && v.find(kNumber, at + 1) == std::string::npos)
      pattern = v;
    else
      ZF_LOG(zf::kWarn, "Ignoring ZF_LOOKUP_URL_PATTERN: not an https address ending in \"/\" with {N} once");
  }
#endif
  const size_t at = pattern.find(kNumber);
  return at == std::string::npos ? pattern : pattern.replace(at, kNumber.size(), "1");
}

std::string SubmissionPortDomain() {
  std::string domain = ZOVAFY_SUBMISSION_PORT_DOMAIN;
#if ZOVAFY_ENDPOINT_OVERRIDE
  const char* value = std::getenv("ZF_SUBMISSION_PORT_DOMAIN");
  if (value != nullptr && *value != '\0') {
    const std::string v = value;
    if (v.size() <= 253 && v.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos &&
        v.front() != '.' && v.front() != '-' && v.back() != '.')
      domain = v;
    else
      ZF_LOG(zf::kWarn, "Ignoring ZF_SUBMISSION_PORT_DOMAIN: not a lower-case host name");
  }
#endif
  return domain;
}

}  // namespace zc
