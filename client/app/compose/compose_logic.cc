#include "app/compose/compose_logic.h"

#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_texts.h"
#include "services/get_proxy.h"
#include "services/html_text.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {

int64_t ReminderDays(int64_t index) {
  static const int64_t kDays[kReminderEntries] = {1, 2, 3, 5, 7, 10};
  return index >= 0 && index < kReminderEntries ? kDays[index] : 3;
}

Text ReminderText(int64_t index) {
  static const Text kTexts[kReminderEntries] = {Text::Reminder1Day,  Text::Reminder2Days, Text::Reminder3Days,
                                                Text::Reminder5Days, Text::Reminder7Days, Text::Reminder10Days};
  return kTexts[index];
}

int64_t ReminderIndexForDays(int64_t days) {
  for (int64_t i = 0; i < kReminderEntries; ++i)
    if (zf::NumericValue(Lang(ReminderText(i))) == days) return i;
  return -1;
}

std::string ComposeEditorText(const std::string& body, const std::string& signature) {
  const std::string b = zf::IsHTML(body) ? HTMLToText(body) : body;
  const std::string s = zf::IsHTML(signature) ? HTMLToText(signature) : signature;
  return b + "\n" + s;
}

std::string ComposeTitle(const std::string& header, const std::string& version, int year, const std::string& provider) {
  std::string title = zf::ReplaceString(header, "<VERSION>", version);
  title = zf::ReplaceString(title, "<YEAR>", std::to_string(year));
  return zf::ReplaceString(title, "<PROVIDER>", provider);
}

std::string ConnectivityCheckUrl(const std::string& server) {
  if (server.empty()) return "";
  return server + (server.back() == '/' ? "" : "/") + "connCheck.html";
}

bool ComposeConnectivityCheck(const ClientContext& ctx) {
  const ClientSettings& s = ctx.settings;
  const std::string url = ConnectivityCheckUrl(s.zovafyServer);
  if (url.empty()) return true;
  if (sdk::zovafyNewSession == nullptr) return false;
  const SdkSession session(SdkNewSession("", "", "", "", ""));
  ProxyChoice proxy;
  GetProxyForURL(s.zovafyServer, proxy, s.proxy);
  if (SdkSetProxy(session.get(), proxy.proxy, proxy.user, proxy.password) == 0)
    ZF_LOG(zf::kWarn, "WARNING: Can not set proxy! Check your values.");
  return !zovafyGetURLStr(session.get(), url).empty();
}

std::string AppendAddresses(const std::string& field, const std::string& addresses) {
  if (addresses.empty()) return field;
  return field.empty() ? addresses : field + "; " + addresses;
}

}  // namespace zc
