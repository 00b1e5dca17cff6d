// The automatic update: at most once a week when a main window closes, and
// whenever the user asks, the client reads the operator's update feed, picks
// the first entry newer than itself that this machine can run, and after
// asking either opens the entry's web page or downloads its package on a
// worker thread, hands it to the desktop to install and ends.
//
// Nothing downloaded is handed on unchecked: the feed must carry a valid
// detached signature made with the operator's update key (built in at build
// time), a package entry must name an https address and the package's
// SHA-256, and a download counts only with transfer code 0, HTTP status 200
// and that hash. A lock file in the user folder keeps two client processes
// from running automatic checks at once.
//
// Everything runs on the main thread except the download itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/client_context.h"
#include "services/settings.h"
#include "services/update_text_ids.h"
#include "zovafy2.h"

namespace zc {

// The product whose entries the client reads.
constexpr const char* kUpdateProductKey = "zovamail";
// Seconds between automatic checks (7 days).
constexpr int64_t kUpdateCheckInterval = 604800;
// The expected package size in MB; it only scales the progress bar.
constexpr int64_t kExpectedPackageMB = 23;
// A lock older than this (seconds) belongs to a check that never finished.
constexpr int64_t kUpdateLockStaleSeconds = 3600;

// One package download, shared by the check and its worker. The worker
// writes transferCode and httpStatus, releases everything it used and sets
// done last; the check reads the results only after it has seen done.
struct UpdateDownload {
  ZfSession session = nullptr;  // the check's session (not used by the worker)
  std::string url;
  std::string file;
  std::atomic<int64_t> done{0};   // 1 when the worker has finished, successfully or not
  std::atomic<int64_t> bytes{0};  // bytes received so far
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
  int64_t transferCode = -1;  // the transport's code (libcurl's), 0 on success
  int64_t httpStatus = 0;
  std::atomic<int> cancel{0};  // set by the main thread: the user closed the bar
};

// Called when a check ends (after the interval test): 1 when the package was
// handed on, else 0.
using UpdateDoneCallback = std::function<void(int64_t result)>;

// A check as the windows run it: manual 1 from the configuration dialog's
// update button, 0 when the reader, compose or payment-document window
// closes (then only when due and when no other process is checking).
void CheckForUpdate(ClientContext& ctx, int64_t manual);

// The check itself. lastCheck: seconds of the last check (0: due now);
// automatic 0 shows every outcome to the user, 1 only logs. After the package
// was handed on the program ends (see SetUpdateEndProcedure).
void au_CheckForUpdate(int64_t lastCheck, const std::string& productKey, const ProxySettings& proxySettings,
                       UpdateDoneCallback done, int64_t automatic, int64_t expectedMB);

// The worker: downloads job->url into job->file (certificate checks on,
// through the job's proxy), then sets job->done.
void au_DownloadThread(std::shared_ptr<UpdateDownload> job);
// The transport's progress procedure: `job` is the UpdateDownload's address;
// stores the byte count. 0.
int64_t au_DownloadProgressCb(int64_t bytes, int64_t job);

// Yes/no questions titled text 1: install (text 2) or open the page (text 9).
bool au_AskInstallUpdate(const std::string& version, const std::string& productName);
bool au_AskOpenUpdateLink(const std::string& version, const std::string& productName);

// True when the administrator file sets DenyUpdateCheck to a number other
// than 0; false when it does not, or when the file is missing or unreadable.
bool au_IsUpdateCheckDenied();

// Sets the settings' lastUpdateCheck to now and saves the settings.
void UpdateCheckDone(ClientContext& ctx, int64_t result);

// The "AutoUpdate" texts: loaded at program entry in the system language;
// before that the first lookup loads that language.
void InitLanguageAutoUpdate(const std::string& language);
// The text of the id, "?" outside the table.
std::string AutoUpdateText(int64_t id);
// The text with "<NAME>" placeholders filled pair by pair (the first empty
// name ends the replacement).
std::string AutoUpdateTextVars(int64_t id, const std::string& name1, const std::string& value1,
                               const std::string& name2 = "", const std::string& value2 = "",
                               const std::string& name3 = "", const std::string& value3 = "",
                               const std::string& name4 = "", const std::string& value4 = "",
                               const std::string& name5 = "", const std::string& value5 = "");
// The same by name; code names its texts (the numbers above are for table
// tests).
std::string AutoUpdateText(UpdateText id);
std::string AutoUpdateTextVars(UpdateText id, const std::string& name1, const std::string& value1,
                               const std::string& name2 = "", const std::string& value2 = "",
                               const std::string& name3 = "", const std::string& value3 = "",
                               const std::string& name4 = "", const std::string& value4 = "",
                               const std::string& name5 = "", const std::string& value5 = "");

// ---- the lock file (UpdateLockFile) -----------------------------------------

// Creates the lock file exclusively (mode 0600, never through a symbolic
// link) with "Doing update check at <local time>"; a stale lock is removed
// first. False when another process holds it or it cannot be made.
bool AcquireUpdateLock();
// Deletes the lock file when this process made it.
void ReleaseUpdateLock();
// True when the lock file's time lies more than kUpdateLockStaleSeconds
// from now (either way: a clock set back must not keep it for ever).
bool IsUpdateLockStale(const std::string& path);
// Start-up: deletes a lock left by a check that never finished, and only
// such a lock; true when one was deleted.
bool RemoveStaleUpdateLock();

// ---- the machine ------------------------------------------------------------

// The C library's version, "2.18" when it reports none.
std::string UpdateRequirement();

struct UpdatePlatform {
  std::string name;       // "linux deb" or "linux rpm"
  std::string extension;  // ".deb" or ".rpm"
};
// deb when "dpkg --help" prints anything, else rpm.
UpdatePlatform DetectUpdatePlatform();

// ---- what the windows provide -----------------------------------------------

// The small progress bar shown during the download: open(mode, width,
// height, caption) with mode 1 percentage or 2 cycling, set(value), pump()
// lets one pending window event through, close(), closed() true once the
// user closed the bar (which ends the download). Unset members do nothing.
struct UpdateProgressProcedures {
  void (*open)(int mode, int width, int height, const std::string& caption) = nullptr;
  void (*set)(int64_t value) = nullptr;
  void (*pump)() = nullptr;
  void (*close)() = nullptr;
  bool (*closed)() = nullptr;
};
void SetUpdateProgressProcedures(const UpdateProgressProcedures& procedures);

// What ends the program after the package was handed to the desktop
// (EndProcessNow; null restores it). Tests put a procedure that returns.
void SetUpdateEndProcedure(void (*end)());

}  // namespace zc
