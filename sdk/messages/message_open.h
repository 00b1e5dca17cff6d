// Opening a secure message file: the file is hashed once for a new op object and
// its header checked, the clearing service is shown which file is opened and
// who sent it, and the message key it releases is unwrapped. Nothing is
// decrypted here; the parts are decrypted when they are read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zf::sdk {

struct OpObj;
struct SessionObj;
class ProgressSpan;

// Reads the file once, taking its SHA-256 into *digest and, in the same
// pass, the step digests of every part its header names; the op object
// keeps its header bytes, size, open descriptor and those proofs. Checks the
// header and sets cipher, iv and payloadOffset. Throws SdkError 60 missing,
// a folder or empty; 69 unreadable, changed while read or no digest; 62 no
// header terminator, no or absurd "FileCount" or an entry outside the file;
// 80 a flag or cipher not accepted (after 62 and 80 the op keeps the file
// read). The bytes read are reported to `progress` (what it throws passes
// on).
void LoadMessageFile(OpObj* op, const std::string& path, std::string* digest, ProgressSpan* progress = nullptr);

// An early refusal before a part is read: returns while the op's opened file
// still has the size whose digest was taken; RefuseChangedFile once it grew
// or shrank, or its descriptor is gone. Times are not looked at: the parts'
// bytes are proven as they are read.
void CheckOpenedFile(const OpObj* op);
// Logs that the op's file changed since it was opened and throws SdkError 20
// (the code of a file the clearing service does not know).
[[noreturn]] void RefuseChangedFile(const OpObj* op);

// The sender's identity hash from a "Certificate" value: empty for a UserID
// below 2, else SHA-256 of PublicKey, KeyDate, OwnerName, OwnerOrganisation,
// OwnerType, AuthLevel and VATNumber joined. A failed hash throws its code.
std::string SenderIdentityHash(const std::string& certificate);

// The first four digits of the SHA-256 of every recipient ("," read as ";",
// each field trimmed and lower-cased, empty fields included), in order.
std::vector<std::string> RecipientHashPrefixes(const std::string& recipients);

// The open itself for a live session: the op object handed to the caller
// (the export then clears the last error); a failing step throws SdkError
// with its code (the op object is then freed).
OpObj* zfDecryptContainer(SessionObj& session, const std::string& path);

}  // namespace zf::sdk
