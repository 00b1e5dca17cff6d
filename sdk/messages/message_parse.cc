#include "messages/message_parse.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "messages/op_obj.h"
#include "messages/zip_reader.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

// Where the ASCII word `from` (upper case) occurs in text from pos on,
// letter case ignored; npos when it does not.
size_t FindNoCase(const std::string& text, const std::string& from, size_t pos) {
  while (pos + from.size() <= text.size()) {
    const size_t hit = text.find(from[0], pos);
    const size_t lower = text.find(AsciiLowerChar(from[0]), pos);
    const size_t first = std::min(hit, lower);
    if (first == std::string::npos || first + from.size() > text.size()) return std::string::npos;
    size_t i = 1;
    while (i < from.size() && AsciiLowerChar(text[first + i]) == AsciiLowerChar(from[i])) ++i;
    if (i == from.size()) return first;
    pos = first + 1;
  }
  return std::string::npos;
}

// Every occurrence of the ASCII word `from` (upper case), letter case
// ignored, replaced by `to`; the replacement is not searched again. A text
// without it is handed back as it is: a body is not copied for nothing.
std::string ReplaceNoCase(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  size_t hit = FindNoCase(text, from, 0);
  if (hit == std::string::npos) return text;
  std::string out;
  size_t pos = 0;
  while (hit != std::string::npos) {
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
    hit = FindNoCase(text, from, pos);
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Writes the bytes to a new file (never an existing one, never through a link).
bool WriteNewFile(const std::string& path, const unsigned char* data, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data, static_cast<size_t>(size));
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// A private folder of one extraction, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder() : path_(mkTempDir("zovafyDec-")) {}
  ~WorkFolder() {
    if (!path_.empty()) whackFile(path_);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// The new content of a destination: a file of its own beside it, renamed over
// the destination once complete and removed when it is not.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    std::string tmpl = folder + ".zovafy-XXXXXX";
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = tmpl;
  }
  ~PendingOutput() {
    Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }
  bool Commit(const std::string& destination) {
    if (!Close() || ::rename(path_.c_str(), destination.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

int64_t ExtractFailed(const char* why) {
  SetLastError(kErrUserHome);
  ZF_LOGP(kVerb, "ExtractFile", "Set lastErrorCode: " + std::to_string(kErrUserHome) + " (" + why + ")");
  return 0;
}

}  // namespace

bool IsReadableOp(const OpObj* op) {
  return !op->containerKey.empty() && !op->fileBuffer.empty() && op->fileSize > 0;
}

std::string LibraryCipherName(const std::string& name) { return name == "AESECB" ? "ecb-aes-256" : name; }

int64_t EntryCount(const HeaderIndex& header) {
  int64_t count = 0;
  return ReadFileCount(header, &count) == kOk ? count : 0;
}

std::string EntryName(const OpObj* op, const HeaderIndex& header, int64_t n, bool upperCase, bool* plain) {
  std::string fcap = header.Entry("Fcap_", n);
  if (plain != nullptr) *plain = fcap.empty();
  if (fcap.empty()) return header.Entry("Fnam_", n);
  if (upperCase) fcap = AsciiUpper(std::move(fcap));
  int64_t ec = 0;
  std::string name = DecryptString(LibraryCipherName(op->cipher), fcap, op->containerKey, &ec, op->iv);
  return ec == 0 ? name : std::string();
}

int64_t SafeDestination(const std::string& destination, std::string* safe) {
  auto refuse = [&](const std::string& why) {
    ZF_LOGP(kCrit, "zovafyParseExtractFile", "Refusing destination [" + destination + "]: " + why);
    SetLastError(kErrInvalidParameter);
    return kErrInvalidParameter;
  };
  if (destination.empty()) return refuse("no path");
  size_t start = 0;
  while (start <= destination.size()) {
    size_t end = destination.find('/', start);
    if (end == std::string::npos) end = destination.size();
    if (destination.compare(start, end - start, "..") == 0) return refuse("a \"..\" part");
    start = end + 1;
  }
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return refuse("no usable file name");
  const std::string path = folder + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse("a folder");
  *safe = path;
  return kOk;
}

int64_t onFileExtracted(const std::string& path) { return 1; }

int64_t ExtractFile(OpObj* op, const std::string& destination, const std::string& flags, int64_t offset,
                    int64_t length, int64_t size) {
  if (!isValidOpObj(op)) return 0;
  ZF_LOG(kVerb, "Extract file to destination filename: [" + destination + "] flags:[" + flags + "]");
  const bool encrypted = flags.find('A') != std::string::npos;
  const bool zipped = flags.find('Z') != std::string::npos;

  // The part must lie within the payload of the loaded file.
  const int64_t total = std::min<int64_t>(op->fileSize, static_cast<int64_t>(op->fileBuffer.size()));
  const int64_t payload = total - op->payloadOffset;
  if (op->payloadOffset < 1 || payload < 0 || offset < 0 || length < 0 || offset > payload ||
      length > payload - offset) {
    ZF_LOG(kCrit, "Part at offset " + std::to_string(offset) + " with length " + std::to_string(length) +
                      " lies outside the payload of " + std::to_string(payload) + " bytes");
    return ExtractFailed("part outside the file");
  }
  const unsigned char* slice = op->fileBuffer.data() + op->payloadOffset + offset;

  PendingOutput out(destination);
  if (!out.ok()) {
    ZF_LOG(kCrit, "Failed to create a new file beside " + destination);
    return ExtractFailed("no output file");
  }
  if (!encrypted && !zipped) {
    ZF_LOG(kVerb, "move content to " + destination);
    if (!WriteAll(out.fd(), slice, static_cast<size_t>(length))) return ExtractFailed("write failed");
  } else {
    WorkFolder work;
    const std::string w = work.File(zipped ? "part.zip" : "part");
    if (!work.ok() || !WriteNewFile(w + ".tmp", slice, length)) {
      ZF_LOG(kCrit, "Failed to create " + w + ".tmp");
      return ExtractFailed("no work file");
    }
    ZF_LOG(kVerb, "save encrypted original content to " + w + ".tmp");
    if (encrypted) {
      // Without "Z" the plain part goes straight into the new destination file.
      const std::string plainFile = zipped ? w : out.path();
      ZF_LOG(kVerb, "Decrypting: " + w + ".tmp to " + plainFile);
      int64_t ec = 0;
      DecryptFile(LibraryCipherName(op->cipher), w + ".tmp", op->containerKey, plainFile, &ec, op->iv);
      if (ec != 0) {
        ZF_LOG(kVerb, "And failed Decrypting: " + w + ".tmp " + std::to_string(ec));
        return ExtractFailed("decryption failed");
      }
    } else {
      ZF_LOG(kVerb, "rename non-encrypted content to " + w);
      if (::rename((w + ".tmp").c_str(), w.c_str()) != 0) return ExtractFailed("rename failed");
    }
    if (zipped) {
      ZF_LOG(kVerb, "unzip decrypted content to " + destination);
      std::string why;
      if (UnzipFirstEntry(w, out.fd(), size, &why) != 1) {
        ZF_LOG(kCrit, "Couldn't extract " + destination + " from " + w + " because " + why);
        return ExtractFailed("unzip failed");
      }
    } else {
      ZF_LOG(kVerb, "move decrypted content to " + destination);
    }
  }
  if (!out.Commit(destination)) {
    ZF_LOG(kCrit, "Failed to move the extracted content to " + destination);
    return ExtractFailed("rename failed");
  }
  return 1;
}

namespace {

// The header of a readable op; 0, or 61 / 99 set as last error.
int64_t ReadableHeader(OpObj* op, std::string* text) {
  if (!IsReadableOp(op)) {
    SetLastError(kErrNoDecryptedFile);
    return kErrNoDecryptedFile;
  }
  *text = getHeadersFromMemory(op);
  if (text->empty()) {
    SetLastError(kErrInternal);
    return kErrInternal;
  }
  return kOk;
}

}  // namespace

std::string zfParseHeader(OpObj* op, const std::string& name) {
  if (!isValidOpObj(op)) return std::string();
  std::string text;
  if (ReadableHeader(op, &text) != kOk) return std::string();
  std::string value = HeaderIndex(text).Value(name);
  ZF_LOGP(kVerb, "zovafyParseHeader", "get header [" + name + "] = [" + value + "]");
  return value;
}

std::string FillBodyPlaceholders(const OpObj* op, const std::string& body) {
  const SessionObj* s = op->session;
  std::string out = ReplaceNoCase(body, "[TID]", op->tids);
  if (s == nullptr) return out;
  out = ReplaceNoCase(std::move(out), "[USERNAME]", s->userName);
  out = ReplaceNoCase(std::move(out), "[REALNAME]", s->login.userRealName);
  out = ReplaceNoCase(std::move(out), "[ZOVAFYURL]", s->providerURL);
  out = ReplaceNoCase(std::move(out), "[PROVIDERNAME]", s->providerName);
  out = ReplaceNoCase(std::move(out), "[PROVIDERID]", std::to_string(s->providerID));
  return out;
}

std::string zfParseBody(OpObj* op) {
  if (!isValidOpObj(op)) return std::string();
  std::string text;
  if (ReadableHeader(op, &text) != kOk) return std::string();
  const HeaderIndex header(text);
  const std::string bodyName = header.Value("BodyFilename");
  const int64_t count = EntryCount(header);
  const int64_t payload = op->fileSize - op->payloadOffset;
  for (int64_t n = 1; n <= count; ++n) {
    if (EntryName(op, header, n, false) != bodyName) continue;
    MessageEntry entry;
    const bool inside = ReadMessageEntry(header, n, payload, &entry) == kOk;
    ZF_LOGP(kVerb, "zovafyParseBody", "get body from entry " + std::to_string(n) + " [" + bodyName + "]");
    // The work file's name is ours: the body's name comes from the sender.
    WorkFolder work;
    const std::string file = work.File("body");
    // A body gets a fixed cap, whatever size its sender declared: a zipped
    // body is unpacked no further.
    if (inside && work.ok() && ExtractFile(op, file, entry.flags, entry.offset, entry.length, kMaxBodyBytes) == 1) {
      if (FileSize(file) <= kMaxBodyBytes) return FillBodyPlaceholders(op, LoadFileAsString(file));
      ZF_LOGP(kCrit, "zovafyParseBody", "body larger than " + std::to_string(kMaxBodyBytes) + " bytes refused");
      SetLastError(kErrUserHome);
    }
    // ExtractFile sets its own code; the steps before it set 70 here.
    if (!inside || !work.ok()) SetLastError(kErrUserHome);
    ZF_LOGP(kWarn, "zovafyParseBody",
            "failed retrieving body. Offset: " + std::to_string(entry.offset) + " length: " +
                std::to_string(entry.length) + " dlength: " + std::to_string(entry.size));
    return std::string();
  }
  SetLastError(kOk);
  return std::string();
}

std::string zfParseFileList(OpObj* op) {
  if (!isValidOpObj(op)) return std::string();
  std::string text;
  if (ReadableHeader(op, &text) != kOk) return std::string();
  const HeaderIndex header(text);
  const std::string bodyName = header.Value("BodyFilename");
  const int64_t count = EntryCount(header);
  ZF_LOGP(kVerb, "zovafyParseFileList",
          "BodyFilename is " + bodyName + " and FileCount is " + std::to_string(count));
  std::string list;
  bool bodySeen = false;
  for (int64_t n = 1; n <= count; ++n) {
    ZF_LOGP(kVerb, "zovafyParseFileList",
            "try to decrypt Fcap_" + std::to_string(n) + "='" + AsciiUpper(header.Entry("Fcap_", n)) +
                "' (encrypted filename) using key '" + Redacted(op->containerKey) + "'");
    bool plain = false;
    const std::string name = EntryName(op, header, n, true, &plain);
    ZF_LOGP(kVerb, "zovafyParseFileList",
            "File " + std::to_string(n) + " is " + name + (plain ? " (old unencrypted format using Fnam_)" : ""));
    // Only the body entry itself is left out: an attachment that happens to
    // carry the body's name is still listed.
    if (!bodySeen && name == bodyName) {
      bodySeen = true;
      continue;
    }
    if (!list.empty()) list += "|";
    list += std::to_string(n) + "\t" + name + "\t" + header.Entry("Flag_", n) + "\t" + header.Entry("Fsiz_", n);
  }
  ZF_LOGP(kVerb, "zovafyParseFileList", "Result of this function is '" + list + "'");
  SetLastError(kOk);
  return list;
}

int64_t zfParseExtractFile(OpObj* op, int64_t n, const std::string& destination) {
  if (!isValidOpObj(op)) return 0;
  const std::string text = getHeadersFromMemory(op);
  if (text.empty()) {
    SetLastError(kErrInternal);
    return 0;
  }
  const HeaderIndex header(text);
  const int64_t count = EntryCount(header);
  if (n < 1 || n > count) {
    ZF_LOGP(kCrit, "zovafyParseExtractFile",
            "No entry " + std::to_string(n) + " in a message of " + std::to_string(count) + " entries");
    SetLastError(kErrInvalidParameter);
    return 0;
  }
  std::string safe;
  if (SafeDestination(destination, &safe) != kOk) return 0;
  MessageEntry entry;
  if (ReadMessageEntry(header, n, op->fileSize - op->payloadOffset, &entry) != kOk) {
    SetLastError(kErrUserHome);
    ZF_LOGP(kVerb, "zovafyParseExtractFile", "failed");
    return 0;
  }
  // An existing destination is replaced only once the new content is whole.
  if (ExtractFile(op, safe, entry.flags, entry.offset, entry.length, entry.size) == 1) {
    onFileExtracted(safe);
    ZF_LOGP(kVerb, "zovafyParseExtractFile", "all good");
    return 1;
  }
  ZF_LOGP(kVerb, "zovafyParseExtractFile", "failed");
  return 0;
}

int64_t zfParseSenderAuthenticated(OpObj* op) {
  if (!isValidOpObj(op)) return 0;
  std::string text;
  if (ReadableHeader(op, &text) != kOk) return 0;
  const std::string certificate = HeaderIndex(text).Value("Certificate");
  if (NumericValue(StringField(certificate, 1, "|")) < 2) {
    ZF_LOGP(kVerb, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: Sender identity assumed default identity (parsed UserID < 2).");
    SetLastError(kOk);
    return 0;
  }
  const std::string ownerType = AsciiLower(StringField(certificate, 8, "|"));
  if (ownerType != "person" && ownerType != "organisation") {
    ZF_LOGP(kWarn, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: No valid ownertype in identity information!");
    SetLastError(kErrInvalidSenderInfo);
    return 0;
  }
  const int64_t level = NumericValue(StringField(certificate, 11, "|"));
  if (level < 0 || level > 10) {
    ZF_LOGP(kWarn, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: No valid auth level in identity information!");
    SetLastError(kErrInvalidSenderInfo);
    return 0;
  }
  return level;
}

std::string zfGetTransactionIds(OpObj* op) {
  if (!isValidOpObj(op)) return std::string();
  SetLastError(kOk);
  return op->tids;
}

}  // namespace zf::sdk
