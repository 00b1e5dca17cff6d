// The e-invoice document layer the SDK's e-invoice operations call: making a
// plain PDF an e-invoice PDF, and reading and verifying the data block of an
// e-invoice PDF. Both records live in the caller's frame, value-initialised.
// The PDF engine fails through its return codes and ZPPDoc::lastError; this
// layer is their only reader outside the engine, and the operations above
// turn its codes into SdkError.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "common/secret.h"
#include "identity/identity.h"
#include "zovabill/digest.h"
#include "zovabill/records.h"
#include "zovabill/source.h"

namespace zf::sdk {

// The parser holder.
struct ZBInitData {
  ZPPParser* parser = nullptr;  // owned; set by ZBInit
  uint8_t ready = 0;
  const ZPPIOMethods* io = nullptr;
  int64_t failure = 0;  // the SDK code of ZBInit's last refusal
};

// One PDF being made an e-invoice or validated.
struct ZBDoc {
  ZBInitData* holder = nullptr;
  ZPPDoc* doc = nullptr;                 // owned
  const IdentityInfo* sender = nullptr;  // not owned
  std::string providerURL, recipient;
  int64_t docError = 0;
  int64_t failure = 0;  // the SDK code of ZBParseDoc's last refusal
  std::string digest;   // document digest found while validating
  SecretText key;       // 64 hex digits; never logged
  std::string cipher, iv;
  std::string jsonText;
  std::string zbdHash;  // SHA-256 hex of the data-block text
  std::map<std::string, std::string> members;
  uint8_t membersReady = 0;
};

void ZBSetIOMethods(ZBInitData* holder, const ZPPIOMethods* table);
uint8_t ZBInit(ZBInitData* holder);
uint8_t ZBInitDoc(ZBDoc* record, ZBInitData* holder, int64_t input);
uint8_t ZBHasZBD(const ZBDoc* record);
void ZBSetSender(ZBDoc* record, const IdentityInfo* identity);
void ZBSetProviderURL(ZBDoc* record, const std::string& url);
void ZBSetRecipient(ZBDoc* record, const std::string& recipient);
// Writes the e-invoice PDF to the output handle (a fresh file): 0 or a code.
uint8_t ZBCreateDoc(ZBDoc* record, int64_t output);
// Data-block status: 20, 21, 22 or 23.
uint8_t ZBParseDoc(ZBDoc* record);
std::string ZBGetValue(const ZBDoc* record, const std::string& name);
// 23 when PDFHash decrypts with the key to the document digest, else 22.
uint8_t ZBVerifyDoc(ZBDoc* record, const std::string& key);
std::string ZBGetDigest(const ZBDoc* record);
uint8_t ZBGetStatus(const ZBDoc* record);
void ZBFreeDoc(ZBDoc* record);
void ZBFree(ZBInitData* holder);

}  // namespace zf::sdk
