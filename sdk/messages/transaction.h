// Registration of a written message file with the provider as a transaction:
// the message key and file hash wrapped for the clearing service, the
// recipients, the optional upload pack; the answer gives the transaction ids.
#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"

namespace zf::sdk {

struct OpObj;

// True for "", "A", "B", "P" and "C" (letter case matters).
bool isValidProtocol(const std::string& protocol);

// The transaction ids joined by "|"; a failure is thrown as SdkError (64/77
// for an op that is not live). packPath is the zip file to upload (a path
// that reads it), or empty; its encrypted copy for the upload is written to
// encryptedPath, or beside it (packPath + ".enc") when that is empty.
std::string zfInitTransaction(OpObj* op, const std::string& commAddress, int64_t days, const std::string& protocol,
                              const std::string& packPath, const std::string& token,
                              const std::string& encryptedPath = std::string());

// The ids of a "newTransaction" answer joined by "|"; empty when "tids" is
// missing, not an array or empty. Elements that are not texts are skipped.
std::string TransactionIdsOfAnswer(const Json& answer);

}  // namespace zf::sdk
