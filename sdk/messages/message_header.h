// Reading the plain header of a secure message file (".zgf"): key=value lines
// ended by one 0xFF byte within the first 32768 bytes, then the encrypted
// parts. Keys are looked up at line starts without regard to case; the first
// line of a key wins.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "identity/identity.h"

namespace zf::sdk {

struct OpObj;

// The terminator must lie within this many bytes from the start.
constexpr int64_t kHeaderScanLimit = 32768;

// Index of the first 0xFF byte among the first min(size, 32768) bytes, or -1.
int64_t FindHeaderTerminator(const unsigned char* data, int64_t size);
// The header text of a file in memory (the bytes before the terminator,
// decoded with encoding detection); empty with a CRIT line when there is no
// terminator. *found tells an empty header from a missing terminator.
std::string HeaderTextFromMemory(const unsigned char* data, int64_t size, bool* found = nullptr);
// The header text of the op object's loaded file. Does not test the handle.
std::string getHeadersFromMemory(const OpObj* op);

// A parsed header for repeated lookups: the same answers as getHeaderValue,
// without rescanning the text for every key.
class HeaderIndex {
 public:
  explicit HeaderIndex(std::string_view header);
  // Value of the first line whose key equals name (letter case ignored),
  // trimmed of blanks; empty when there is none.
  std::string Value(std::string_view name) const;
  std::string Entry(std::string_view prefix, int64_t n) const { return Value(std::string(prefix) + std::to_string(n)); }
  size_t TextSize() const { return size_; }

 private:
  std::map<std::string, std::string> values_;
  size_t size_ = 0;
};

struct MessageCipher {
  std::string name;
  std::string iv;
};
// The "Cipher" value with the readers' defaults: empty or "AESECB" is
// "ecb-aes-256" without IV; otherwise name "|" IV ["|" ...]. Throws SdkError
// 80 for a name other than AESECB, ecb-aes-256, cbc-aes-256 and cbc-tf-256.
MessageCipher ParseCipherValue(const std::string& value);
// True when every letter is one of A, Z and E (also for no letter).
bool FlagsAreValid(std::string_view flags);
// The protocol letter of a "Type" value: zovamail "", zovapay "P", zovabill
// "A", zovachat "C", zovabox "X", anything else "".
std::string ProtocolLetterForType(const std::string& type);

// One entry of the file as its header lines give it.
struct MessageEntry {
  std::string encryptedName;  // "Fcap_"
  std::string extension;      // "Fext_"
  std::string plainName;      // "Fnam_"
  std::string flags;          // "Flag_"
  std::string sizeText;       // "Fsiz_" as written
  int64_t offset = 0;         // from the first payload byte
  int64_t length = 0;
  int64_t size = 0;
};

// The number of entries. Throws SdkError 62 (with a CRIT line) when
// "FileCount" is empty, negative or larger than the header could describe
// (every entry needs at least its offset and length lines, 16 bytes): no
// loop runs up to an absurd count.
int64_t ReadFileCount(const HeaderIndex& header);
// Entry n. Throws SdkError 62 (with a CRIT line) when its offset or length is
// negative or its bytes do not lie within the payload of payloadSize bytes.
MessageEntry ReadMessageEntry(const HeaderIndex& header, int64_t n, int64_t payloadSize);
// The opener's checks of a header, in its order, each failure with its CRIT
// line: 62 no header text, no or absurd "FileCount", an entry outside the
// payload; 80 a flag letter other than A, Z and E in an entry with an
// "Fcap_" line, or a cipher outside the accepted four. The cipher, or
// SdkError with that code.
MessageCipher CheckMessageHeader(const std::string& headerText, int64_t payloadSize);

// Fills the record from a "Certificate" value (the public identity fields
// joined by "|": UserID, PublicKey, KeyLength, KeyType, KeyDate, ProviderID,
// ProviderName, OwnerType, OwnerName, OwnerOrganisation, AuthLevel,
// VATNumber); PrivateKey becomes empty, PublicCertificate and IdentityHash
// stay. False, the record untouched, for the empty text.
bool parseIdentityFields(const std::string& certificate, IdentityInfo* record);
// Fills the record with the sender identity of an op object's loaded message
// file, from its "Certificate" header. Throws SdkError 61 when the op holds
// no loaded file, 99 when the header or its certificate is missing. Does not
// test the handle.
void ReadSenderIdentity(const OpObj* op, IdentityInfo* record);

}  // namespace zf::sdk
