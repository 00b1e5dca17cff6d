#include "services/get_config.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/ascii.h"
#include "common/catalog.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "common/thread_name.h"
#include "services/desktop.h"
#include "services/endpoints.h"
#include "services/json_node.h"
#include "services/sdk_binding.h"

extern const unsigned char kGetConfigTable[];
extern const unsigned long kGetConfigTableSize;

namespace zc {
namespace {

// Characters as people count them: UTF-8 sequences, not bytes.
size_t CharacterCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::mutex gTableMutex;
std::atomic<const zf::LanguageTable*> gTable{nullptr};

const zf::LanguageTable* LoadTableLocked(const std::string& language) {
  // Every table loaded stays allocated: a text read on another thread stays valid.
  static auto* loaded = new std::vector<std::unique_ptr<zf::LanguageTable>>;
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "getConfig";
  zf::LoadLanguageFromMemory(kGetConfigTable, language, *table, static_cast<int64_t>(kGetConfigTableSize));
  loaded->push_back(std::move(table));
  gTable.store(loaded->back().get(), std::memory_order_release);
  return loaded->back().get();
}

}  // namespace

void getConfig_Thread(ConfigJob& job) {
  zf::SetCurrentThreadName("tPLS");
  ZF_LOG(zf::kVerb, "Configuration job of mode " + std::to_string(job.mode) + " started.");
  job.lastError.store(0, std::memory_order_relaxed);
  std::string result;
  if (job.mode == ConfigJob::kFetchConfiguration) {
    result = zovafyGetConfigurationStr(job.email, job.password, job.providerURL, job.proxy, job.proxyUser,
                                       job.proxyPassword);
    if (result.empty()) {
      job.lastError.store(sdk::zovafyLastError(), std::memory_order_relaxed);
      result = "FAIL";
    }
  } else if (job.mode == ConfigJob::kResetPassword) {
    job.lastError.store(SdkResetPassword(job.email, job.proxy, job.proxyUser, job.proxyPassword),
                        std::memory_order_relaxed);
    result = "done";
  } else {
    // An unknown mode must still end the job, or its dialog would wait for ever.
    job.lastError.store(77, std::memory_order_relaxed);
    result = "FAIL";
  }
  ZF_LOG(zf::kVerb, "Configuration job ended with code " + std::to_string(job.lastError.load()) + ".");
  job.result = std::move(result);
  job.finished.store(true, std::memory_order_release);
}

bool StartConfigJob(const std::shared_ptr<ConfigJob>& job) {
  if (!job) return false;
  try {
    std::thread([job] { getConfig_Thread(*job); }).detach();
  } catch (const std::system_error& e) {
    ZF_LOG(zf::kCrit, std::string("Can not start the configuration thread: ") + e.what());
    return false;
  }
  return true;
}

std::shared_ptr<ConfigJob> NewConfigJob(uint8_t mode, const ProxySettings& settings) {
  auto job = std::make_shared<ConfigJob>();
  job->mode = mode;
  ProxyChoice choice;
  GetProxyForURL(LookupServiceUrl(), choice, settings);
  job->proxy = choice.proxy;
  job->proxyUser = choice.user;
  job->proxyPassword = choice.password;
  return job;
}

bool IsHttpUrl(const std::string& text) {
  const std::string t = zf::AsciiLower(zf::TrimBlanks(text));
  return t.rfind("https://", 0) == 0 || t.rfind("http://", 0) == 0;
}

bool IsHttpsUrl(const std::string& text) { return zf::AsciiLower(zf::TrimBlanks(text)).rfind("https://", 0) == 0; }

std::optional<ConfigText> CheckLoginInput(const std::string& email, const std::string& password) {
  if (email.empty() || zf::cleanMailAddress(email, false).empty() || CharacterCount(password) < 6)
    return ConfigText::LoginInputRefused;
  return std::nullopt;
}

std::optional<ConfigText> CheckProviderInput(const std::string& providerUrl, const std::string& user,
                                             const std::string& password) {
  // A provider named over plain http would receive the password in the clear.
  if (!IsHttpsUrl(providerUrl) || CharacterCount(user) < 2 || CharacterCount(password) < 6)
    return ConfigText::ProviderInputRefused;
  return std::nullopt;
}

void AdoptEnvironmentProxy(ProxySettings* settings) {
  if (settings == nullptr || settings->proxySelection != 0 || !settings->proxyServer.empty() ||
      !settings->proxyPACFile.empty())
    return;
  const std::string env = getProxy_FromEnvironment();
  if (env.rfind("PAC:", 0) == 0) {
    settings->proxyPACFile = env.substr(4);
    settings->proxySelection = 2;
  } else if (!env.empty()) {
    settings->proxyServer = env;
    settings->proxySelection = 1;
    SplitProxyCredentials(settings);
  }
}

ProviderList& LoadedProviderList() {
  static ProviderList list;
  return list;
}

bool ParseProviderList(const std::string& text, std::vector<std::string>* names,
                       std::map<std::string, std::string>* urls) {
  const std::unique_ptr<JsonNode> root = json_Parse(text);
  if (root == nullptr || root->type != kJsonObject) return false;
  std::vector<std::string> found;
  std::map<std::string, std::string> addresses;
  for (const auto& [name, entry] : root->members) {
    const JsonNode* url = json_Member(&entry, "url");
    if (url == nullptr || url->type != kJsonString || url->text.empty()) continue;
    if (!IsHttpsUrl(url->text)) {
      ZF_LOG(zf::kWarn, "Provider [" + name + "] left out of the list: its address is not https.");
      continue;
    }
    addresses[name] = zf::TrimBlanks(url->text);
    found.push_back(name);
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    const std::string la = zf::AsciiLower(a), lb = zf::AsciiLower(b);
    return la != lb ? la < lb : a < b;
  });
  *names = std::move(found);
  *urls = std::move(addresses);
  return true;
}

ProviderListOutcome LoadProviderListOnce(ZfSession session, const std::string& given) {
  ProviderList& list = LoadedProviderList();
  if (list.attempted) return ProviderListOutcome::kAlreadyAttempted;
  list.attempted = true;
  const std::string address = ProviderListUrl();
  std::string text = given;
  if (text.empty()) {
    // Only over TLS with certificate checks: the list decides where passwords go.
    if (IsHttpsUrl(address)) text = zovafyGetURLStr(session, address);
    ZF_LOG(zf::kVerb, "got JSON result from " + address + " [" + zf::LoggableJson(text) + "]");
  }
  ProviderListOutcome outcome = ProviderListOutcome::kLoaded;
  if (zf::TrimBlanks(text).rfind('{', 0) != 0) {
    ZF_LOG(zf::kCrit, "Can not download the Provider-List from " + address);
    ShowErrorMessage(getConfigText(ConfigText::ProviderListFailed));
    text.clear();
    outcome = ProviderListOutcome::kDownloadFailed;
  }
  if (!ParseProviderList(text, &list.names, &list.urls)) {
    if (outcome == ProviderListOutcome::kLoaded) {
      ZF_LOG(zf::kCrit, "Invalid JSON in the Provider-List from " + address + ". Dialog will be empty.");
      outcome = ProviderListOutcome::kInvalid;
    }
    list.names.clear();
    list.urls.clear();
  }
  return outcome;
}

void InitLanguageGetConfig(const std::string& language) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  LoadTableLocked(language);
}

std::string getConfigText(int64_t id) {
  const zf::LanguageTable* t = gTable.load(std::memory_order_acquire);
  if (t == nullptr) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    t = gTable.load(std::memory_order_acquire);
    if (t == nullptr) t = LoadTableLocked(zf::GetSystemLanguage());
  }
  return zf::GetCatalogEntry(*t, id);
}

std::string getConfigText(ConfigText id) { return getConfigText(static_cast<int64_t>(id)); }

}  // namespace zc
