#include "app/cmd_get_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/get_proxy.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {
namespace {

std::string Sha1Lower(const std::string& text) { return zf::AsciiLower(cryptoHashOfStringStr("sha-1", text)); }

// The code of an "ERROR:<code>" answer; 58 when it names none.
int64_t AnswerCode(const std::string& answer) {
  const int64_t code = answer.size() > 6 ? zf::NumericValue(answer.substr(6)) : 0;
  return code < 1 ? zf::kErrConnection : code;
}

enum class OldResult { kNone, kRemoved, kRefused };

// The result of an earlier run goes first, so that a failure leaves no file
// a caller could take for the new result. Only a file (or a link to one,
// which is removed itself) is ever deleted.
OldResult RemoveOldResult(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? OldResult::kNone : OldResult::kRefused;
  if (!S_ISREG(st.st_mode)) {
    struct stat target {};
    if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
      return OldResult::kRefused;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return OldResult::kRefused;
  return OldResult::kRemoved;
}

// What -G lacks: the address and the password go together, and without
// them the provider's address is needed.
std::vector<std::string> GetConfigurationCauses(const std::string& email, const std::string& password,
                                                const std::string& url) {
  if (!email.empty() && password.empty()) return {ClientText(Text::GetConfigNeedsPassword)};
  if (email.empty() && !password.empty()) return {ClientText(Text::GetConfigNeedsAddress)};
  if (email.empty() && url.empty()) return {ClientText(Text::GetConfigNeedsAddressOrUrl)};
  return {};
}

}  // namespace

std::string NormaliseTransactionIds(const std::string& ids) {
  std::string out;
  for (char c : ids) {
    if (c == ' ') continue;
    out.push_back(c == ';' || c == '_' ? ',' : c);
  }
  return out;
}

bool IsTransactionIdList(const std::string& ids) {
  bool digitBefore = false;
  for (char c : ids) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == ',' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

int64_t zovafyCommandlineGetConfiguration(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const std::string out = HandleComandlineParam(params, params["o"]);
  const std::string email = HandleComandlineParam(params, params["e"]);
  const std::string password = CommandLinePassword(params);
  const std::string url = HandleComandlineParam(params, params["U"]);
  // Passed on unexamined and without a proxy: the SDK decides between the
  // provider of -U and the lookup by address and password.
  const std::string config = zovafyGetConfigurationStr(email, password, url, "", "", "");
  if (config.empty()) {
    const int64_t code = sdk::zovafyLastError();
    MessageDialog(code, "ERROR: Failed getting configuration");
    ShowCommandLineCauses(GetConfigurationCauses(email, password, url));
    return code;
  }
  // Only nothing or a regular file is replaced (the path as SaveFile reads it).
  const bool replaceable = zf::MayReplaceFile(zf::ReplaceString(out, "\\", "/"));
  if (!replaceable) ZF_LOG(zf::kCrit, "[" + out + "] is not a file that may be replaced; it stays as it is.");
  if (!replaceable || !zf::SaveFile(out, config, false)) {
    MessageDialog(zf::kErrFileOpen, "ERROR: saving configuration to [" + out + "] config was [" + config + "]");
    // An -o that got no value was named at the start already.
    if (!params.IsUnfinished("o")) ShowCommandLineCauses(MissingValueCauses({{"o", out}}));
    return zf::kErrFileOpen;
  }
  return 0;
}

bool zovafyCommandlineGetTransactionInfo(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const std::string out = HandleComandlineParam(params, params["o"]);
  const std::string ids = NormaliseTransactionIds(HandleComandlineParam(params, params["i"]));
  if (ids.empty() || out.empty()) {
    MessageDialog(zf::kErrMissingParameters, "");
    ShowCommandLineCauses(MissingValueCauses({{"i", ids}, {"o", out}}));
    return false;
  }
  if (RemoveOldResult(out) == OldResult::kRefused) {
    ZF_LOG(zf::kCrit, "Result file [" + out + "] is not a file that may be replaced; nothing was deleted.");
    MessageDialog(zf::kErrFileOpen, "");
    return false;
  }
  if (!IsTransactionIdList(ids)) {
    ZF_LOG(zf::kCrit, "Transaction ids [" + ids + "] are not numbers joined by commas.");
    MessageDialog(zf::kErrInvalidParameter, "");
    return false;
  }

  const ClientSettings& s = ctx.settings;
  // A bare session for the downloads: no provider, no user, no login.
  ZfSession session = SdkNewSession("", "", "", "", "");
  SdkSetAppData(session, kAppName, kAppVersionText);
  ProxyChoice proxy;
  GetProxyForURL(s.zovafyServer, proxy, s.proxy);
  if (SdkSetProxy(session, proxy.proxy, proxy.user, proxy.password) == 0)
    ZF_LOG(zf::kWarn, "WARNING: Can not set proxy! Check your values.");

  // Every request is the server's address followed by the query.
  std::string base = s.zovafyServer;
  if (base.empty() || base.back() != '/') base += "/";
  auto get = [&](const std::string& query) { return zovafyGetURLStr(session, base + "sdk.php?" + query); };

  std::string answer = get("f=connect");
  if (answer.compare(0, 2, "OK") != 0) {
    int64_t code = sdk::zovafyLastError();
    ZF_LOG(zf::kCrit, "Provider-SDK connection failed: [" + std::to_string(code) + "] [" + answer + "]");
    if (code < 1) code = zf::kErrConnection;
    MessageDialog(code, "");
    return false;
  }
  const std::string challenge = zf::StringField(answer, 2, "|");
  const std::string sessionParameter = zf::StringField(answer, 3, "|");

  const std::string proof = Sha1Lower(Sha1Lower(s.zovafyPassword) + Sha1Lower(challenge));
  answer =
      get("f=login&n=" + zf::URLEncode(s.zovafyUsername, zf::kTextFormatUtf8) + "&p=" + proof + "&" + sessionParameter);
  if (answer.compare(0, 2, "OK") != 0) {
    ZF_LOG(zf::kCrit, "Provider-SDK login failed: [" + answer + "]");
    MessageDialog(AnswerCode(answer), "");
    return false;
  }

  const std::string states = get("f=gettransactionstatearray&t=" + ids + "&" + sessionParameter);
  get("f=logout&" + sessionParameter);
  if (states.compare(0, 1, "{") != 0 && states.compare(0, 1, "[") != 0) {
    ZF_LOG(zf::kCrit, "Provider-SDK gettransactionstatearray request failed: [" + states + "]");
    MessageDialog(AnswerCode(states), "");
    return false;
  }

  if (!zf::SaveFile(out, states, false)) {
    ZF_LOG(zf::kCrit, "Unable to save json result file: [" + out + "]");
    MessageDialog(zf::kErrFileOpen, "");
    return false;
  }
  ZF_LOG(zf::kInfo, "Successfully saved json result file: [" + out + "]");
  return true;
}

}  // namespace zc
