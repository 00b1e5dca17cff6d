#include "einvoice/zovabill.h"

#include <ctime>
#include <new>

#include "common/json.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/strings.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "zovabill/document.h"
#include "zovabill/writer.h"

#define ZB_LOG(level, ...) ZF_LOG((level), (__VA_ARGS__))

namespace zf::sdk {

namespace {

constexpr const char* kEcb = "ecb-aes-256";
constexpr const char* kCbc = "cbc-aes-256";
constexpr int64_t kKeyHexDigits = 64;

// Only the two names themselves: a part of one ("aes", "256") is no cipher.
bool KnownCipher(const std::string& name) { return name == kEcb || name == kCbc; }

uint8_t Code(int64_t code) { return static_cast<uint8_t>(code != 0 ? code : kZppFailed); }

// The JSON text of the data block; the members in the order the block lists
// them.
std::string BlockJson(const ZBDoc* record, const std::string& pdfHash, const std::string& created) {
  Json block = Json::object();
  block["Format"] = "zovabill";
  block["Version"] = "2.0";
  block["Cipher"] = record->cipher + "|" + record->iv;
  block["PDFHash"] = pdfHash;
  block["CreationDate"] = created;
  block["Recipient"] = record->recipient;
  block["SenderIdentity"] = record->sender != nullptr ? record->sender->PublicCertificate : std::string();
  block["ProviderURL"] = record->providerURL;
  return JSONToText(block);
}

}  // namespace

void ZBSetIOMethods(ZBInitData* holder, const ZPPIOMethods* table) {
  if (holder == nullptr) return;
  holder->io = table;
  if (holder->parser != nullptr) holder->parser->io = table;
}

uint8_t ZBInit(ZBInitData* holder) {
  if (holder == nullptr) return kZppMissing;
  holder->failure = 0;
  auto* parser = new (std::nothrow) ZPPParser;
  if (parser == nullptr) {
    holder->failure = kZppNoMemory;
    return kZppNoMemory;
  }
  parser->io = holder->io;
  parser->digestStart = _hashCb_init;
  parser->digestUpdate = HashUpdate;
  parser->digestFinish = _hashCb_finish;
  const uint8_t rc = ZPPInit(parser);
  if (rc != 0) {
    ZPPFree(parser);
    delete parser;
    ZBFree(holder);
    holder->failure = kZppFailed;
    return rc;
  }
  holder->parser = parser;
  holder->ready = 1;
  return 0;
}

uint8_t ZBInitDoc(ZBDoc* record, ZBInitData* holder, int64_t input) {
  if (record == nullptr || holder == nullptr) return kZppMissing;
  if (holder->ready == 0 || holder->parser == nullptr) return kZppFailed;
  ZBFreeDoc(record);
  record->holder = holder;
  record->doc = new (std::nothrow) ZPPDoc;
  if (record->doc == nullptr) return kZppNoMemory;
  const uint8_t rc = ZPPInitDoc(record->doc, holder->parser, input);
  if (rc != 0) {
    ZB_LOG(kCrit, "failed to parse PDF error: " + std::to_string(rc));
    ZBFreeDoc(record);
  }
  return rc;
}

uint8_t ZBHasZBD(const ZBDoc* record) {
  return record != nullptr && record->doc != nullptr && record->doc->facts.zbdPresent != 0 ? 1 : 0;
}

void ZBSetSender(ZBDoc* record, const IdentityInfo* identity) {
  if (record != nullptr) record->sender = identity;
}

void ZBSetProviderURL(ZBDoc* record, const std::string& url) {
  if (record != nullptr) record->providerURL = url;
}

void ZBSetRecipient(ZBDoc* record, const std::string& recipient) {
  if (record != nullptr) record->recipient = recipient;
}

uint8_t ZBCreateDoc(ZBDoc* record, int64_t output) {
  if (record == nullptr || record->doc == nullptr) return kZppMissing;
  ZPPDoc* doc = record->doc;
  if (doc->facts.zbdPresent != 0) return 78;
  // The input is only ever read.
  if (output == 0 || output == doc->reader.input.handle) return kZppNoCallbacks;
  doc->writer.outHandle = output;

  record->cipher = kEcb;
  record->iv.clear();
  int64_t error = CodeOf([&] { record->key = GenerateRandomHEX(256); });
  if (error != 0 || static_cast<int64_t>(record->key.size()) != kKeyHexDigits) {
    record->key.clear();
    return Code(error);
  }
  // The key, like the digest, has 64 hex digits, so its ciphertext holds the
  // place of the final PDFHash with the same length.
  std::string placeholder;
  error = CodeOf([&] { placeholder = EncryptStringAsBytes(record->cipher, record->key, record->key, record->iv); });
  const std::string created = formatDateTime(std::time(nullptr));
  if (error != 0 || placeholder.empty()) {
    record->key.clear();
    return Code(error);
  }
  const std::string draft = Base64EncodeBytes(BlockJson(record, placeholder, created));
  ZPPSetDigestLength(doc, static_cast<int64_t>(draft.size()));

  const uint8_t rc = ZPPHash(doc);
  if (rc != 0) {
    record->key.clear();
    return rc;
  }
  std::string pdfHash;
  error = CodeOf([&] { pdfHash = EncryptStringAsBytes(record->cipher, ZPPGetHash(doc), record->key, record->iv); });
  if (error != 0 || pdfHash.empty()) {
    record->key.clear();
    return Code(error);
  }
  const std::string json = BlockJson(record, pdfHash, created);
  ZB_LOG(kVerb, "Zovabill Digest: " + json);
  const std::string zbd = Base64EncodeBytes(json);
  error = CodeOf([&] { record->zbdHash = HashOfString(zbd, "sha-256", kHexFormat); });
  if (error != 0 || record->zbdHash.empty()) {
    record->key.clear();
    return Code(error);
  }
  const uint8_t written = ZPPWriteZBD(doc, zbd);
  if (written != 0) record->key.clear();
  return written;
}

uint8_t ZBParseDoc(ZBDoc* record) {
  if (record == nullptr) return ZBD_NONE;
  record->failure = 0;
  if (record->doc == nullptr) {
    record->failure = kZppMissing;
    return ZBD_NONE;
  }
  ZPPDoc* doc = record->doc;
  const uint8_t status = ZPPParseZBD(doc);
  record->docError = doc->lastError;
  if (record->docError != 0) {
    ZB_LOG(kCrit, "failed to verify PDF: " + std::to_string(record->docError));
    record->failure = 74;
    return status;
  }
  if (status != ZBD_VALID) {
    record->failure = 74;
    return status;
  }
  record->digest = ZPPGetHash(doc);
  const std::string zbd = ZPPGetZBD(doc);
  // A digest that cannot be taken stays empty, which the validation refuses.
  record->zbdHash.clear();
  CodeOf([&] { record->zbdHash = HashOfString(zbd, "sha-256", kHexFormat); });
  record->jsonText = Base64DecodeToString(zbd, TextFormat::kUtf8);
  ZB_LOG(kVerb, "Retrieved Digest: " + record->jsonText);

  record->members.clear();
  record->membersReady = 1;
  JsonDocPtr json(JSONParse(record->jsonText));
  if (json && json->is_object()) {
    for (auto it = json->begin(); it != json->end(); ++it)
      record->members[it.key()] = it->is_string() ? it->get<std::string>() : JSONToText(*it);
  }
  const auto cipher = record->members.find("Cipher");
  if (cipher == record->members.end() || cipher->second.empty()) {
    record->cipher = kEcb;
    record->iv.clear();
  } else {
    record->cipher = StringField(cipher->second, 1, "|");
    record->iv = StringField(cipher->second, 2, "|");
  }
  if (!KnownCipher(record->cipher)) {
    record->failure = 80;
    return ZBD_INVALID;
  }
  return ZBD_VALID;
}

std::string ZBGetValue(const ZBDoc* record, const std::string& name) {
  if (record == nullptr || name.empty()) return std::string();
  if (name == "DocumentHashcode") return record->digest;
  if (record->membersReady == 0) return std::string();
  const auto it = record->members.find(name);
  return it == record->members.end() ? std::string() : it->second;
}

uint8_t ZBVerifyDoc(ZBDoc* record, const std::string& key) {
  if (record == nullptr) return ZBD_INVALID;
  record->key = key;
  const std::string pdfHash = ZBGetValue(record, "PDFHash");
  ZB_LOG(kVerb, "Retrieved encrypted document hash: " + pdfHash);
  std::string plain;
  int64_t error = 0;
  if (record->membersReady != 0 && KnownCipher(record->cipher)) {
    // The byte cipher answers the plaintext as hex; the digest was encrypted
    // as text.
    error =
        CodeOf([&] { plain = HexToString(DecryptStringAsBytes(record->cipher, pdfHash, record->key, record->iv)); });
  }
  // Nothing decrypted or nothing digested is never a match.
  if (error == 0 && static_cast<int64_t>(record->digest.size()) == kKeyHexDigits &&
      ConstantTimeEqual(plain, record->digest))
    return ZBD_VALID;
  ZB_LOG(kVerb, "Document Hash: " + record->digest + " does not match document hash in zovabill digest: " + plain +
                    " encrypted by AES key: " + Redacted(record->key));
  return ZBD_INVALID;
}

std::string ZBGetDigest(const ZBDoc* record) { return record != nullptr ? record->zbdHash : std::string(); }

uint8_t ZBGetStatus(const ZBDoc* record) {
  return record != nullptr ? static_cast<uint8_t>(record->docError & 0xFF) : uint8_t{kZppMissing};
}

void ZBFreeDoc(ZBDoc* record) {
  if (record == nullptr) return;
  if (record->doc != nullptr) {
    ZPPFreeDoc(record->doc);
    delete record->doc;
  }
  *record = ZBDoc{};
}

void ZBFree(ZBInitData* holder) {
  if (holder == nullptr) return;
  if (holder->parser != nullptr) {
    ZPPFree(holder->parser);
    delete holder->parser;
  }
  *holder = ZBInitData{};
}

}  // namespace zf::sdk
