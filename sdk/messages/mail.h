// Handing a finished e-mail to the provider ("sendEmail"): the MIME text
// travels as its own form field, its SHA-256 inside the encrypted request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zf::sdk {

struct SessionObj;

// Hex digest of the text's UTF-8 bytes; a failure of the crypto layer throws
// its code.
std::string hashOfUtf8String(const std::string& algorithm, const std::string& text);

// The addresses of a recipient list: blanks removed, split at "," and ";",
// empty fields skipped - the same reading as the address check.
std::vector<std::string> SplitRecipients(const std::string& to);

// Returns when the provider took the mail; else throws SdkError (66 not
// logged in, 72 a sender or recipient that fails the address check or no
// recipient, the request's code).
void zfSendEmail(SessionObj& session, const std::string& from, const std::string& to, const std::string& mime);

}  // namespace zf::sdk
