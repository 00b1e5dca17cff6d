#include "identity/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/placing.h"
#include "common/strings.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

constexpr const char* kIdentityCipher = "ecb-aes-256";

bool PWriteAll(int fd, const unsigned char* data, size_t len, off_t offset) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Writes content to a new 0600 file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& content) {
  std::string tmp = FolderOf(path) + ".identity-XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  tmp.assign(name.data());
  bool ok = WriteAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
    SyncFolder(FolderOf(path));
    return true;
  }
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

std::string GetKeyValue(const std::string& text, const std::string& key) {
  const std::string all = "\n" + text;
  const size_t at = all.find("\n" + key + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size() + 2;
  const size_t end = all.find('\n', start);
  std::string value = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string clean;
  clean.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  return TrimBlanks(clean);
}

int64_t identityFileStringToStruct(IdentityInfo* record, const std::string& text) {
  // The text holds the private key: never logged, only whether it is set.
  ZF_LOG(kVerb, "Identity-file content [" + Redacted(text) + "]");
  IdentityInfo& r = *record;
  if (!text.empty()) {
    r.UserID = GetKeyValue(text, "UserID");
    r.PrivateKey = GetKeyValue(text, "PrivateKey");
    r.PublicKey = GetKeyValue(text, "PublicKey");
    r.KeyLength = GetKeyValue(text, "KeyLength");
    r.KeyType = GetKeyValue(text, "KeyType");
    r.KeyDate = GetKeyValue(text, "KeyDate");
    r.ProviderID = GetKeyValue(text, "ProviderID");
    r.ProviderName = GetKeyValue(text, "ProviderName");
    r.OwnerType = GetKeyValue(text, "OwnerType");
    r.OwnerName = GetKeyValue(text, "OwnerName");
    r.OwnerOrganisation = GetKeyValue(text, "OwnerOrganisation");
    r.AuthLevel = GetKeyValue(text, "AuthLevel");
    r.VATNumber = GetKeyValue(text, "VATNumber");
    if (r.AuthLevel.empty()) r.AuthLevel = "5";
    if (NumericValue(r.UserID) < 2) r.AuthLevel = "0";
    r.PublicCertificate = r.UserID + "|" + r.PublicKey + "|" + r.KeyLength + "|" + r.KeyType + "|" + r.KeyDate + "|" +
                          r.ProviderID + "|" + r.ProviderName + "|" + r.OwnerType + "|" + r.OwnerName + "|" +
                          r.OwnerOrganisation + "|" + r.AuthLevel + "|" + r.VATNumber;
    r.IdentityHash.clear();
    if (CodeOf([&] {
          r.IdentityHash = HashOfString(
              r.PublicKey + r.KeyDate + r.OwnerName + r.OwnerOrganisation + r.OwnerType + r.AuthLevel + r.VATNumber,
              "sha-256", kHexFormat);
        }) != kOk) {
      // Without its hash the identity cannot be shown to the provider.
      ZF_LOG(kCrit, "can not calculate the identity hash");
      return kErrInternal;
    }
  }
  ZF_LOG(kVerb, "pub cert [" + r.PublicCertificate + "]");
  return NumericValue(r.UserID) > 0 && NumericValue(r.ProviderID) > 0 ? kOk : kErrInternal;
}

int64_t ReadIdentityFile(IdentityInfo* record, const std::string& path, int64_t /*machineCodeFlag*/) {
  record->UserID = "0";
  if (TrimBlanks(path).empty()) return kErrInvalidParameter;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 10) {
    ZF_LOG(kCrit, "can not find identity-file '" + path + "'!");
    return kErrFileNotFound;
  }
  if (st.st_size > kMaxIdentityFileSize) {
    ZF_LOG(kCrit, "identity-file '" + path + "' is too large (" + std::to_string(st.st_size) + " bytes)");
    return kErrInternal;
  }
  const std::string text = LoadFileAsString(path, kMaxIdentityFileSize);
  ZF_LOG(kVerb, "loaded Identity-file " + path + " to memory. Size: " + std::to_string(st.st_size) + " bytes");
  if (text.find("UserID=") != std::string::npos) return identityFileStringToStruct(record, text);

  const std::string machineCode = GetMachineCode();
  ZF_LOG(kVerb, "Identity-File seems encrypted! I start decryption using Key: " + Redacted(machineCode));
  // A text that does not decrypt reads as no identity.
  std::string hex;
  CodeOf([&] { hex = DecryptStringAsBytes(kIdentityCipher, text, machineCode, std::string()); });
  std::string plain;
  try {
    plain = HexToBytes(hex);
  } catch (const std::bad_alloc&) {
    ZF_LOG(kCrit, "cannot allocate " + std::to_string(hex.size() / 2 + 1) + "bytes");
    return kErrOutOfMemory;
  }
  // Bytes decrypted under another machine code are no text: invalid
  // sequences become U+FFFD and the parse finds no identity.
  return identityFileStringToStruct(record, SanitizeUtf8(plain));
}

int64_t SaveIdentityFile(const std::string& text, const std::string& path, int64_t encrypt) {
  ZF_LOG(kVerb, "Start saving Identity-File '" + path + "'.");
  std::string content = text;
  if (encrypt != 0) {
    const std::string machineCode = GetMachineCode();
    ZF_LOG(kVerb, "Encrypting Identity-File using Key: " + Redacted(machineCode));
    // Nothing is touched when the encryption fails: the earlier file stays.
    if (const int64_t error =
            CodeOf([&] { content = EncryptString(kIdentityCipher, text, machineCode, std::string()); });
        error != 0) {
      return error;
    }
  }
  if (!ReplaceFile(path, content)) {
    ZF_LOG(kCrit, "can not create identity-file '" + path + "'! Check permissions!");
    return kErrUserHome;
  }
  return kOk;
}

int64_t WipeIdentityFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return kErrFileNotFound;
  const auto size = static_cast<size_t>(st.st_size);
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  std::vector<unsigned char> chunk(64 * 1024);
  for (int pass = 0; pass < 10; ++pass) {
    // No O_TRUNC: the bytes are overwritten where they lie, not released.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kErrFileOpen;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
      const size_t n = std::min(chunk.size(), size - done);
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>(random() & 0xFF);
      ok = PWriteAll(fd, chunk.data(), n, static_cast<off_t>(done));
      done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) return kErrFileOpen;
  }
  if (::unlink(path.c_str()) != 0) return kErrFileOpen;
  return kOk;
}

}  // namespace zf::sdk
