// A user's identity (RSA key pair and descriptive data) and its file: lines
// of key=value, stored plain or encrypted with the machine code.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// Fifteen texts; the first thirteen come from the file under the keys of the
// same names, the last two are derived.
struct IdentityInfo {
  std::string UserID;
  std::string PrivateKey;
  std::string PublicKey;
  std::string KeyLength;
  std::string KeyType;
  std::string KeyDate;
  std::string ProviderID;
  std::string ProviderName;
  std::string OwnerType;
  std::string OwnerName;
  std::string OwnerOrganisation;
  std::string AuthLevel;
  std::string VATNumber;
  // UserID and PublicKey to VATNumber joined by "|" (no private key).
  std::string PublicCertificate;
  // SHA-256 hex of PublicKey, KeyDate, OwnerName, OwnerOrganisation,
  // OwnerType, AuthLevel and VATNumber, in that order, without separators.
  std::string IdentityHash;
};

// Files above this size are refused rather than loaded.
constexpr int64_t kMaxIdentityFileSize = 1 << 20;

// Value of the first line that starts with key + "=", trimmed, without CR/LF.
std::string GetKeyValue(const std::string& text, const std::string& key);
// 0 valid (UserID and ProviderID above 0), else 99; fields filled as found.
int64_t identityFileStringToStruct(IdentityInfo* record, const std::string& text);
// 0; 77 empty path; 60 missing, a folder or under 10 bytes; 68 no memory;
// else the result of identityFileStringToStruct (99 also for a file that is
// too large or encrypted under another machine code). The flag is accepted
// for callers and not used.
int64_t ReadIdentityFile(IdentityInfo* record, const std::string& path, int64_t machineCodeFlag);
// Writes the text, encrypted with the machine code when encrypt is non-zero,
// through a temporary file (0600) renamed into place: the earlier file stays
// until the new one is complete. 0; 70 when the file cannot be written; else
// the cipher's code.
int64_t SaveIdentityFile(const std::string& text, const std::string& path, int64_t encrypt);
// Overwrites the file's bytes in place ten times with random values, then
// deletes it. 0, or 60 (missing, a folder, empty) or 69 (cannot be opened,
// written or deleted).
int64_t WipeIdentityFile(const std::string& path);

}  // namespace zf::sdk
