#include "services/smtp_send.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/ascii.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "services/seams.h"

namespace zc {
namespace {

constexpr int64_t kReuseMilliseconds = 2000;
constexpr const char* kLoginOptions = "AUTH=NTLM;AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN";

// The handle of the last send and what it was made for. The certificate
// setting is part of the key: a handle made with checks off must never serve
// a send that wants them on.
struct ConnectionCache {
  CURL* handle = nullptr;
  std::string server;
  std::string user;
  std::string password;
  int64_t useTLS = 0;
  int64_t ignoreCertificateErrors = 0;
  int64_t lastUse = 0;
};

// Held for a whole send: the cache and the handle serve one send at a time.
std::mutex& SendMutex() {
  static std::mutex m;
  return m;
}

ConnectionCache& Cache() {
  static ConnectionCache c;
  return c;
}

void DropCachedHandle(ConnectionCache& cache) {
  if (cache.handle != nullptr && zf::CurlFns().easy_cleanup != nullptr) zf::CurlFns().easy_cleanup(cache.handle);
  cache = ConnectionCache();
}

bool Reusable(const ConnectionCache& c, const MailMessage& m, int64_t now) {
  return c.handle != nullptr && c.server == m.smtpServer && c.user == m.smtpUser && c.password == m.smtpPassword &&
         c.useTLS == m.useTLS && c.ignoreCertificateErrors == m.ignoreCertificateErrors && now >= c.lastUse &&
         now <= c.lastUse + kReuseMilliseconds;
}

// Envelope addresses go into SMTP command lines.
std::string EnvelopeAddress(std::string_view mailbox) {
  std::string address = zf::GetAddressFromMailbox(mailbox);
  for (char& c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return zf::TrimBlanks(address);
}

// The server's replies of one send, as libcurl hands them to the header
// procedure line by line: the last refusal (4xx, 5xx) that no reply of
// progress followed. The 221 of the QUIT that ends a failed send is no
// progress.
struct ServerReplies {
  std::string pending;  // a reply of several lines, up to its last line
  std::string refusal;
};

// At most this many bytes of a reply are kept.
constexpr size_t kReplyLimit = 300;

// "554-first" goes on, "554 second" (or "554" alone) ends the reply; the
// lines of one reply become one: "554 first second".
size_t KeepServerReply(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  auto* replies = static_cast<ServerReplies*>(user);
  if (replies == nullptr || data == nullptr) return n;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  const bool coded =
      line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
  if (!coded) return n;
  const bool goesOn = line.size() > 3 && line[3] == '-';
  std::string& reply = replies->pending;
  if (reply.empty()) reply = line.substr(0, 3);
  if (line.size() > 4 && reply.size() < kReplyLimit) reply += " " + zf::TrimBlanks(line.substr(4));
  if (goesOn) return n;
  if (reply.size() > kReplyLimit) reply.resize(kReplyLimit);
  if (reply[0] == '4' || reply[0] == '5')
    replies->refusal = zf::SanitizeUtf8(reply);
  else if (reply.compare(0, 3, "221") != 0)
    replies->refusal.clear();
  reply.clear();
  return n;
}

// libcurl's text, and in Details its error buffer and the server's refusal
// when the buffer does not hold it already (a message refused after its
// data leaves the buffer empty).
std::string FailureText(int64_t code, const std::string& buffer, const std::string& refusal) {
  std::string text = zf::CURL_ErrorText(code);
  ZF_LOG(zf::kCrit, "CURL Error Buffer content: " + buffer);
  if (!refusal.empty()) ZF_LOG(zf::kCrit, "Server reply: " + refusal);
  if (buffer.find("SEC_E_UNTRUSTED_ROOT") != std::string::npos)
    text = "requested ssl level failed";
  else if (buffer.find("SEC_E_WRONG_PRINCIPAL") != std::string::npos)
    text = "ssl peer certificate or ssh remote key was not ok";
  std::string details = buffer;
  if (!refusal.empty() && buffer.find(refusal) == std::string::npos)
    details = buffer.empty() ? refusal : buffer + "; " + refusal;
  return text + " Details(" + details + ")";
}

}  // namespace

void SmtpResetConnectionCache() {
  std::lock_guard<std::mutex> lock(SendMutex());
  DropCachedHandle(Cache());
}

std::string CURL_SendMail(MailMessage& message) {
  ZF_LOG(zf::kFlow, "starting");
  std::unique_ptr<MimeStream> stream = mimeCreate(message);
  if (!stream) return "Can not initialize email message. Maybe attachment missing? Check logging, verify AntiVirus!";
  MimeStream* s = stream.get();
  stream->progressCallback = [&message, s](int64_t percent) {
    if (message.progressCallback) message.progressCallback(percent);
    if (message.bytesProgress) message.bytesProgress(s->transmitted, s->totalSize);
  };

  std::lock_guard<std::mutex> lock(SendMutex());
  ConnectionCache& cache = Cache();
  const int64_t now = CurrentClock().NowMs();
  const bool reuse = Reusable(cache, message, now);
  if (!reuse) {
    DropCachedHandle(cache);
    cache.handle = zf::_curl_initConnection("smtp://" + message.smtpServer, nullptr, message.useTLS,
                                            message.ignoreCertificateErrors);
    if (cache.handle == nullptr) return "Can not initialize curl session with " + message.smtpServer + ".";
  }
  cache.server = message.smtpServer;
  cache.user = message.smtpUser;
  cache.password = message.smtpPassword;
  cache.useTLS = message.useTLS;
  cache.ignoreCertificateErrors = message.ignoreCertificateErrors;
  cache.lastUse = now;
  CURL* h = cache.handle;
  // Bound once the library is loaded, which making the first handle does.
  const zf::CurlFunctions& f = zf::CurlFns();

  CURLcode rc = CURLE_OK;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* recipients = nullptr;
  auto setFailed = [&rc](const char* what) {
    ZF_LOG(zf::kCrit, std::string(what) + " Curl ec:" + std::to_string(static_cast<int>(rc)));
    return true;
  };
  bool failed = false;

  if (!reuse) {
    // Without TLS required, STARTTLS is still used when the server offers it,
    // so a login never crosses the network in clear when it need not.
    if (message.useTLS != 1 && (rc = f.easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY))) != CURLE_OK)
      failed = setFailed("Error setting CURLOPT_USE_SSL.");
    if (!failed && !message.smtpUser.empty()) {
      if ((rc = zf::_curl_setoptString(h, CURLOPT_USERNAME, message.smtpUser)) != CURLE_OK)
        failed = setFailed("Error setting CURLOPT_USERNAME.");
      else if ((rc = zf::_curl_setoptString(h, CURLOPT_PASSWORD, message.smtpPassword)) != CURLE_OK)
        failed = setFailed("Error setting CURLOPT_PASSWORD.");
      else if ((rc = zf::_curl_setoptString(h, CURLOPT_LOGIN_OPTIONS, kLoginOptions)) != CURLE_OK)
        failed = setFailed("Error setting CURLOPT_LOGIN_OPTIONS.");
    }
    if (!failed && (rc = f.easy_setopt(h, CURLOPT_READFUNCTION, &zf::_mimeCb_read)) != CURLE_OK)
      failed = setFailed("Error setting CURLOPT_READFUNCTION.");
  }

  if (!failed &&
      (rc = zf::_curl_setoptString(h, CURLOPT_MAIL_FROM, EnvelopeAddress(message.senderAddress))) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_MAIL_FROM.");

  if (!failed) {
    const std::string all =
        zf::mimeNormalizeAddressList(message.recipients + "," + message.copyRecipients + "," + message.blindRecipients);
    // An address in To, CC and the sender's copy at once gets one mail.
    std::set<std::string> taken;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t comma = all.find(',', pos);
      std::string entry = zf::TrimBlanks(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      if (entry.empty()) break;
      const std::string address = EnvelopeAddress(entry);
      if (taken.insert(zf::AsciiLower(address)).second) {
        curl_slist* next = f.slist_append(recipients, address.c_str());
        if (next == nullptr) {
          rc = CURLE_OUT_OF_MEMORY;
          failed = setFailed("Error setting recipient value using curl_slist_append.");
          break;
        }
        recipients = next;
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  if (!failed && (rc = f.easy_setopt(h, CURLOPT_MAIL_RCPT, recipients)) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_MAIL_RCPT.");
  if (!failed && (rc = f.easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(s))) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_READDATA.");
  if (!failed && (rc = f.easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer)) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_ERRORBUFFER.");
  // The server's own words on a refusal: libcurl names some refusals by
  // their code only and one (after the data) not at all. Without them the
  // send goes on all the same.
  ServerReplies replies;
  if (!failed && (f.easy_setopt(h, CURLOPT_HEADERFUNCTION, &KeepServerReply) != CURLE_OK ||
                  f.easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&replies)) != CURLE_OK))
    ZF_LOG(zf::kWarn, "Error setting CURLOPT_HEADERFUNCTION. The server's replies are not kept.");
  if (!failed && (rc = f.easy_setopt(h, CURLOPT_CONNECT_ONLY, message.connectOnly == 1 ? 1L : 0L)) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_CONNECT_ONLY.");
  if (!failed && (rc = f.easy_setopt(h, CURLOPT_UPLOAD, 1L)) != CURLE_OK)
    failed = setFailed("Error setting CURLOPT_UPLOAD.");
  if (!failed) {
    rc = zf::_curl_perform(h);
    if (rc != CURLE_OK) {
      failed = true;
      ZF_LOG(zf::kCrit, "curl_easy_perform failed with code " + std::to_string(static_cast<int>(rc)));
    }
  }

  errorBuffer[CURL_ERROR_SIZE - 1] = 0;
  const std::string details = zf::TrimBlanks(errorBuffer);
  // The kept handle must not point at this send's buffer, list or stream.
  f.easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  f.easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  f.easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(nullptr));
  f.easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  if (recipients != nullptr) f.slist_free_all(recipients);

  if (!failed) return std::string();
  std::string result = FailureText(rc, details, replies.refusal);
  DropCachedHandle(cache);
  return result;
}

}  // namespace zc
