#include "messages/transaction.h"

#include <unistd.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "crypto/ciphers.h"
#include "crypto/pubkey.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "session/op_obj.h"
#include "protocol/request.h"
#include "session/init_globals.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr const char* kPackCipher = "cbc-aes-256";

// The encrypted copy of the pack lives only for the request.
class EncryptedPack {
 public:
  ~EncryptedPack() { Remove(); }
  void Remove() {
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }
  std::string path;
};

[[noreturn]] void Fail(int64_t code) { throw SdkError(code); }

}  // namespace

bool isValidProtocol(const std::string& protocol) {
  return protocol.empty() || protocol == "A" || protocol == "B" || protocol == "P" || protocol == "C";
}

std::string TransactionIdsOfAnswer(const Json& answer) {
  const Json* tids = JSONGetMemberOfType(&answer, "tids", JsonType::kArray);
  if (tids == nullptr) return std::string();
  std::string joined;
  for (const Json& id : *tids) {
    if (!id.is_string()) continue;
    if (!joined.empty()) joined += "|";
    joined += id.get<std::string>();
  }
  return joined;
}

std::string zfInitTransaction(OpObj* op, const std::string& commAddress, int64_t days, const std::string& protocol,
                              const std::string& packPath, const std::string& token, const std::string& encryptedPath) {
  RequireLiveRecord(op, HandleKind::Op);
  SessionObj* session = op->session;
  if (FileSize(op->path).value_or(0) < 1) Fail(kErrFileNotFound);
  if (!isValidProtocol(protocol)) {
    ZF_LOG(kCrit, "Protocol [" + protocol + "] is invalid");
    Fail(kErrInvalidParameter);
  }
  if (const std::string invalid = getInvalidMailAddresses(commAddress, "", false); !invalid.empty()) {
    ZF_LOG(kVerb, "following mailaddress failed validity check: '" + invalid + "'");
    Fail(kErrInvalidAddress);
  }
  sessionProgress(session, 50);
  sessionStatusText(session, "prepare transaction...");
  const std::string clearingKey = GlobalClearingKey();
  ZF_LOG(kVerb, "*obj\\containerKey:[" + Redacted(op->containerKey) + "]");
  ZF_LOG(kVerb, "*obj\\containerHash:[" + op->containerHash + "]");
  ZF_LOG(kVerb, "globalClearingKey:[" + clearingKey + "]");

  std::string message = op->containerKey.str() + op->containerHash;
  int64_t error = 0;
  std::string keyAndHash;
  if (NumericValue(ClearingKeyId()) < 6) {
    error = CodeOf([&] { keyAndHash = RSAEncrypt(message, clearingKey); });
    if (error != 0) {
      ZF_LOG(kVerb, "RSAEncrypt failed to encrypt msg:[" + Redacted(message) + "] key [" + clearingKey +
                        "] ec: " + std::to_string(error));
    }
  } else {
    std::string ownPair;
    error = CodeOf([&] { ownPair = Generate25519Key(21); });
    if (error != 0) {
      ZF_LOG(kVerb, "Generate25519Key failed ec: " + std::to_string(error));
    } else {
      error = CodeOf([&] { keyAndHash = Curve25519Encrypt(message, ownPair, clearingKey, 21); });
      if (error != 0) {
        ZF_LOG(kVerb, "Curve25519Encrypt failed to encrypt msg:[" + Redacted(message) + "] key [" + clearingKey +
                          "] myKey:[" + Redacted(ownPair) + "] ec: " + std::to_string(error));
      }
    }
    WipeText(ownPair);
  }
  WipeText(message);
  if (error != 0) Fail(error);

  Json payload = Json::object();
  payload["recipientAddress"] = op->recipients;
  payload["subject"] = op->subject;
  payload["keyAndHash"] = keyAndHash;
  payload["days"] = days;
  payload["commAddress"] = commAddress;
  payload["clearingKeyId"] = ClearingKeyId();
  if (!protocol.empty()) payload["protocol"] = protocol;
  if (!token.empty()) payload["token"] = token;

  EncryptedPack encrypted;
  if (!op->uploadEntries.empty() && !packPath.empty()) {
    Json files = Json::object();
    for (size_t i = 0; i < op->uploadEntries.size(); ++i) {
      const UploadEntry& e = op->uploadEntries[i];
      Json meta = Json::array();
      for (const std::string& m : e.meta) meta.push_back(m);
      files["f" + std::to_string(i + 1)] = Json{{"displayName", e.displayName}, {"meta", std::move(meta)}};
    }
    std::string iv;
    if (const int64_t ec = CodeOf([&] { iv = GenerateRandomHEX(128); }); ec != 0) {
      ZF_LOG(kCrit, "GenerateRandomHEX failed ec: " + std::to_string(ec));
      Fail(ec);
    }
    files["iv"] = iv;
    const std::string target = encryptedPath.empty() ? packPath + ".enc" : encryptedPath;
    try {
      EncryptFile(kPackCipher, packPath, session->login.sessionKey, target, iv);
    } catch (const SdkError& e) {
      // The library's error text.
      ZF_LOG(kCrit, "EncryptString failed ec: " + e.message);
      throw;
    }
    encrypted.path = target;
    std::string sig;
    if (const int64_t ec = CodeOf([&] {
          sig =
              HashOfString(HashOfFile(packPath, "sha-256", 20) + ":" + session->login.sessionKey.str(), "sha-256", 20);
        });
        ec != 0) {
      ZF_LOG(kCrit, "HashOfString failed ec: " + std::to_string(ec));
      Fail(ec);
    }
    files["sig"] = sig;
    payload["files"] = std::move(files);
  }

  const std::string text = JSONToText(payload);
  sessionProgress(session, 55);
  sessionStatusText(session, "start transaction (connecting)");
  JsonDocPtr answer;
  try {
    answer = getEncodedResponse(*session, text, "newTransaction", 1, 0, encrypted.path, "");
  } catch (const SdkError&) {
    encrypted.Remove();
    sessionProgress(session, 70);
    sessionStatusText(session, "start transaction failed");
    throw;
  }
  encrypted.Remove();
  const std::string tids = TransactionIdsOfAnswer(*answer);
  if (tids.empty()) {
    ZF_LOG(kCrit, "Unable to parse tids from response JSON. Response [ " + LoggableJson(JSONToText(*answer)) + "]");
    sessionProgress(session, 80);
    sessionStatusText(session, "start transaction failed");
    // The provider said OK: it holds the transaction.
    throw AnswerUnknown(kErrProtocol);
  }
  sessionProgress(session, 90);
  sessionStatusText(session, "transaction sent successfully");
  if (LogLevelEnabled(kVerb)) {
    for (int64_t i = 1; i <= CountString(tids, "|") + 1; ++i)
      ZF_LOG(kVerb, "Handling tid: " + StringField(tids, i, "|"));
  }
  return tids;
}

}  // namespace zf::sdk
