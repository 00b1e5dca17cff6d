#include "common/mail.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/strings.h"
#include "regex.h"

namespace zf {
namespace {

#define ZF_MAIL_DOMAIN "@(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?$"
#define ZF_MAIL_LOCAL "^[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*"

// "$" must not match before a final line feed.
const Regex& StrictExpression() {
  static const Regex re(ZF_MAIL_LOCAL ZF_MAIL_DOMAIN, PCRE_DOLLAR_ENDONLY);
  return re;
}

const Regex& LaxExpression() {
  static const Regex re("^" ZF_MAIL_DOMAIN, PCRE_DOLLAR_ENDONLY);
  return re;
}

constexpr size_t kMaxAddressLength = 254;

}  // namespace

int64_t isValidMailAddress(std::string_view address, bool lax) {
  constexpr int64_t kInvalid = 77;
  if (address.empty() || address.size() > kMaxAddressLength) return kInvalid;
  if (std::count(address.begin(), address.end(), '@') != 1) return kInvalid;
  if (lax && LaxExpression().Matches(address)) return 0;
  return StrictExpression().Matches(address) ? 0 : kInvalid;
}

std::string rejectedMailAddress(std::string_view address, bool lax) {
  if (address.empty() || isValidMailAddress(TrimBlanks(address), lax) == 0) return std::string();
  return std::string(address);
}

std::string cleanMailAddress(std::string_view address, bool lax) {
  if (address.empty() || isValidMailAddress(TrimBlanks(address), lax) != 0) return std::string();
  return std::string(address);
}

std::string getInvalidMailAddresses(std::string_view list, std::string_view extra, bool lax) {
  std::string s(list);
  if (!extra.empty()) s = ReplaceString(s, extra, ",");
  s = ReplaceString(s, ";", ",");
  s = ReplaceString(s, " ", "");
  while (s.find(",,") != std::string::npos) s = ReplaceString(s, ",,", ",");
  if (!s.empty() && s.front() == ',') s.erase(0, 1);
  if (!s.empty() && s.back() == ',') s.pop_back();
  if (s.empty()) return std::string();
  std::string result;
  std::vector<std::string> fields;
  splitToArray(s, ",", fields);
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string field = TrimBlanks(fields[i]);
    if (isValidMailAddress(field, lax) != 0) result += field + " ";
  }
  return TrimBlanks(result);
}

std::string GetAddressFromMailbox(std::string_view mailbox) {
  const size_t lt = mailbox.rfind('<');
  if (lt == std::string_view::npos && mailbox.find('>') == std::string_view::npos) return std::string(mailbox);
  std::string_view rest = lt == std::string_view::npos ? mailbox : mailbox.substr(lt + 1);
  return std::string(rest.substr(0, rest.find('>')));
}

std::string getHeaderValue(std::string_view header, std::string_view name) {
  const std::string lower = AsciiLower(header);
  const std::string key = AsciiLower(name) + "=";
  size_t at = 0;
  for (;; ++at) {
    at = lower.find(key, at);
    if (at == std::string::npos) return std::string();
    if (at == 0 || lower[at - 1] == '\n') break;
  }
  const size_t start = at + key.size();
  const size_t end = header.find('\n', start);
  return TrimBlanks(header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace zf
