// Writing secure message files (".zgf"): the plain header lines, the header
// terminator and the encrypted parts appended in entry order, into a file
// that takes the target's place only when complete.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/byte_sink.h"
#include "messages/pending_file.h"

namespace zf::sdk {

// Parts at or above this size are zipped unless their extension says the
// data is compressed already.
constexpr int64_t kZipMinSize = 250;
// Extensions of parts that are never zipped, a blank at both ends.
extern const char* const kNoZipExtensions;

// The values of the twelve header lines, in their order.
struct MessageHeaderFields {
  std::string type;
  std::string recipient;
  std::string sender;
  std::string senderAddress;
  std::string senderInfo;
  std::string cipher;  // name "|" IV
  std::string subject;
  std::string bodyFormat;
  std::string bodyFilename;
  std::string creationDate;
  std::string certificate;
};

// One written entry; offsets follow from the lengths in entry order.
struct MessagePart {
  std::string encryptedName;  // "Fcap_"
  std::string extension;      // "Fext_", lower case, no dot
  std::string flags;          // letters in the order E, Z, A
  int64_t length = 0;         // encrypted bytes in the payload
  int64_t sourceSize = 0;     // before zipping and encryption
};

// The value as it may stand in a header line: valid UTF-8 (invalid sequences
// become U+FFFD, so no byte 0xFF ends the header early), CR, LF and NUL
// removed (a line break would end the value for readers and start a forged
// line; a zero byte ends the header text for them).
std::string HeaderLineValue(std::string_view value);

// The header text without terminator: the twelve lines, then seven lines per
// part numbered from 1.
std::string FormatMessageHeader(const MessageHeaderFields& fields, const std::vector<MessagePart>& parts);

// Text after the last "." of the file name (not of a folder), ASCII letters
// lowered; empty without a dot.
std::string LowerExtension(std::string_view path);
// The file name without folder.
std::string BaseName(std::string_view path);
bool ShouldZipPart(int64_t size, const std::string& lowerExtension);
// "<html" within the first 200 and "</html>" within the last 20 characters
// (UTF-16 units), letter case ignored.
bool IsHtmlBody(const std::string& body);
// A name that may go into a message as a part name: not empty, not "." or
// "..", no "/" or "\", no control character (C0, DEL, C1), no "|" (readers list parts as
// "|"-joined, TAB-separated fields), at most 255 bytes of valid UTF-8.
bool IsUsablePartName(std::string_view name);

// Digit-wise exclusive or of two hex texts (see the composer); upper-case
// digits where both texts have one, the longer text's rest unchanged.
std::string xorHexStrings(const std::string& a, const std::string& b);
// True when the text holds ";" or ",".
bool hasMultipleAddresses(const std::string& text);

// The message file under construction (a PendingFile): unnamed in the
// target's folder where the file system has unnamed files, else a private
// temporary beside the target. Destroying an uncommitted writer drops the
// file, so a failed compose leaves no partial file and an earlier file at
// the target stays as it was; a process killed while it writes leaves
// nothing beside the target either. A finished file is held under a lasting
// name beside the target before it is registered (Hold), so that a process
// ended at any later moment leaves the message, and takes the target's
// name only once the registration is confirmed (Commit with the ids).
class MessageFileWriter {
 public:
  MessageFileWriter() = default;
  MessageFileWriter(const MessageFileWriter&) = delete;
  MessageFileWriter& operator=(const MessageFileWriter&) = delete;

  // False with errno when the target's folder does not exist or is not
  // writable, or the target is a folder. `before` is what stood at the
  // target when the work began, held until the file is placed; without it,
  // what stands there now.
  bool Create(const std::string& target, TargetSnapshot before);
  bool Create(const std::string& target) { return Create(target, TargetSnapshot::Of(target)); }
  bool Write(std::string_view bytes);
  // Appends the whole file in chunks.
  bool AppendFile(const std::string& path);
  // Ends writing (closes a named temporary file); false when a write or the
  // close failed.
  bool Finish();
  // Gives the finished file its lasting name (PendingFile::Hold); false
  // with errno when it cannot.
  bool Hold() { return finished_ && file_.Hold(); }
  // Where the held file is.
  const std::string& HeldPath() const { return file_.HeldPath(); }
  // Puts the finished file in the target's place: one not held replaces
  // what is there; a held one, registered under `ids`, goes where
  // PlaceHeldFile lets it (the very file that was there at the start is
  // replaced, anything else there stays and the message gets a name of its
  // own beside it). A replaced file keeps its permissions, a new name gets
  // the user's default. False with errno (never 0) when it cannot.
  bool Commit(const std::string& ids = std::string());
  // Where Commit put the file.
  const std::string& CommittedPath() const { return file_.PlacedPath().empty() ? Target() : file_.PlacedPath(); }
  // Leaves a held file under its held name.
  void Keep() { file_.Keep(); }
  // A path the unfinished file can be read through until Commit.
  const std::string& TempPath() const { return file_.TempPath(); }
  const std::string& Target() const { return file_.Target(); }
  // Why the first failed write or close failed, as the system tells it.
  std::string FailureReason() const { return WriteFailureReason(error_); }

 private:
  void Fail(int error);
  PendingFile file_;
  TargetSnapshot before_;
  int error_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

// A part's encryption as a stream: the same bytes as the crypto library's
// file cipher (CBC, PKCS#7 padding), produced through its byte cipher a
// block run at a time, each run chained on the last ciphertext block.
class PartEncryptor : public ByteSink {
 public:
  PartEncryptor(const std::string& cipher, const std::string& hexKey, const std::string& hexIV, ByteSink& out);
  ~PartEncryptor() override;
  PartEncryptor(const PartEncryptor&) = delete;
  PartEncryptor& operator=(const PartEncryptor&) = delete;
  // Throws SdkError with the cipher's code (70 when out refused), and the
  // same again on every later call.
  void Write(const void* data, size_t length) override;
  // Pads and writes the rest; throws as Write does.
  void Finish();
  int64_t Written() const { return written_; }

 private:
  void Encrypt(const unsigned char* data, size_t length, int64_t padScheme);
  [[noreturn]] void Fail(int64_t code);
  std::string cipher_;
  std::string key_;
  std::string iv_;
  ByteSink& out_;
  std::string pending_;
  std::vector<char> hex_;  // the library's answer, reused
  std::string raw_;
  int64_t error_ = 0;
  int64_t written_ = 0;
};

}  // namespace zf::sdk
