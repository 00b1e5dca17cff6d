#include "protocol/ads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "common/catalog.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "protocol/endpoints.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr size_t kMaxCacheName = 255;

bool IsPrivateAccount(const SessionObj& s) { return FindStringNoCase(s.login.userState, "private") > 0; }

bool HasHttpScheme(const std::string& url) {
  static constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if ((url[i] | 0x20) != kScheme[i]) return false;
  return true;
}

// The links text is split by the caller at "|" and ";": a URL holding either
// would shift every field after it.
bool IsUsableLinkURL(const std::string& url) {
  if (!HasHttpsScheme(url) && !HasHttpScheme(url)) return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '|' || c == ';') return false;
  }
  return true;
}

bool IsPlainNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The folder itself, not a link to somewhere else.
bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat: -1 missing, 0 a regular empty file, 1 a regular non-empty file,
// 2 anything else (a folder, a link, a device).
int CacheEntryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 2;
  return st.st_size > 0 ? 1 : 0;
}

// Removes a cache entry that is not a folder (a link goes, not its target).
void RemoveCacheEntry(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

std::string FileHash(const std::string& path) {
  std::string hash;
  CodeOf([&] { hash = HashOfFile(path, "sha-256", 20); });
  return hash;
}

// The cache folder "ads/" of the user folder, created for the owner only;
// "" when it is not a real folder afterwards.
std::string AdsCacheFolder() {
  const std::string folder = GetAppDataDir() + "ads/";
  if (!IsRealFolder(folder)) {
    ZF_LOGP(kVerb, "zovafyGetAds", "Creating Ads directory in home folder: " + folder);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  }
  return IsRealFolder(folder) ? folder : std::string();
}

// Keeps the ad image at path: the cached copy when its hash matches, else a
// fresh download that must match the hash and look like an image. False
// when no usable image is there.
bool CacheAdImage(const SessionObj& s, const std::string& imageURL, const std::string& imageHash,
                  const std::string& path) {
  static const char* const kProc = "zovafyGetAds";
  bool cached = false;
  if (CacheEntryKind(path) == 1) {
    ZF_LOGP(kVerb, kProc, "Ads image allready existing.");
    const std::string fileHash = FileHash(path);
    cached = !fileHash.empty() && fileHash == imageHash;
    if (!cached)
      ZF_LOGP(kVerb, kProc, "Image hash is not the same(" + fileHash + " != " + imageHash + ")! Need To reload...");
  }
  if (!cached) {
    if (CacheEntryKind(path) > 0) RemoveCacheEntry(path);
    ZF_LOGP(kVerb, kProc, "Start (re)loading Ads image from " + imageURL + " to " + path);
    if (CURL_GetFile(imageURL, path, s.transferContext) != 0 || CacheEntryKind(path) != 1) {
      ZF_LOGP(kWarn, kProc, "Can not download and store image from " + imageURL);
      if (CacheEntryKind(path) == 0) RemoveCacheEntry(path);
      return false;
    }
    // An error page or a changed file is not kept as the ad.
    const std::string freshHash = FileHash(path);
    if (freshHash.empty() || freshHash != imageHash || !IsImageFile(path)) {
      ZF_LOGP(kWarn, kProc, "Downloaded Ads image from " + imageURL + " does not match its hash or is no image");
      RemoveCacheEntry(path);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string AdsRequestURL(const std::string& baseURL, int64_t providerID, const std::string& providerName,
                          const std::string& language) {
  return baseURL + "ads.php?pid=" + std::to_string(providerID) + "&pn=" + URLEncode(providerName, kTextFormatUtf8) +
         "&lg=" + URLEncode(language, kTextFormatUtf8);
}

std::string AdsLinksText(const Json* links) {
  if (links == nullptr || !links->is_array()) return std::string();
  std::string text;
  bool first = true;
  for (const Json& link : *links) {
    const std::string url = JSONGetString(&link, "URL", "");
    if (!IsUsableLinkURL(url)) {
      ZF_LOGP(kWarn, "zovafyGetAds", "Ads link left out: not an http(s) address without separators");
      continue;
    }
    if (!first) text += "|";
    first = false;
    text += url + ";" + std::to_string(JSONGetInteger(&link, "X", 0)) + ";" +
            std::to_string(JSONGetInteger(&link, "Y", 0)) + ";" + std::to_string(JSONGetInteger(&link, "W", 0)) + ";" +
            std::to_string(JSONGetInteger(&link, "H", 0));
  }
  return text;
}

std::string AdsCacheName(const std::string& imageURL, std::string* why) {
  const std::string path = GetURLPartEx(imageURL, "/PT/");
  const std::string name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : AsciiLower(std::string_view(name).substr(dot + 1));
  if (ext.empty() || std::string(";jpg;jpeg;png;").find(";" + ext + ";") == std::string::npos) {
    *why = "Invalid Ads extension. The file " + name + " is not allowed!";
    return std::string();
  }
  bool plain = !name.empty() && name.size() <= kMaxCacheName && name.front() != '.';
  for (const char c : name) plain = plain && IsPlainNameChar(c);
  if (!plain) {
    *why = "Invalid Ads file name. The file " + name + " is not a plain file name!";
    return std::string();
  }
  return name;
}

bool IsImageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char head[8] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n == 8 && std::equal(head, head + 8, kPng)) return true;
  return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool zfDisplayAds(const SessionObj& s) {
  if (!s.login.connected) {
    ZF_LOGP(kWarn, "zovafyDisplayAds",
            "zovafyDisplayAds() returns 0, but normally does not work without established connection! Fix this!");
    throw SdkError(kErrNotConnected);
  }
  return IsPrivateAccount(s);
}

std::string zfGetAds(const SessionObj& s) {
  static const char* const kProc = "zovafyGetAds";
  if (!s.login.connected) {
    ZF_LOGP(kWarn, kProc,
            "zovafyGetAds() returns nothing, but normally does not work without established connection! Fix this!");
    throw SdkError(kErrNotConnected);
  }
  if (!IsPrivateAccount(s)) return std::string();

  const std::string adsURL = AdsRequestURL(GetAdsBaseURL(), s.providerID, s.providerName, GetSystemLanguage());
  ZF_LOGP(kVerb, kProc, "Getting Ads using: " + adsURL);
  const std::string answerText = CURL_Get(adsURL, s.transferContext);
  if (answerText.empty()) {
    ZF_LOGP(kWarn, kProc, "No result (empty) from Ads url!");
    return std::string();
  }
  ZF_LOGP(kVerb, kProc, "Received Ads information (json): " + LoggableJson(answerText));
  std::string imageURL, imageHash, links;
  {
    JsonDocPtr answer(JSONParseAnswer(answerText));
    if (answer == nullptr) {
      ZF_LOGP(kCrit, kProc, "Ads result is no valid json!");
      return std::string();
    }
    imageURL = JSONGetString(answer.get(), "IMAGE_URL", "");
    imageHash = JSONGetString(answer.get(), "IMAGE_HASH", "");
    links = AdsLinksText(JSONGetMemberOfType(answer.get(), "LINKS", JsonType::kArray));
  }
  // The image is fetched without the user's say: only over TLS.
  if (!HasHttpsScheme(imageURL)) {
    ZF_LOGP(kWarn, kProc, "Ads image address is not https: " + imageURL);
    return std::string();
  }
  std::string why;
  const std::string name = AdsCacheName(imageURL, &why);
  if (name.empty()) {
    ZF_LOGP(kWarn, kProc, why);
    return std::string();
  }
  const std::string folder = AdsCacheFolder();
  if (folder.empty()) {
    ZF_LOGP(kCrit, kProc, "Can not create the Ads directory in the home folder");
    return std::string();
  }
  const std::string path = folder + name;
  if (!CacheAdImage(s, imageURL, imageHash, path)) return std::string();
  return path + "|" + links;
}

std::string zfGetURL(const SessionObj& s, const std::string& url) { return CURL_Get(url, s.transferContext); }

int64_t zfGetURLFile(const SessionObj& s, const std::string& url, const std::string& file) {
  if (CURL_GetFile(url, file, s.transferContext) != 0) return 0;
  return FileSize(file).value_or(0);
}

}  // namespace zf::sdk
