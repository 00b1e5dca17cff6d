#include "app/config/program_password.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_line.h"
#include "common/files.h"
#include "common/log.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

void (*gResetEnd)() = nullptr;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// No early exit on the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Returns only when a test replaced the end.
void RestartAndEnd() {
  if (!CurrentLauncher().Start({ProgramPath()})) ZF_LOG(zf::kCrit, "Unable to start " + ProgramPath() + " again.");
  if (gResetEnd != nullptr) {
    gResetEnd();
    return;
  }
  EndProcessNow();
}

}  // namespace

bool ProgramPasswordMatches(const std::string& entry, const std::string& checkValue, const std::string& accountPassword,
                            const std::string& deviceKey) {
  if (entry.empty()) return false;
  const std::string hash = accountPassword.empty()
                               ? cryptoHashOfStringStr("sha-256", entry)
                               : cryptoHashOfStringStr("sha-256", deviceKey + entry + accountPassword);
  return !hash.empty() && SameText(Upper(hash), Upper(checkValue));
}

int64_t CommandLineProgramPassword(const ClientContext& ctx, const std::string& checkValue,
                                   const std::string& accountPassword) {
  const std::string entry = CommandLinePassword(ctx.parameters);
  if (entry.empty()) return -1;
  return ProgramPasswordMatches(entry, checkValue, accountPassword, ctx.deviceKey) ? 1 : 0;
}

bool ProgramPasswordCheck(const ClientContext& ctx, const AskPasswordProcedure& ask) {
  const ClientSettings& s = ctx.settings;
  if (s.usePass == 1) {
    const int64_t answer = ask ? ask(s.secKey, s.zovafyPassword) : -1;
    if (answer == 1) return true;
    if (answer < 0)
      CurrentDialogs().Message(Lang(Text::ClientTitle),
                               "The program password is needed. Without a display, give it with -p - (one line on "
                               "standard input).",
                               DialogIcon::Warning);
    else
      CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::PasswordInvalid), DialogIcon::Warning);
    return false;
  }
  const std::string hash = cryptoHashOfStringStr("sha-256", ctx.deviceKey + s.zovafyPassword);
  if (!hash.empty() && SameText(hash, s.secKey)) return true;
  CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::PasswordInvalid) + " [security alert]",
                           DialogIcon::Warning);
  return false;
}

void ResetConfiguration(ClientContext& ctx, int deleteFiles) {
  const std::string identity = IdentityFilePath();
  if (Exists(identity)) {
    if (SdkRemoveIdentityFile(identity) != 1) {
      const int64_t code = sdk::zovafyLastError();
      ZF_LOG(zf::kCrit, "Unable to remove the identity file " + identity + " (" + std::to_string(code) +
                            "); the configuration stays.");
      MessageDialog(code, "", "", "");
      return;
    }
  }

  const std::string folder = zf::GetAppDataDir();
  if (deleteFiles == 1) {
    const std::string database = folder + "zovafy_db.dat";
    if (Exists(database) && unlink(database.c_str()) != 0)
      ZF_LOG(zf::kCrit, "Unable to delete " + database + ": errno " + std::to_string(errno));
    const std::string ini = SettingsFilePath();
    if (unlink(ini.c_str()) == 0) {
      RestartAndEnd();
      return;
    }
    ZF_LOG(zf::kCrit,
           "Unable to delete " + ini + ": errno " + std::to_string(errno) + "; clearing the account in it instead.");
  }

  ClientSettings& s = ctx.settings;
  for (std::string* field :
       {&s.zovafyProviderData, &s.zovafyProviderName, &s.zovafyServer, &s.zovafySenderName, &s.zovafyUsername,
        &s.zovafyPassword, &s.zovafyAccountType, &s.zovafySupportMail, &s.zovafySupportContact, &s.zovafyProviderHP})
    field->clear();
  s.usePass = 0;
  s.useSecDrive.clear();
  ctx.deviceKey = GetClientDeviceKey(s);
  if (!SaveSettings(ctx)) ZF_LOG(zf::kCrit, "Unable to save the cleared settings to " + SettingsFilePath());
  RestartAndEnd();
}

void SetResetEndProcedure(void (*end)()) { gResetEnd = end; }

}  // namespace zc
