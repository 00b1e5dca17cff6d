#include "fake_sdk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/utf.h"
#include "zovafy2.h"

namespace fakesdk {
namespace {

std::u16string ToU16(const std::string& s) { return zf::Utf8ToUtf16(s); }

std::string ToU8(ZfText text) { return zf::Utf16zToUtf8(static_cast<const char16_t*>(text)); }

State MakeState() {
  State s;
  const char* v = std::getenv("FAKE_SDK_NO_MACHINE_CODE");
  s.noMachineCode = v != nullptr && std::string(v) == "1";
  return s;
}

std::mutex gMutex;
State gState = MakeState();
// The progress record of the last zovafySetProgressCallbacks.
const ZfProgressCallbacks* gCallbacks = nullptr;

// The status text at the end of a compose, through that record.
void ReportStatus(const std::string& text) {
  if (gCallbacks == nullptr || gCallbacks->statusText == nullptr) return;
  const std::u16string units = ToU16(text);
  gCallbacks->statusText(0, reinterpret_cast<const uint16_t*>(units.c_str()));
}
thread_local int64_t tLastError = 0;
thread_local std::u16string tResult;

void Record(const std::string& name, const std::string& args = "") {
  const std::string line = args.empty() ? name : name + "|" + args;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.calls.push_back(line);
  }
  if (const char* file = std::getenv("FAKE_SDK_CALLS"); file != nullptr && *file != '\0') {
    if (FILE* f = std::fopen(file, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

// The per-thread result buffer, overwritten by each text export.
ZfText Result(const std::string& text) {
  if (gState.nullTexts) return nullptr;
  // One buffer per thread whose address stays while the texts fit.
  if (tResult.capacity() < 4096) tResult.reserve(4096);
  const std::u16string units = ToU16(text);
  tResult.assign(units);
  return tResult.c_str();
}

ZfText Fail(int64_t code) {
  tLastError = code;
  return Result("");
}

const char kHex[] = "0123456789ABCDEF";

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = v(hex[i]), lo = v(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string KeyTag(const std::string& key) { return Hex(key.substr(0, 8)); }

struct FakeObject {
  int tag;
};
FakeObject gSession{1};

}  // namespace

State& state() { return gState; }

void Reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gState = MakeState();
  gCallbacks = nullptr;
  tLastError = 0;
}

std::vector<std::string> CallNames() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> names;
  for (const std::string& c : gState.calls) names.push_back(c.substr(0, c.find('|')));
  return names;
}

std::string FakeEncrypt(const std::string& plain, const std::string& key) {
  return "E" + KeyTag(key) + ":" + Hex(plain);
}

}  // namespace fakesdk

using namespace fakesdk;

extern "C" {

int64_t zovafyLastError(void) {
  const int64_t e = tLastError;
  tLastError = 0;
  return e;
}
int64_t zovafySetSingleByteEncoded(int64_t) { return 0; }
ZfText zovafyVersion(void) {
  Record("zovafyVersion");
  return Result(gState.version);
}
int64_t zovafySetLogLevel(int64_t level) {
  Record("zovafySetLogLevel", std::to_string(level));
  return level < 0 || level > 5 ? 77 : 0;
}
int64_t zovafySetLogFilePath(ZfText path) {
  Record("zovafySetLogFilePath", ToU8(path));
  return 0;
}
int64_t zovafySetCACertFile(ZfText) { return 0; }

ZfSession zovafyNewSession(ZfText url, ZfText data, ZfText user, ZfText password, ZfText identity) {
  Record("zovafyNewSession",
         ToU8(url) + "|" + ToU8(data) + "|" + ToU8(user) + "|" + ToU8(password) + "|" + ToU8(identity));
  if (gState.newSessionFails) {
    tLastError = gState.newSessionError;
    return nullptr;
  }
  return reinterpret_cast<ZfSession>(&gSession);
}
int64_t zovafyFreeSession(ZfSession) {
  Record("zovafyFreeSession");
  return 0;
}
int64_t zovafySetProvider(ZfSession, ZfText, ZfText) { return 1; }
int64_t zovafySetUser(ZfSession, ZfText, ZfText, ZfText) { return 1; }
int64_t zovafySetProxy(ZfSession, ZfText proxy, ZfText user, ZfText password) {
  Record("zovafySetProxy", ToU8(proxy) + "|" + ToU8(user) + "|" + ToU8(password));
  return gState.setProxyResult;
}
int64_t zovafySetAppData(ZfSession, ZfText name, ZfText version) {
  Record("zovafySetAppData", ToU8(name) + "|" + ToU8(version));
  return 0;
}
int64_t zovafySetReplyAddress(ZfSession, ZfText) { return 1; }
int64_t zovafySetProgressCallbacks(ZfSession, const ZfProgressCallbacks* callbacks) {
  Record("zovafySetProgressCallbacks", callbacks != nullptr ? "record" : "null");
  gCallbacks = callbacks;
  return 0;
}
ZfText zovafyGetUsername(ZfSession) {
  Record("zovafyGetUsername");
  return Result(gState.username);
}
ZfText zovafyGetRealUsername(ZfSession) {
  Record("zovafyGetRealUsername");
  return Result(gState.realName);
}
ZfText zovafyGetUserMailaddress(ZfSession) { return Result(""); }
ZfText zovafyGetConfigCheckSum(ZfSession) {
  Record("zovafyGetConfigCheckSum");
  return Result(gState.checksum);
}
int64_t zovafyGetCredits(ZfSession) { return 0; }
int64_t zovafyLogout(ZfSession) {
  Record("zovafyLogout");
  return 1;
}
int64_t zovafyLogin(ZfSession) {
  Record("zovafyLogin");
  if (gState.loginResult == 0) tLastError = gState.loginError;
  return gState.loginResult;
}
ZfText zovafyGetSession(ZfSession) { return Result(""); }
ZfSession zovafySetSession(ZfText) { return nullptr; }
ZfText zovafyGetUserdata(ZfSession) { return Result(""); }
ZfText zovafyGetMetrics(ZfSession) { return Result(""); }
ZfText zovafyAutoLogin(ZfSession, ZfText page, ZfText language) {
  Record("zovafyAutoLogin", ToU8(page) + "|" + ToU8(language));
  return Result("https://portal.example.localhost/" + ToU8(page));
}
int64_t zovafyRequestIdentityFile(ZfSession, ZfText, int64_t, ZfText) { return 0; }
int64_t zovafySignedAuthRequest(ZfSession, ZfText, ZfText) { return 0; }
ZfText zovafyGetIdentity(const void*) {
  Record("zovafyGetIdentity");
  return Result("{}");
}
ZfText zovafyGetConfiguration(ZfText email, ZfText password, ZfText url, ZfText proxy, ZfText proxyUser,
                              ZfText proxyPassword) {
  Record("zovafyGetConfiguration", ToU8(email) + "|" + ToU8(password) + "|" + ToU8(url) + "|" + ToU8(proxy) + "|" +
                                       ToU8(proxyUser) + "|" + ToU8(proxyPassword));
  if (gState.configuration.empty()) return Fail(58);
  return Result(gState.configuration);
}
int64_t zovafyResetPassword(ZfText, ZfText, ZfText, ZfText) { return 0; }
ZfText zovafyGetAds(ZfSession) {
  Record("zovafyGetAds");
  return Result(gState.ads);
}
int64_t zovafyDisplayAds(ZfSession) {
  Record("zovafyDisplayAds");
  return gState.displayAds;
}
ZfText zovafyGetURL(ZfSession, ZfText url) {
  Record("zovafyGetURL", ToU8(url));
  return Result("page of " + ToU8(url));
}
int64_t zovafyGetURLFile(ZfSession, ZfText, ZfText) { return 0; }
ZfText cryptoEncrypt(ZfText cipher, ZfText plain, ZfText key, ZfText) {
  Record("cryptoEncrypt", ToU8(cipher));
  return Result(FakeEncrypt(ToU8(plain), ToU8(key)));
}
ZfText cryptoDecrypt(ZfText cipher, ZfText text, ZfText key, ZfText) {
  Record("cryptoDecrypt", ToU8(cipher));
  const std::string t = ToU8(text);
  const std::string prefix = "E" + KeyTag(ToU8(key)) + ":";
  std::string plain;
  if (t.compare(0, prefix.size(), prefix) != 0 || !Unhex(t.substr(prefix.size()), &plain)) return Fail(77);
  return Result(plain);
}
ZfText cryptoHashOfString(ZfText algorithm, ZfText text) {
  Record("cryptoHashOfString", ToU8(algorithm));
  return Result("HASH(" + ToU8(text) + ")");
}
ZfText cryptoHashOfFile(ZfText, ZfText) { return Result(""); }
ZfText cryptoRandom(int64_t bits) {
  Record("cryptoRandom", std::to_string(bits));
  return Result(std::string(static_cast<size_t>(bits > 0 ? bits / 4 : 0), 'A'));
}
ZfText cryptoGetMachineCode(void) {
  Record("cryptoGetMachineCode");
  if (gState.noMachineCode) return nullptr;
  return Result(kMachineCode);
}
int64_t zovafyRemoveIdentityFile(ZfText path) {
  const std::string p = ToU8(path);
  Record("zovafyRemoveIdentityFile", p);
  return unlink(p.c_str()) == 0 ? 1 : 0;
}
int64_t zovafyCleanup(ZfOp) { return 1; }
ZfOp zovafyComposeZovamail(ZfSession, ZfText path, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, int64_t) {
  const auto status = [](const std::string& at) {
    std::string text = gState.composeStatus;
    const size_t place = text.find("<PATH>");
    return place == std::string::npos ? text : text.replace(place, 6, at);
  };
  gState.composedPath = ToU8(path);
  if (gState.composedContent.empty()) {
    if (!gState.composeStatus.empty()) ReportStatus(status(gState.composedPath));
    return nullptr;
  }
  if (gState.during) gState.during("write");
  const std::string given = gState.composedPath;
  const std::string written =
      gState.composedName.empty() ? given : given.substr(0, given.rfind('/') + 1) + gState.composedName;
  const std::string temporary = written + ".fake";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return nullptr;
  const bool whole =
      std::fwrite(gState.composedContent.data(), 1, gState.composedContent.size(), f) == gState.composedContent.size();
  if (std::fclose(f) != 0 || !whole || chmod(temporary.c_str(), 0644) != 0 ||
      std::rename(temporary.c_str(), written.c_str()) != 0) {
    unlink(temporary.c_str());
    return nullptr;
  }
  // A compose whose session went hears nothing more.
  if (!gState.composeStatus.empty())
    ReportStatus(status(written));
  else if (gState.composeFailsAfterWrite == 0)
    ReportStatus(ZF_STATUS_FILE_SAVED + written);
  if (gState.composeFailsAfterWrite != 0) {
    tLastError = gState.composeFailsAfterWrite;
    return nullptr;
  }
  // Never read through: the client only hands it back.
  static char composed;
  return reinterpret_cast<ZfOp>(&composed);
}
ZfOp zovafyComposeZovapay(ZfSession, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, int64_t) {
  return nullptr;
}
ZfOp zovafyComposeZovabill(ZfSession, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, int64_t) {
  return nullptr;
}
ZfOp zovafyComposeZovachat(ZfSession, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, int64_t, ZfText) {
  return nullptr;
}
ZfOp zovafyDecryptContainer(ZfSession, ZfText) { return nullptr; }
ZfText zovafyParseHeader(ZfOp, ZfText name) {
  Record("zovafyParseHeader", ToU8(name));
  return Result("header " + ToU8(name));
}
ZfText zovafyParseBody(ZfOp) { return Result(""); }
ZfText zovafyParseFileList(ZfOp) { return Result(""); }
int64_t zovafyParseExtractFile(ZfOp, int64_t, ZfText) { return 0; }
int64_t zovafyParseSenderAuthenticated(ZfOp) { return 0; }
ZfText zovafyGetTransactionIds(ZfOp) {
  if (gState.during) gState.during("ids");
  return Result(gState.transactionIds);
}
ZfOp zovafyCreateZovabillPDF(ZfSession, ZfText, ZfText, ZfText, ZfText) { return nullptr; }
ZfText zovafyValidateZovabillPDF(ZfSession, ZfText, ZfText) { return Result(""); }
#ifndef FAKE_SDK_LACKS_SEND_EMAIL
int64_t zovafySendEmail(ZfSession, ZfText, ZfText, ZfText) { return 0; }
#endif

}  // extern "C"
