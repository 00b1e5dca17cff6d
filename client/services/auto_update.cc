#include "services/auto_update.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/admin_file.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/endpoints.h"
#include "services/get_proxy.h"
#include "services/json_node.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/update_verify.h"

extern const unsigned char kAutoUpdateTable[];
extern const unsigned long kAutoUpdateTableSize;

namespace zc {
namespace {

// ---- texts ------------------------------------------------------------------

std::mutex gTextMutex;
std::unique_ptr<zf::LanguageTable> gTexts;

const zf::LanguageTable& Texts() {
  std::lock_guard<std::mutex> lock(gTextMutex);
  if (!gTexts) {
    gTexts = std::make_unique<zf::LanguageTable>();
    gTexts->name = "AutoUpdate";
    zf::LoadLanguageFromMemory(kAutoUpdateTable, zf::GetSystemLanguage(), *gTexts,
                               static_cast<int64_t>(kAutoUpdateTableSize));
  }
  return *gTexts;
}

// ---- windows and the end ----------------------------------------------------

UpdateProgressProcedures gProgress;
void (*gEnd)() = nullptr;

void EndProgram() {
  if (gEnd != nullptr)
    gEnd();
  else
    EndProcessNow();
}

// ---- the lock ---------------------------------------------------------------

bool gLockHeld = false;

std::string LocalTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// ---- feed entries -----------------------------------------------------------

// A string member's value; absent members and other kinds read as empty.
std::string MemberText(const JsonNode* node, const std::string& name) {
  const JsonNode* m = json_Member(node, name);
  return m != nullptr && json_GetType(*m) == kJsonString ? m->text : std::string();
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() > n && zf::AsciiLower(s.substr(0, n)) == prefix;
}

// The last segment of the URL's path, when it can be a file name in our own
// folder: no control characters, not "." or "..".
std::string PackageFileName(const std::string& url) {
  const std::string path = zf::GetURLPartEx(url, "/PT/");
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return {};
  if (name == "." || name == "..") return {};
  return name;
}

// ".deb" for "x.DEB"; empty without a dot.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : zf::AsciiLower(name.substr(dot));
}

// What a suitable entry came to.
enum class EntryOutcome {
  kNotFound,  // treated as no suitable entry: a manual check says up to date
  kHandled,   // the user was asked, or told why nothing happens
  kHandedOn,  // the verified package went to the desktop
};

struct CheckContext {
  bool manual = false;
  SdkSession session;
  UpdateDoneCallback done = nullptr;
  UpdatePlatform platform;
  std::string productName;
  ProxyChoice proxy;
  int64_t expectedMB = 0;
};

// Downloads the package into a private folder of its own while the progress
// bar shows the bytes; hands it on only when it passed every check.
EntryOutcome DownloadAndHandOn(CheckContext& c, const std::string& url, const std::string& name,
                               const std::string& sha256) {
  const std::string folder = zf::mkTempDir("zovafy_update_");
  if (folder.empty()) {
    ZF_LOG(zf::kCrit, "Can not create a folder for the update download.");
    if (c.manual) ShowInfoMessage(AutoUpdateText(UpdateText::DownloadCorrupt));
    return EntryOutcome::kHandled;
  }
  const std::string file = folder + name;
  ZF_LOG(zf::kVerb, "saving " + url + " to " + file);

  auto job = std::make_shared<UpdateDownload>();
  job->session = c.session.get();
  job->url = url;
  job->file = file;
  job->proxy = c.proxy.proxy;
  job->proxyUser = c.proxy.user;
  job->proxyPassword = c.proxy.password;
  std::thread worker;
  try {
    worker = std::thread(au_DownloadThread, job);
  } catch (const std::system_error&) {
    ZF_LOG(zf::kCrit, "Can not start the update download.");
    if (c.manual) ShowInfoMessage(AutoUpdateText(UpdateText::DownloadCorrupt));
    zf::whackFile(folder);
    return EntryOutcome::kHandled;
  }

  const bool cycling = c.expectedMB < 1;
  if (gProgress.open != nullptr) gProgress.open(cycling ? 2 : 1, 200, 30, "Download...");
  while (job->done.load(std::memory_order_acquire) != 1) {
    const int64_t value = cycling ? 0
                                  : std::llround(static_cast<double>(job->bytes.load(std::memory_order_relaxed)) *
                                                 100.0 / (static_cast<double>(c.expectedMB) * 1024.0 * 1024.0));
    if (gProgress.set != nullptr) gProgress.set(value);
    if (gProgress.pump != nullptr) gProgress.pump();
    if (gProgress.closed != nullptr && gProgress.closed()) job->cancel.store(1, std::memory_order_relaxed);
    CurrentClock().SleepMs(5);
  }
  worker.join();
  if (gProgress.close != nullptr) gProgress.close();
  if (job->cancel.load(std::memory_order_relaxed) != 0) {
    // The user's choice: nothing to report.
    ZF_LOG(zf::kInfo, "The update download was cancelled.");
    zf::whackFile(folder);
    return EntryOutcome::kHandled;
  }

  const int64_t size = zf::FileSize(file).value_or(0);
  std::string fault;
  if (job->transferCode != 0)
    fault = "transfer failed: " + zf::CURL_ErrorText(job->transferCode);
  else if (job->httpStatus != 200)
    fault = "HTTP status " + std::to_string(job->httpStatus);
  else if (size < 1)
    fault = "empty file";
  else if (!FileMatchesSha256(file, sha256))
    fault = "SHA-256 differs from the signed update information";

  if (fault.empty()) {
    c.session.End();
    if (c.done != nullptr) c.done(1);
    ZF_LOG(zf::kVerb, "Now running downloaded setup and end myself.");
    // The lock would otherwise keep automatic checks away until it is stale.
    ReleaseUpdateLock();
    OpenURLInBrowser(file);
    EndProgram();
    return EntryOutcome::kHandedOn;
  }
  ZF_LOG(zf::kWarn, "Update download not used (" + fault + ").");
  ZF_LOG(zf::kWarn, "I was not able to download the file [" + url + "] (" + std::to_string(job->transferCode) + ")");
  if (c.manual) ShowInfoMessage(AutoUpdateText(UpdateText::DownloadCorrupt));
  zf::whackFile(folder);
  return EntryOutcome::kHandled;
}

EntryOutcome HandleSuitableEntry(CheckContext& c, int64_t n, const JsonNode& entry) {
  const std::string version = MemberText(&entry, "version");
  const std::string url = MemberText(&entry, "url");
  const std::string link = MemberText(&entry, "link");

  if (!link.empty()) {
    // A web page only: a path or another scheme would open a file unchecked.
    if (!StartsWithNoCase(link, "https://") && !StartsWithNoCase(link, "http://")) {
      ZF_LOG(zf::kWarn, "Update link is not a web address. I do not open it. [" + link + "]");
      if (c.manual) InfoMessage(AutoUpdateText(UpdateText::ServerInformationInvalid));
    } else if (au_AskOpenUpdateLink(version, c.productName)) {
      OpenURLInBrowser(link);
    }
    return EntryOutcome::kHandled;
  }

  const std::string name = PackageFileName(url);
  if (ExtensionOf(name) != c.platform.extension) {
    ZF_LOG(zf::kWarn, "Update download-url is not of format " + c.platform.extension + ". I skip download! [" +
                          zf::GetURLPartEx(url, "/PT/") + "]");
    return EntryOutcome::kNotFound;
  }
  const std::string sha256 = MemberText(&entry, "sha256");
  if (!IsUsableEndpointUrl(url) || !IsSha256Text(sha256)) {
    ZF_LOG(zf::kWarn, "Update entry " + std::to_string(n) +
                          " has no https download-url with its SHA-256. I skip download! [" + url + "]");
    if (c.manual) InfoMessage(AutoUpdateText(UpdateText::ServerInformationInvalid));
    return EntryOutcome::kHandled;
  }
  if (!au_AskInstallUpdate(version, c.productName)) return EntryOutcome::kHandled;
  return DownloadAndHandOn(c, url, name, sha256);
}

// The feed, its signature and the entries, up to the first suitable entry
// and what became of it. *feedUsable is false when the feed itself was
// unusable (the user was told so already).
EntryOutcome ReadFeedAndHandle(CheckContext& c, const std::string& productKey, const std::string& requirement,
                               const ProxySettings& proxySettings, bool* feedUsable) {
  *feedUsable = true;
  const std::string feedUrl = UpdateFeedUrl();
  ZF_LOG(zf::kVerb, "Looking for update-information file [" + feedUrl + "].");
  const std::string searchUrl = zf::GetURLPartEx(feedUrl, "/PC/") + "://" + zf::GetURLPartEx(feedUrl, "/WS/") + "/";
  ZF_LOG(zf::kVerb, "Proxy search domain is [" + searchUrl + "]");
  GetProxyForURL(searchUrl, c.proxy, proxySettings);
  {
    SdkSetProxy(c.session.get(), c.proxy.proxy, c.proxy.user, c.proxy.password);
  }

  // The same query on both, so that no cache answers either.
  const std::string query = "?x=" + zf::RandomAlnumString(10);
  const std::string feed = zovafyGetURLStr(c.session.get(), feedUrl + query);
  if (feed.empty() || feed[0] != '{') {
    ZF_LOG(zf::kWarn, "Update-information is not valid json: [" + feed.substr(0, 150) + "] (only the first 150 chars)");
    if (c.manual) InfoMessage(AutoUpdateText(UpdateText::ServerInformationInvalid));
    *feedUsable = false;
    return EntryOutcome::kNotFound;
  }
  const std::string signature = zovafyGetURLStr(c.session.get(), feedUrl + ".sig" + query);
  if (!VerifyUpdateFeed(feed, signature, BuiltInUpdateFeedKey())) {
    ZF_LOG(zf::kWarn, "Update-information is not signed with the operator's update key (signature of " +
                          std::to_string(signature.size()) + " characters). I ignore it.");
    if (c.manual) InfoMessage(AutoUpdateText(UpdateText::ServerInformationInvalid));
    *feedUsable = false;
    return EntryOutcome::kNotFound;
  }
  ZF_LOG(zf::kVerb, "Downloaded update-information file with " + std::to_string(feed.size()) + " bytes.");

  const std::unique_ptr<JsonNode> root = json_Parse(feed);
  if (!root) return EntryOutcome::kNotFound;
  const JsonNode* product = json_Member(root.get(), productKey);
  const JsonNode* list = json_Member(json_Member(product, c.platform.name), "64");
  if (list == nullptr || json_GetType(*list) != kJsonArray || list->items.empty()) {
    ZF_LOG(zf::kInfo, "No update information for [" + productKey + "][" + c.platform.name + "][64].");
    return EntryOutcome::kNotFound;
  }
  c.productName = MemberText(product, "name");
  ZF_LOG(zf::kVerb, "Processing update information for [" + productKey + "][" + c.platform.name +
                        "][64]. Productname: [" + c.productName + "]");
  for (size_t i = 0; i < list->items.size(); ++i) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    const JsonNode& entry = *list->items[i];
    const std::string version = MemberText(&entry, "version");
    const std::string required = MemberText(&entry, "requires");
    ZF_LOG(zf::kVerb, "Entry " + std::to_string(n) + ": Version " + version + " Requires " + required + " URL " +
                          MemberText(&entry, "url") + " Link " + MemberText(&entry, "link"));
    ZF_LOG(zf::kVerb, std::string("Compare with my version ") + kAppVersionText + " and my OS Version " + requirement);
    const bool suitable = !version.empty() && zf::CompareVersions(requirement, required) >= 0 &&
                          zf::CompareVersions(version, kAppVersionText) == 1;
    if (!suitable) {
      ZF_LOG(zf::kVerb, "Entry " + std::to_string(n) + " not suitable.");
      continue;
    }
    ZF_LOG(zf::kVerb, "Identified entry " + std::to_string(n) + " as suitable update!");
    return HandleSuitableEntry(c, n, entry);
  }
  return EntryOutcome::kNotFound;
}

}  // namespace

// ---- texts ------------------------------------------------------------------

void InitLanguageAutoUpdate(const std::string& language) {
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "AutoUpdate";
  zf::LoadLanguageFromMemory(kAutoUpdateTable, language, *table, static_cast<int64_t>(kAutoUpdateTableSize));
  std::lock_guard<std::mutex> lock(gTextMutex);
  gTexts = std::move(table);
}

std::string AutoUpdateText(int64_t id) { return zf::GetCatalogEntry(Texts(), id); }

std::string AutoUpdateTextVars(int64_t id, const std::string& name1, const std::string& value1,
                               const std::string& name2, const std::string& value2, const std::string& name3,
                               const std::string& value3, const std::string& name4, const std::string& value4,
                               const std::string& name5, const std::string& value5) {
  return zf::FormatErrorMessage(Texts(), id,
                                {{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}, {name5, value5}});
}

std::string AutoUpdateText(UpdateText id) { return AutoUpdateText(static_cast<int64_t>(id)); }

std::string AutoUpdateTextVars(UpdateText id, const std::string& name1, const std::string& value1,
                               const std::string& name2, const std::string& value2, const std::string& name3,
                               const std::string& value3, const std::string& name4, const std::string& value4,
                               const std::string& name5, const std::string& value5) {
  return AutoUpdateTextVars(static_cast<int64_t>(id), name1, value1, name2, value2, name3, value3, name4, value4, name5,
                            value5);
}

// ---- questions, administrator, date -----------------------------------------

bool au_AskInstallUpdate(const std::string& version, const std::string& productName) {
  return CurrentDialogs().Ask(AutoUpdateTextVars(UpdateText::UpdateAvailableTitle, "NAME", productName),
                              AutoUpdateTextVars(UpdateText::UpdateAvailable, "VERSION", version, "NAME", productName),
                              {Answer::Yes, Answer::No}, Answer::No) == Answer::Yes;
}

bool au_AskOpenUpdateLink(const std::string& version, const std::string& productName) {
  return CurrentDialogs().Ask(
             AutoUpdateTextVars(UpdateText::UpdateAvailableTitle, "NAME", productName),
             AutoUpdateTextVars(UpdateText::UpdateAvailableVisitSite, "VERSION", version, "NAME", productName),
             {Answer::Yes, Answer::No}, Answer::No) == Answer::Yes;
}

bool au_IsUpdateCheckDenied() {
  int64_t deny = 0;
  if (!ReadAdministratorNumber(AdministratorFilePath(), "DenyUpdateCheck", 0, &deny)) return false;
  return deny != 0;
}

void UpdateCheckDone(ClientContext& ctx, int64_t) {
  ctx.settings.lastUpdateCheck = static_cast<int64_t>(std::time(nullptr));
  SaveSettings(ctx);
}

// ---- the lock ---------------------------------------------------------------

bool IsUpdateLockStale(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  const int64_t age = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(st.st_mtime);
  return age > kUpdateLockStaleSeconds || age < -kUpdateLockStaleSeconds;
}

bool AcquireUpdateLock() {
  const std::string path = UpdateLockFile();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const bool written = zf::WriteAll(fd, "Doing update check at " + LocalTimeText(std::time(nullptr)));
      close(fd);
      if (!written) {
        unlink(path.c_str());
        ZF_LOG(zf::kWarn, "Can not write the update lock file [" + path + "]. No update check.");
        return false;
      }
      gLockHeld = true;
      return true;
    }
    if (errno != EEXIST) {
      ZF_LOG(zf::kWarn, "Can not create the update lock file [" + path + "] (errno " + std::to_string(errno) +
                            "). No update check.");
      return false;
    }
    if (attempt > 0 || !IsUpdateLockStale(path)) break;
    ZF_LOG(zf::kInfo, "Removing a stale update lock file [" + path + "].");
    unlink(path.c_str());
  }
  ZF_LOG(zf::kVerb, "Skipped update check as someone else is already doing so. Lock-file: [" + path + "]");
  return false;
}

void ReleaseUpdateLock() {
  if (!gLockHeld) return;
  gLockHeld = false;
  unlink(UpdateLockFile().c_str());
}

bool RemoveStaleUpdateLock() {
  const std::string path = UpdateLockFile();
  if (!IsUpdateLockStale(path)) return false;
  ZF_LOG(zf::kInfo, "Removing a stale update lock file [" + path + "].");
  return unlink(path.c_str()) == 0;
}

// ---- the machine ------------------------------------------------------------

std::string UpdateRequirement() {
  const char* v = gnu_get_libc_version();
  return v != nullptr && *v != '\0' ? std::string(v) : std::string("2.18");
}

UpdatePlatform DetectUpdatePlatform() {
  std::string output;
  CurrentLauncher().Run({"dpkg", "--help"}, &output, {}, 1 << 20);
  const size_t first = output.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) return {"linux deb", ".deb"};
  return {"linux rpm", ".rpm"};
}

// ---- windows and the end ----------------------------------------------------

void SetUpdateProgressProcedures(const UpdateProgressProcedures& procedures) { gProgress = procedures; }
void SetUpdateEndProcedure(void (*end)()) { gEnd = end; }

// ---- the download -----------------------------------------------------------

int64_t au_DownloadProgressCb(int64_t bytes, int64_t job) {
  reinterpret_cast<UpdateDownload*>(static_cast<intptr_t>(job))->bytes.store(bytes, std::memory_order_relaxed);
  return 0;
}

void au_DownloadThread(std::shared_ptr<UpdateDownload> job) {
  int64_t error = 0;
  zf::CURL_Context* ctx = zf::CURL_NewContext(job->proxy, job->proxyUser, job->proxyPassword, &error, 0);
  int64_t code = error != 0 ? error : -1;
  int64_t status = 0;
  if (ctx != nullptr) {
    zf::CURL_Request request;
    zf::CURL_InitRequest(job->url, request, ctx, "GET");
    request.downloadFile = job->file;
    request.progressCallback = &au_DownloadProgressCb;
    request.progressValue = static_cast<int64_t>(reinterpret_cast<intptr_t>(job.get()));
    // Also while the server sends nothing: the user's close ends the wait.
    request.waitProc = [](void* download) {
      return static_cast<UpdateDownload*>(download)->cancel.load(std::memory_order_relaxed);
    };
    request.waitContext = job.get();
    const int64_t result = zf::CURL_doRequest(request);
    // A file that could not be written counts as a failed transfer.
    code = result == 0 ? 0 : (request.lastCurlError != 0 ? request.lastCurlError : int64_t{CURLE_WRITE_ERROR});
    status = request.httpStatus;
    zf::CURL_ClearRequest(request);
    zf::CURL_FreeContext(ctx);
  }
  job->transferCode = code;
  job->httpStatus = status;
  job->done.store(1, std::memory_order_release);
}

// ---- the check --------------------------------------------------------------

void au_CheckForUpdate(int64_t lastCheck, const std::string& productKey, const ProxySettings& proxySettings,
                       UpdateDoneCallback done, int64_t automatic, int64_t expectedMB) {
  CheckContext c;
  c.manual = automatic == 0;
  c.done = done;
  c.expectedMB = expectedMB;

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (lastCheck != 0 && now - lastCheck < kUpdateCheckInterval) {
    ZF_LOG(zf::kVerb, "No update check because the time is not due.");
    return;
  }
  if (au_IsUpdateCheckDenied()) {
    if (c.manual) InfoMessage(AutoUpdateText(UpdateText::BlockedByAdministrator));
    if (done != nullptr) done(0);
    return;
  }

  c.platform = DetectUpdatePlatform();
  const std::string requirement = UpdateRequirement();
  ZF_LOG(zf::kInfo, "Start update-check. My requirement value is [" + requirement + "].");

  c.session = SdkSession(SdkNewSession("", "", "", "", ""));
  if (c.session.get() == nullptr) {
    ZF_LOG(zf::kCrit, "Can not get session for update check! zovafy SDK problem?");
    if (c.manual) InfoMessage(AutoUpdateText(UpdateText::ServerUnreachable));
    return;
  }

  bool feedUsable = true;
  const EntryOutcome outcome = ReadFeedAndHandle(c, productKey, requirement, proxySettings, &feedUsable);
  if (outcome == EntryOutcome::kHandedOn) return;  // reached only when the end procedure returns
  if (c.manual && feedUsable && outcome == EntryOutcome::kNotFound)
    InfoMessage(AutoUpdateTextVars(UpdateText::UpToDate, "NAME", c.productName));
  if (done != nullptr) done(0);
}

void CheckForUpdate(ClientContext& ctx, int64_t manual) {
  if (ctx.customisation.DisableUpdate != 0) {
    if (manual != 0) InfoMessage(AutoUpdateText(UpdateText::BlockedByAdministrator));
    return;
  }
  const auto done = [&ctx](int64_t result) { UpdateCheckDone(ctx, result); };
  if (manual != 0) {
    au_CheckForUpdate(0, kUpdateProductKey, ctx.settings.proxy, done, 0, kExpectedPackageMB);
    return;
  }
  if (!AcquireUpdateLock()) return;
  au_CheckForUpdate(ctx.settings.lastUpdateCheck, kUpdateProductKey, ctx.settings.proxy, done, 1, kExpectedPackageMB);
  ReleaseUpdateLock();
}

}  // namespace zc
