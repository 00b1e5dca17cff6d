// What the lookup and ads tests share: the operator's endpoints pointed at
// the test provider's lookup and ads hosts, a private HOME for the ads cache,
// texts in both modes and SHA digests computed independently of the SDK.
#pragma once
#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "provider_control.h"
#include "sdk_loader.h"
#include "text.h"

namespace e2e {

// Upper-case hex SHA digest ("sha1" or "sha256") of bytes.
inline std::string Digest(const char* name, const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_get_digestbyname(name), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// "https://lookup{N}.localhost:<port>/" for a listener of the provider.
inline std::string LookupPattern(const std::string& listener = "main") {
  return "https://lookup{N}.localhost:" + std::to_string(Provider::Get().Port(listener)) + "/";
}
inline std::string AdsBase(const std::string& listener = "main") {
  return "https://ads.localhost:" + std::to_string(Provider::Get().Port(listener)) + "/";
}
inline void PointEndpointsAt(const std::string& listener) {
  ::setenv("ZF_LOOKUP_URL_PATTERN", LookupPattern(listener).c_str(), 1);
  ::setenv("ZF_ADS_URL", AdsBase(listener).c_str(), 1);
}

// Every file and folder below root, as paths relative to it.
inline void ListTree(const std::string& root, const std::string& rel, std::set<std::string>* out) {
  DIR* d = ::opendir((root + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + "/" + name;
    out->insert(path);
    struct stat st {};
    if (::lstat((root + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ListTree(root, path, out);
  }
  ::closedir(d);
}

inline std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  ListTree(root, "", &out);
  return out;
}

// A private HOME for the process, so the ads cache lands below it.
inline const std::string& TestHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/zf-operator-home-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) throw std::runtime_error("mkdtemp");
    ::setenv("HOME", made, 1);
    return std::string(made);
  }();
  return home;
}

}  // namespace e2e
