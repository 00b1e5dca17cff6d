#include "messages/message_header.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "session/op_obj.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

// Shortest header lines of one entry: "Offs_N=" and "Lgth_N=", each with its
// line feed.
constexpr int64_t kMinEntryBytes = 16;

}  // namespace

int64_t FindHeaderTerminator(const unsigned char* data, int64_t size) {
  if (data == nullptr || size <= 0) return -1;
  const int64_t n = std::min(size, kHeaderScanLimit);
  const void* hit = std::memchr(data, 0xFF, static_cast<size_t>(n));
  return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - data;
}

std::string HeaderTextFromMemory(const unsigned char* data, int64_t size, bool* found) {
  const int64_t end = FindHeaderTerminator(data, size);
  if (found != nullptr) *found = end >= 0;
  if (end < 0) {
    ZF_LOG(kCrit, "ERROR: Unable to determine the end of the zovafy file header (missing $FF).");
    return std::string();
  }
  // A length of 0 would make the decoder read up to a zero byte instead.
  if (end == 0) return std::string();
  return getStringFromMemory(data, end);
}

std::string getHeadersFromMemory(const OpObj* op) {
  const int64_t size = std::min<int64_t>(op->fileSize, static_cast<int64_t>(op->headBytes.size()));
  return HeaderTextFromMemory(op->headBytes.data(), size);
}

HeaderIndex::HeaderIndex(std::string_view header) : size_(header.size()) {
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      // The first line of a key wins.
      values_.emplace(AsciiLower(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)));
    }
    start = end + 1;
  }
}

std::string HeaderIndex::Value(std::string_view name) const {
  auto it = values_.find(AsciiLower(name));
  return it == values_.end() ? std::string() : it->second;
}

MessageCipher ParseCipherValue(const std::string& value) {
  const std::string v = (value.empty() || value == "AESECB") ? std::string("ecb-aes-256|") : value;
  MessageCipher c;
  c.name = StringField(v, 1, "|");
  c.iv = StringField(v, 2, "|");
  if (c.name != "AESECB" && c.name != "ecb-aes-256" && c.name != "cbc-aes-256" && c.name != "cbc-tf-256") {
    throw SdkError(kErrUnsupportedAlgorithm);
  }
  return c;
}

bool FlagsAreValid(std::string_view flags) {
  return std::all_of(flags.begin(), flags.end(), [](char c) { return c == 'A' || c == 'Z' || c == 'E'; });
}

std::string ProtocolLetterForType(const std::string& type) {
  if (type == "zovapay") return "P";
  if (type == "zovabill") return "A";
  if (type == "zovachat") return "C";
  if (type == "zovabox") return "X";
  return std::string();
}

int64_t ReadFileCount(const HeaderIndex& header) {
  const std::string text = header.Value("FileCount");
  if (text.empty()) {
    ZF_LOG(kCrit, "HeaderVal FileCount was empty! Invalid file format!");
    throw SdkError(kErrNoHeader);
  }
  const int64_t n = NumericValue(text);
  if (n < 0 || n > static_cast<int64_t>(header.TextSize()) / kMinEntryBytes) {
    ZF_LOG(kCrit, "HeaderVal FileCount [" + text + "] does not fit the header! Invalid file format!");
    throw SdkError(kErrNoHeader);
  }
  return n;
}

MessageEntry ReadMessageEntry(const HeaderIndex& header, int64_t n, int64_t payloadSize) {
  MessageEntry e;
  e.encryptedName = header.Entry("Fcap_", n);
  e.extension = header.Entry("Fext_", n);
  e.plainName = header.Entry("Fnam_", n);
  e.flags = header.Entry("Flag_", n);
  e.sizeText = header.Entry("Fsiz_", n);
  e.offset = NumericValue(header.Entry("Offs_", n));
  e.length = NumericValue(header.Entry("Lgth_", n));
  e.size = NumericValue(e.sizeText);
  if (e.offset < 0 || e.length < 0 || payloadSize < 0 || e.offset > payloadSize || e.length > payloadSize - e.offset) {
    ZF_LOG(kCrit, "Entry " + std::to_string(n) + " lies outside the file (offset " + std::to_string(e.offset) +
                      ", length " + std::to_string(e.length) + ", payload " + std::to_string(payloadSize) +
                      " bytes). Invalid file format!");
    throw SdkError(kErrNoHeader);
  }
  return e;
}

MessageCipher CheckMessageHeader(const std::string& headerText, int64_t payloadSize) {
  if (headerText.empty()) {
    ZF_LOG(kCrit, "Got no headers by getHeadersFromMemory() function");
    throw SdkError(kErrNoHeader);
  }
  const HeaderIndex header(headerText);
  const int64_t count = ReadFileCount(header);
  for (int64_t n = 1; n <= count; ++n) {
    const std::string fcap = header.Entry("Fcap_", n);
    const std::string flags = header.Entry("Flag_", n);
    if (!fcap.empty() && !FlagsAreValid(flags)) {
      ZF_LOG(kCrit, "Found unsupported flag for file " + fcap + ". Flags: " + flags + " Allowed: AZE");
      throw SdkError(kErrUnsupportedAlgorithm);
    }
    ReadMessageEntry(header, n, payloadSize);
  }
  const std::string value = header.Value("Cipher");
  try {
    return ParseCipherValue(value);
  } catch (const SdkError&) {
    ZF_LOG(kCrit, "Found unsupported cipher for this message. Cipher of file: " + StringField(value, 1, "|") +
                      " Allowed: AESECB ecb-aes-256 cbc-aes-256 cbc-tf-256");
    throw;
  }
}

bool parseIdentityFields(const std::string& certificate, IdentityInfo* record) {
  if (certificate.empty()) return false;
  auto field = [&](int64_t i) { return StringField(certificate, i, "|"); };
  IdentityInfo& r = *record;
  r.UserID = field(1);
  r.PrivateKey.clear();
  r.PublicKey = field(2);
  r.KeyLength = field(3);
  r.KeyType = field(4);
  r.KeyDate = field(5);
  r.ProviderID = field(6);
  r.ProviderName = field(7);
  r.OwnerType = field(8);
  r.OwnerName = field(9);
  r.OwnerOrganisation = field(10);
  r.AuthLevel = field(11);
  r.VATNumber = field(12);
  return true;
}

void ReadSenderIdentity(const OpObj* op, IdentityInfo* record) {
  if (op->headBytes.empty() || op->fileSize <= 0) throw SdkError(kErrNoDecryptedFile);
  const std::string header = getHeadersFromMemory(op);
  if (header.empty()) throw SdkError(kErrInternal);
  const std::string certificate = HeaderIndex(header).Value("Certificate");
  if (!parseIdentityFields(certificate, record)) throw SdkError(kErrInternal);
}

}  // namespace zf::sdk
