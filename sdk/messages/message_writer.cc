#include "messages/message_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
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
  static const char kDigits[] = "0123456789ABCDEF";
  const std::string& longer = a.size() >= b.size() ? a : b;
  const size_t shorter = std::min(a.size(), b.size());
  std::string out = longer;
  // A character that is no hex digit counts as 0.
  const auto value = [](char c) { return std::max(HexDigit(static_cast<unsigned char>(c)), 0); };
  for (size_t i = 0; i < shorter; ++i) out[i] = kDigits[value(a[i]) ^ value(b[i])];
  return out;
}

bool hasMultipleAddresses(const std::string& text) { return text.find_first_of(";,") != std::string::npos; }

MessageFileWriter::~MessageFileWriter() { Discard(); }

void MessageFileWriter::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // An unnamed file is gone with its descriptor.
  if (!tempPath_.empty() && !unnamed_) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  unnamed_ = false;
}

namespace {

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the open file the name path; false with errno EEXIST when the name
// is taken.
bool LinkOpenFile(int fd, const std::string& path) {
  if (::linkat(AT_FDCWD, ProcFdPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  // Without /proc: the descriptor itself, where the kernel allows it.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A fresh name in the folder for the file open at fd (unnamed so far):
// ".zovafy-" and six random characters, none of the caller's name.
bool LinkUnderFreshName(int fd, const std::string& folder, std::string* path) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!RandomBytes(random, sizeof random)) return false;
    std::string name = folder + ".zovafy-";
    for (unsigned char r : random) name.push_back(kChars[r % (sizeof kChars - 1)]);
    if (LinkOpenFile(fd, name)) {
      *path = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool MessageFileWriter::Create(const std::string& target) {
  Discard();
  failed_ = finished_ = false;
  target_ = target;
  if (target.empty() || target.back() == '/' || GetPathKind(target) == PathKind::kFolder) return false;
  const size_t slash = target.rfind('/');
  folder_ = AddTrailingSlash(slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1));
  // Unnamed until it is complete: nothing is left behind when the process
  // is killed. It can be linked only through /proc (or with a right most
  // processes lack), so without /proc the named form is used.
  const int unnamed = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    struct stat st {};
    if (::stat(ProcFdPath(unnamed).c_str(), &st) == 0) {
      fd_ = unnamed;
      unnamed_ = true;
      tempPath_ = ProcFdPath(unnamed);
      return true;
    }
    ::close(unnamed);
  }
  // The temporary name is ours alone; nothing of the caller's name goes in.
  std::string tmpl = folder_ + ".zovafy-XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  tempPath_ = tmpl;
  return true;
}

bool MessageFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_ || finished_) return false;
  if (!WriteAll(fd_, bytes.data(), bytes.size())) failed_ = true;
  return !failed_;
}

bool MessageFileWriter::AppendFile(const std::string& path) {
  if (fd_ < 0 || failed_ || finished_) return false;
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    failed_ = true;
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(fd_, buffer.data(), static_cast<size_t>(n)))) {
      failed_ = true;
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  return !failed_;
}

bool MessageFileWriter::Finish() {
  if (fd_ < 0) return false;
  // An unnamed file stays open: only its descriptor can give it a name.
  if (!unnamed_) {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed) failed_ = true;
  }
  finished_ = !failed_;
  return finished_;
}

bool MessageFileWriter::Commit() {
  if (!finished_ || tempPath_.empty()) return false;
  struct stat st {};
  const bool replacing = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (unnamed_) {
    const std::optional<mode_t> mask = CachedUmask();
    // Without the umask the file stays private, as setDefautPerms leaves it.
    const mode_t mode = replacing ? st.st_mode & 07777 : mask ? 0666 & ~*mask : 0600;
    return CommitUnnamed(mode);
  }
  if (replacing) {
    if (::chmod(tempPath_.c_str(), st.st_mode & 07777) != 0) return false;
  } else {
    setDefautPerms(tempPath_);
  }
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return false;
  tempPath_.clear();
  return true;
}

bool MessageFileWriter::CommitUnnamed(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return false;
  // A new target gets the file at once; an existing one is replaced by a
  // rename, so the file has a name of its own only for that moment.
  bool placed = LinkOpenFile(fd_, target_);
  if (!placed && errno == EEXIST) {
    std::string named;
    if (!LinkUnderFreshName(fd_, folder_, &named)) return false;
    placed = ::rename(named.c_str(), target_.c_str()) == 0;
    if (!placed) ::unlink(named.c_str());
  }
  if (!placed) return false;
  ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
  tempPath_.clear();
  return true;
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
