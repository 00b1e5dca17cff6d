// The provider request path: one multipart POST of a JSON text in the form
// field "data" to the provider's API address, the plain or encrypted
// envelope, the rate-limit retry and the check and decryption of protected
// answers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/transport.h"

namespace zf::sdk {

struct SessionObj;

// libcurl result code -> 58 (no connection), 52 (TLS) or 59.
int64_t CurlErrorToSdkError(int64_t curlCode);

// Performs the prepared request and returns its answer when "status" is
// "OK"; otherwise throws SdkError with the code (and the provider's "desc"
// as its text). Success leaves the last error alone.
JsonDocPtr doJsonPost(SessionObj& session, CURL_Request& request);

// Returns when the answer's "sig" is the SHA-256 over
// status:iv:<member>:sessionKey; else throws 82 (or the hash's code).
void verifyMac(SessionObj& session, const Json& answer, const std::string& member);

// Posts text (encrypted into the envelope named op when encrypt is set) to the
// provider API address, with an optional file upload and MIME text, retrying
// while the provider reports its rate limit. With encryptedAnswer the answer
// is MAC-checked and its decrypted body returned. Never null: a failure is
// thrown as SdkError. The exports that send a request clear the last error
// once it succeeded.
JsonDocPtr getEncodedResponse(SessionObj& session, const std::string& text, const std::string& op, int64_t encrypt,
                              int64_t encryptedAnswer, const std::string& file, const std::string& mime);

// The provider operations that spend or register something there: each is
// sent on a connection of its own (CURL_Request::freshConnection), so that
// the transfer never sends one twice.
bool SpendsOrRegisters(const std::string& op);

// True for "https://" (either case) followed by something.
bool HasHttpsScheme(const std::string& url);

// Returns when the session's provider URL is https; else throws 3 after a
// log line.
void CheckProviderURL(const SessionObj& session);

// The API address with the web session replaced by a stand-in, for logs.
std::string LoggableURL(const std::string& url);

}  // namespace zf::sdk
