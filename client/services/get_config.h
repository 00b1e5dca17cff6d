// Provider selection and configuration without windows: the worker that
// fetches a provider configuration or starts a password reset, the checks of
// what the user typed, the operator's provider list and the "getConfig"
// text table. The provider dialog (ui/provider/get_config_dialog.h) drives them.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/get_config_text_ids.h"
#include "services/get_proxy.h"
#include "services/settings.h"
#include "zovafy2.h"

namespace zc {

// What the provider dialog hands back to the configuration completion.
struct ProviderConfigResult {
  std::string configuration;  // the configuration JSON; empty without one
  std::string password;       // the password it was fetched with
  ProxySettings proxy;        // the proxy settings as the dialog left them
};

// The job record shared by a dialog and its worker thread. The worker writes
// lastError, then result, then publishes both with a release store of
// `finished`; the dialog reads them only after an acquire load saw it set.
// Shared ownership keeps the record alive for whichever side ends last.
struct ConfigJob {
  static constexpr uint8_t kFetchConfiguration = 1;
  static constexpr uint8_t kResetPassword = 2;

  uint8_t mode = kFetchConfiguration;
  std::atomic<int64_t> lastError{0};
  std::string result;  // the configuration JSON, "FAIL" or "done"; read after Finished()
  std::string email;   // e-mail address, or the user name of the provider window
  std::string password;
  std::string providerURL;  // empty: the lookup service names the provider
  std::string proxy, proxyUser, proxyPassword;
  std::atomic<bool> finished{false};

  bool Finished() const { return finished.load(std::memory_order_acquire); }
};

// The worker's body (thread name "tPLS"): one SDK call on the job.
void getConfig_Thread(ConfigJob& job);
// Runs getConfig_Thread on a detached thread that shares the job. False when
// no thread could be started (the job is then left unfinished).
bool StartConfigJob(const std::shared_ptr<ConfigJob>& job);
// A job of the mode with the proxy chosen for the lookup service's address
// from the settings (on the calling thread: proxy discovery is main-thread only).
std::shared_ptr<ConfigJob> NewConfigJob(uint8_t mode, const ProxySettings& settings);

// True when the text, trimmed and lower-cased, begins with "https://" or "http://".
bool IsHttpUrl(const std::string& text);
// The same for "https://" alone: credentials and provider data travel only over TLS.
bool IsHttpsUrl(const std::string& text);

// The getConfig text that refuses the input of the login window (e-mail
// address trimmed and lower-cased, password trimmed), or none when it may go.
std::optional<ConfigText> CheckLoginInput(const std::string& email, const std::string& password);
// The same for the provider window (provider URL, user name, password).
std::optional<ConfigText> CheckProviderInput(const std::string& providerUrl, const std::string& user,
                                             const std::string& password);

// The settings hold no proxy at all: take the one the environment names
// (a "PAC:" value as a PAC location, anything else as the proxy server,
// credentials of a proxy URL moved into user and password).
void AdoptEnvironmentProxy(ProxySettings* settings);

// The operator's provider list as the dialog keeps it for the run.
struct ProviderList {
  bool attempted = false;                   // loaded once per run, even when that failed
  std::vector<std::string> names;           // sorted without regard to letter case
  std::map<std::string, std::string> urls;  // provider name -> https address
};
ProviderList& LoadedProviderList();

// Reads a provider list text: names of entries with an https url, sorted
// ascending without regard to letter case, and their addresses. False (and
// nothing filled) when the text is not a JSON object.
bool ParseProviderList(const std::string& text, std::vector<std::string>* names,
                       std::map<std::string, std::string>* urls);

// Downloads the list on the session (unless `text` is given) and parses it
// into LoadedProviderList(), once per run; later calls do nothing. A failed
// download shows getConfig text 1 as an error message; a list that is not
// valid JSON leaves the list empty. Returns the outcome for the caller.
enum class ProviderListOutcome { kAlreadyAttempted, kLoaded, kDownloadFailed, kInvalid };
ProviderListOutcome LoadProviderListOnce(ZfSession session, const std::string& text);

// The "getConfig" table: loaded in the system language on first use.
void InitLanguageGetConfig(const std::string& language);
// "?" for an id beyond the table.
std::string getConfigText(int64_t id);
// The same by name; code names its texts (the number is for table tests).
std::string getConfigText(ConfigText id);

}  // namespace zc
