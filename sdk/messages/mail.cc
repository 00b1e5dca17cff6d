#include "messages/mail.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {

std::string hashOfUtf8String(const std::string& algorithm, const std::string& text) {
  return HashOfMemory(text.data(), static_cast<int64_t>(text.size()), algorithm, kHexFormat);
}

std::vector<std::string> SplitRecipients(const std::string& to) {
  std::vector<std::string> out;
  std::string current;
  for (char c : to + ",") {
    if (c == ',' || c == ';') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else if (c != ' ') {
      current.push_back(c);
    }
  }
  return out;
}

void zfSendEmail(SessionObj& session, const std::string& from, const std::string& to, const std::string& mime) {
  // Without a login there is no session key to encrypt the request with.
  if (session.login.connected == 0) throw SdkError(kErrNotConnected);
  if (!rejectedMailAddress(from, false).empty()) {
    ZF_LOG(kWarn, "the sender address failed the validity check: '" + from + "'");
    throw SdkError(kErrInvalidAddress);
  }
  const std::string invalid = getInvalidMailAddresses(to, "", false);
  if (!invalid.empty()) {
    ZF_LOG(kWarn, "following emails failed the validity check: '" + invalid + "'");
    throw SdkError(kErrInvalidAddress);
  }
  const std::vector<std::string> recipients = SplitRecipients(to);
  if (recipients.empty()) {
    ZF_LOG(kWarn, "no recipient address given");
    throw SdkError(kErrInvalidAddress);
  }
  const std::string mimeSig = hashOfUtf8String("sha-256", mime);
  Json request = Json::object();
  request["from"] = from;
  request["to"] = recipients;
  request["mimeSig"] = mimeSig;
  const std::string text = JSONToText(request);
  ZF_LOG(kVerb, "Raw Data: " + text);
  getEncodedResponse(session, text, "sendEmail", 1, 0, std::string(), mime);
}

}  // namespace zf::sdk
