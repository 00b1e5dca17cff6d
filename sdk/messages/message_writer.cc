#include "messages/message_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/hex_codec.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/hex_bytes.h"
#include "state/sdk_error.h"

namespace zf::sdk {

const char* const kNoZipExtensions =
    " gz bz 7z tgz tbz mkv mp4 docx xlsx pptx odt ods odp odg zip rar jpg mpg avi mpeg wmv mov qt mp3 ogg mkv 7z "
    "s7z cab apk ";

std::string HeaderLineValue(std::string_view value) {
  // Valid UTF-8 never holds the byte 0xFF that ends the header.
  const std::string text = IsValidUtf8(value) ? std::string(value) : SanitizeUtf8(value);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

std::string FormatMessageHeader(const MessageHeaderFields& f, const std::vector<MessagePart>& parts) {
  std::string h;
  auto line = [&h](std::string_view key, std::string_view value) {
    h.append(key);
    h.push_back('=');
    h.append(HeaderLineValue(value));
    h.push_back('\n');
  };
  line("Type", f.type);
  line("Recipient", f.recipient);
  line("Sender", f.sender);
  line("SenderAddress", f.senderAddress);
  line("SenderInfo", f.senderInfo);
  line("Cipher", f.cipher);
  line("Subject", f.subject);
  line("BodyFormat", f.bodyFormat);
  line("BodyFilename", f.bodyFilename);
  line("CreationDate", f.creationDate);
  line("Certificate", f.certificate);
  line("FileCount", std::to_string(parts.size()));
  int64_t offset = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const MessagePart& p = parts[i];
    const std::string n = std::to_string(i + 1);
    line("Fcap_" + n, p.encryptedName);
    line("Fext_" + n, p.extension);
    line("Fnam_" + n, "part_" + std::to_string(i) + "." + p.extension);
    line("Flag_" + n, p.flags);
    line("Offs_" + n, std::to_string(offset));
    line("Lgth_" + n, std::to_string(p.length));
    line("Fsiz_" + n, std::to_string(p.sourceSize));
    offset += p.length;
  }
  return h;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string LowerExtension(std::string_view path) {
  const std::string name = BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiLower(std::string_view(name).substr(dot + 1));
}

bool ShouldZipPart(int64_t size, const std::string& lowerExtension) {
  if (size < kZipMinSize) return false;
  return std::string_view(kNoZipExtensions).find(" " + lowerExtension + " ") == std::string_view::npos;
}

bool IsHtmlBody(const std::string& body) {
  const std::u16string units = Utf8ToUtf16(body);
  const std::string head = AsciiLower(Utf16ToUtf8(std::u16string_view(units).substr(0, 200)));
  const size_t tailStart = units.size() > 20 ? units.size() - 20 : 0;
  const std::string tail = AsciiLower(Utf16ToUtf8(std::u16string_view(units).substr(tailStart)));
  return head.find("<html") != std::string::npos && tail.find("</html>") != std::string::npos;
}

bool IsUsablePartName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255 || !IsValidUtf8(name)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '|') return false;
    // C1 control characters U+0080 to U+009F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::string xorHexStrings(const std::string& a, const std::string& b) {
  const std::string& longer = a.size() >= b.size() ? a : b;
  const size_t shorter = std::min(a.size(), b.size());
  std::string out = longer;
  // A character that is no hex digit counts as 0.
  const auto value = [](char c) { return std::max(hex::DigitValue(static_cast<unsigned char>(c)), 0); };
  for (size_t i = 0; i < shorter; ++i) out[i] = hex::Digit(static_cast<unsigned>(value(a[i]) ^ value(b[i])));
  return out;
}

bool hasMultipleAddresses(const std::string& text) { return text.find_first_of(";,") != std::string::npos; }

void MessageFileWriter::Fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

bool MessageFileWriter::Create(const std::string& target, TargetSnapshot before) {
  file_.Discard();
  failed_ = finished_ = false;
  error_ = 0;
  if (target.empty() || target.back() == '/' || GetPathKind(target) == PathKind::kFolder) {
    errno = EISDIR;
    return false;
  }
  before_ = std::move(before);
  return file_.Create(target);
}

bool MessageFileWriter::Write(std::string_view bytes) {
  if (file_.Fd() < 0 || failed_ || finished_) return false;
  errno = 0;
  if (!WriteAll(file_.Fd(), bytes.data(), bytes.size())) Fail(errno);
  return !failed_;
}

bool MessageFileWriter::AppendFile(const std::string& path) {
  if (file_.Fd() < 0 || failed_ || finished_) return false;
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    Fail(errno);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    errno = 0;
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(file_.Fd(), buffer.data(), static_cast<size_t>(n)))) {
      Fail(errno);
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  return !failed_;
}

bool MessageFileWriter::Finish() {
  if (file_.Fd() < 0) return false;
  if (!file_.Finish()) Fail(errno);
  finished_ = !failed_;
  return finished_;
}

bool MessageFileWriter::Commit(const std::string& ids) {
  if (!finished_ || file_.TempPath().empty()) {
    errno = EINVAL;
    return false;
  }
  const std::optional<mode_t> mask = CachedUmask();
  // Without the umask the file stays private, as setDefautPerms leaves it.
  const mode_t newMode = mask ? 0666 & ~*mask : 0600;
  if (file_.Held()) return file_.PlaceConfirmed(before_, ids, newMode, ".zgf");
  struct stat st {};
  const bool replacing = ::stat(file_.Target().c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return file_.Place(replacing ? st.st_mode & 07777 : newMode);
}

namespace {

// Runs of plaintext handed to the byte cipher at once.
constexpr size_t kCipherRun = 1 << 20;
constexpr int64_t kNoPadding = 0;
constexpr int64_t kPkcs7 = 2;
constexpr int64_t kHexText = 20;

}  // namespace

PartEncryptor::PartEncryptor(const std::string& cipher, const std::string& hexKey, const std::string& hexIV,
                             ByteSink& out)
    : cipher_(cipher), key_(hexKey), iv_(hexIV), out_(out) {}

PartEncryptor::~PartEncryptor() {
  WipeText(key_);
  WipeText(pending_);
}

void PartEncryptor::Fail(int64_t code) {
  error_ = code;
  throw SdkError(code);
}

void PartEncryptor::Encrypt(const unsigned char* data, size_t length, int64_t padScheme) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) Fail(c);
  const SkCipherBytesFn fn = Sealkit().skEncryptBytes;
  if (fn == nullptr) Fail(kErrMissingDependency);
  // The buffer holds the whole answer, so the library encrypts once (no size
  // query); it is kept for the next run.
  const size_t want = 2 * (length + 16) + 1;
  if (hex_.size() < want) hex_.assign(want, 0);
  int64_t len = static_cast<int64_t>(hex_.size());
  const int64_t code = fn(cipher_.c_str(), data, static_cast<int64_t>(length), key_.c_str(), hex_.data(), &len,
                          padScheme, kHexText, iv_.c_str());
  if (code != 0) {
    if (code == kSizeAnswer) ZF_LOG(kCrit, "The cipher's answer does not fit: " + std::to_string(len) + " bytes");
    Fail(code == kSizeAnswer ? kErrInternal : code);
  }
  // The library answers in hex text; the file holds the raw bytes.
  size_t digits = len > 0 ? static_cast<size_t>(len) : 0;
  while (digits > 0 && hex_[digits - 1] == 0) --digits;
  if (digits % 32 != 0 || digits == 0 || digits >= hex_.size()) Fail(kErrInternal);
  raw_.resize(digits / 2);
  if (!DecodeHex(hex_.data(), raw_.size(), reinterpret_cast<unsigned char*>(raw_.data()))) Fail(kErrInternal);
  iv_.assign(hex_.data() + digits - 32, 32);
  // Whatever out threw, the part could not be written.
  try {
    out_.Write(raw_.data(), raw_.size());
  } catch (const SdkError&) {
    Fail(kErrUserHome);
  }
  written_ += static_cast<int64_t>(raw_.size());
}

void PartEncryptor::Write(const void* data, size_t length) {
  if (error_ != 0) throw SdkError(error_);
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const size_t take = std::min(length, kCipherRun - pending_.size());
    pending_.append(reinterpret_cast<const char*>(p), take);
    p += take;
    length -= take;
    if (pending_.size() == kCipherRun) {
      Encrypt(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size(), kNoPadding);
      WipeText(pending_);
      pending_.clear();
    }
  }
}

void PartEncryptor::Finish() {
  if (error_ != 0) throw SdkError(error_);
  // Whole blocks first; the padded call then takes fewer than 16 bytes.
  const size_t whole = pending_.size() / 16 * 16;
  if (whole > 0) Encrypt(reinterpret_cast<const unsigned char*>(pending_.data()), whole, kNoPadding);
  static const unsigned char kNothing = 0;
  const size_t rest = pending_.size() - whole;
  Encrypt(rest > 0 ? reinterpret_cast<const unsigned char*>(pending_.data()) + whole : &kNothing, rest, kPkcs7);
  WipeText(pending_);
  pending_.clear();
}

}  // namespace zf::sdk
