#include "messages/message_parse.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "messages/message_open.h"
#include "session/op_obj.h"
#include "messages/part_proof.h"
#include "messages/pending_file.h"
#include "messages/zip_reader.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

// The code the extraction ends with; the export makes it the last error.
[[noreturn]] void ExtractFailed(const char* why) {
  ZF_LOGP(kVerb, "ExtractFile", "Ends with lastErrorCode: " + std::to_string(kErrUserHome) + " (" + why + ")");
  throw SdkError(kErrUserHome);
}

// Extraction moves the caller's progress on from where the open ended, in
// proportion to the bytes of the message's parts read so far, over all calls
// on the op; only while the login's progress runs, since the caller frees
// its context when that ends. False once a callback freed the op (its
// session freed, or its user set again): the extraction then ends.
constexpr int64_t kExtractFrom = 90;
constexpr int64_t kExtractTo = 100;
bool ReportExtracted(OpObj* op, size_t bytes) {
  ExtractTally& tally = op->extracted;
  const int64_t done = tally.done.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
  if (!ProgressRunning(op->session)) return true;
  const int64_t percent = SpanPercent(kExtractFrom, kExtractTo, done, tally.total);
  int64_t last = tally.percent.load();
  do {
    if (percent <= std::max(last, kExtractFrom)) return true;
  } while (!tally.percent.compare_exchange_weak(last, percent));
  try {
    sessionProgress(op->session, percent);
  } catch (const SdkError&) {
    return false;
  }
  return IsLiveRecord(op, HandleKind::Op);
}

// Copies (or decrypts) the whole stream into out.
void CopyStream(PartStream& in, PartSink& out) {
  for (;;) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    in.Next(&data, &size);
    if (size == 0) return;
    out.Write(data, size);
  }
}

}  // namespace

bool IsReadableOp(const OpObj* op) { return !op->containerKey.empty() && !op->headBytes.empty() && op->fileSize > 0; }

std::string LibraryCipherName(const std::string& name) { return name == "AESECB" ? "ecb-aes-256" : name; }

int64_t EntryCount(const HeaderIndex& header) {
  int64_t count = 0;
  CodeOf([&] { count = ReadFileCount(header); });
  return count;
}

std::string EntryName(const OpObj* op, const HeaderIndex& header, int64_t n, bool upperCase, bool* plain) {
  std::string fcap = header.Entry("Fcap_", n);
  if (plain != nullptr) *plain = fcap.empty();
  if (fcap.empty()) return header.Entry("Fnam_", n);
  if (upperCase) fcap = AsciiUpper(std::move(fcap));
  // A name that does not decrypt reads as none.
  std::string name;
  CodeOf([&] { name = DecryptString(LibraryCipherName(op->cipher), fcap, op->containerKey, op->iv); });
  return name;
}

std::string SafeDestination(const std::string& destination) {
  auto refuse = [&](const std::string& why) {
    ZF_LOGP(kCrit, "zovafyParseExtractFile", "Refusing destination [" + destination + "]: " + why);
    return SdkError(kErrInvalidParameter);
  };
  if (destination.empty()) throw refuse("no path");
  size_t start = 0;
  while (start <= destination.size()) {
    size_t end = destination.find('/', start);
    if (end == std::string::npos) end = destination.size();
    if (destination.compare(start, end - start, "..") == 0) throw refuse("a \"..\" part");
    start = end + 1;
  }
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  if (name.empty() || name == "." || name == "..") throw refuse("no usable file name");
  const std::string path = folder + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw refuse("a folder");
  return path;
}

void onFileExtracted(const std::string& /*path*/) {}

namespace {

// The op's state made by its first read: once, also when threads read it at once.
std::shared_ptr<const HeaderIndex> IndexedHeader(OpObj& op) {
  std::lock_guard<std::mutex> lock(op.setUpMutex);
  if (!op.headerIndex) {
    const std::string text = getHeadersFromMemory(&op);
    if (text.empty()) throw SdkError(kErrInternal);
    op.headerIndex = std::make_shared<const HeaderIndex>(text);
  }
  return op.headerIndex;
}

// Without a pool the part's threads are its own.
std::shared_ptr<ThreadPool> PartThreads(OpObj& op) {
  std::lock_guard<std::mutex> lock(op.setUpMutex);
  if (!op.threads) {
    try {
      op.threads = std::make_shared<ThreadPool>();
    } catch (const std::bad_alloc&) {
      // no pool: the part starts threads of its own
    }
  }
  return op.threads;
}

}  // namespace

void ExtractPart(OpObj* op, const std::string& flags, int64_t offset, int64_t length, int64_t size, PartSink& out) {
  const bool encrypted = flags.find('A') != std::string::npos;
  const bool zipped = flags.find('Z') != std::string::npos;
  // The part must lie within the payload of the opened file.
  const int64_t payload = op->fileSize - op->payloadOffset;
  if (op->payloadOffset < 1 || payload < 0 || offset < 0 || length < 0 || offset > payload ||
      length > payload - offset) {
    ZF_LOG(kCrit, "Part at offset " + std::to_string(offset) + " with length " + std::to_string(length) +
                      " lies outside the payload of " + std::to_string(payload) + " bytes");
    throw SdkError(kErrUserHome);
  }
  CheckOpenedFile(op);
  // Only a part the header names has step digests from the open; an empty
  // one needs none.
  PartProof empty;
  empty.start = op->payloadOffset + offset;
  const PartProof* proof = length == 0 ? &empty : FindProof(op->proofs, empty.start, length);
  if (proof == nullptr) {
    ZF_LOG(kCrit, "The part at offset " + std::to_string(offset) + " with length " + std::to_string(length) +
                      " overlaps another part of the message; it is not read");
    throw SdkError(kErrUserHome);
  }
  const std::shared_ptr<ThreadPool> threads = PartThreads(*op);
  // The part is read through a descriptor and digests of its own: a
  // progress callback that frees the op closes its file and drops its
  // digests while the part's threads still read. Without a spare descriptor
  // the progress is not told.
  const PartProof digests = *proof;
  const UniqueFd file(::fcntl(op->file.get(), F_DUPFD_CLOEXEC, 0));
  PartStream in(file.valid() ? file.get() : op->file.get(), digests, threads.get());
  if (file.valid()) in.Observe([op](size_t bytes) { return ReportExtracted(op, bytes); });
  if (encrypted) in.Decrypt(LibraryCipherName(op->cipher), op->containerKey, op->iv);
  std::string why;
  bool ok = false;
  try {
    if (zipped) {
      // The rest of the part after the member is read as well: its end
      // carries the padding that shows the whole part decrypted.
      UnzipFirstEntry(in, out, size);
      in.Drain();
    } else {
      CopyStream(in, out);
    }
    ok = true;
  } catch (const SdkError& e) {
    why = e.message;
  } catch (const std::bad_alloc&) {
    why = "no memory";
  }
  // Freed by a progress callback: the call ends as after any callback.
  if (!IsLiveRecord(op, HandleKind::Op)) throw SdkError(kErrInvalidParameter, "*obj not an op object");
  if (in.changed()) RefuseChangedFile(op);
  if (!ok) {
    ZF_LOG(kCrit, "Couldn't extract the part at offset " + std::to_string(offset) + " because " + why);
    throw SdkError(kErrUserHome);
  }
}

void ExtractFile(OpObj* op, const std::string& destination, const std::string& flags, int64_t offset, int64_t length,
                    int64_t size) {
  ZF_LOG(kVerb, "Extract file to destination filename: [" + destination + "] flags:[" + flags + "]");
  // Unnamed until it is complete where the file system allows: a killed
  // process leaves no partial plaintext beside the destination. What killed
  // runs left there goes with the op's first extraction into the folder.
  PendingFile out;
  if (!out.Create(destination, &op->swept)) {
    const int error = errno;
    ZF_LOG(kCrit, "Failed to create a new file beside " + destination + ": " + std::strerror(error));
    ExtractFailed("no output file");
  }
  FdSink sink(out.Fd());
  try {
    ExtractPart(op, flags, offset, length, size, sink);
  } catch (const SdkError& e) {
    if (e.code != kErrUserHome) throw;
    ExtractFailed("the part was not extracted");
  }
  // Decrypted content is the user's alone, also where it replaces a file.
  if (!out.Finish() || !out.Place(0600)) {
    const int error = errno;
    ZF_LOG(kCrit, "Failed to move the extracted content to " + destination + ": " + std::strerror(error));
    ExtractFailed("rename failed");
  }
}

namespace {

// The header of a readable op; else throws SdkError 61 or 99.
std::string ReadableHeader(OpObj* op) {
  if (!IsReadableOp(op)) throw SdkError(kErrNoDecryptedFile);
  std::string text = getHeadersFromMemory(op);
  if (text.empty()) throw SdkError(kErrInternal);
  return text;
}

}  // namespace

std::string zfParseHeader(OpObj& op, const std::string& name) {
  const std::string text = ReadableHeader(&op);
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

std::optional<std::string> zfParseBody(OpObj& op) {
  const std::string text = ReadableHeader(&op);
  const HeaderIndex header(text);
  const std::string bodyName = header.Value("BodyFilename");
  const int64_t count = EntryCount(header);
  const int64_t payload = op.fileSize - op.payloadOffset;
  for (int64_t n = 1; n <= count; ++n) {
    if (EntryName(&op, header, n, false) != bodyName) continue;
    MessageEntry entry;
    const bool inside = CodeOf([&] { entry = ReadMessageEntry(header, n, payload); }) == kOk;
    ZF_LOGP(kVerb, "zovafyParseBody", "get body from entry " + std::to_string(n) + " [" + bodyName + "]");
    // A body gets a fixed cap, whatever size its sender declared: a zipped
    // body is unpacked no further.
    std::string body;
    TextSink sink(&body, kMaxBodyBytes);
    try {
      if (!inside) throw SdkError(kErrUserHome);
      ExtractPart(&op, entry.flags, entry.offset, entry.length, kMaxBodyBytes, sink);
    } catch (const SdkError&) {
      ZF_LOGP(kWarn, "zovafyParseBody",
              "failed retrieving body. Offset: " + std::to_string(entry.offset) +
                  " length: " + std::to_string(entry.length) + " dlength: " + std::to_string(entry.size));
      throw;
    }
    // Decoded as a body file was: byte-order mark and encoding detection.
    return FillBodyPlaceholders(
        &op, body.empty() ? std::string() : getStringFromMemory(body.data(), static_cast<int64_t>(body.size())));
  }
  return std::nullopt;
}

std::string zfParseFileList(OpObj& op) {
  const std::string text = ReadableHeader(&op);
  const HeaderIndex header(text);
  const std::string bodyName = header.Value("BodyFilename");
  const int64_t count = EntryCount(header);
  ZF_LOGP(kVerb, "zovafyParseFileList", "BodyFilename is " + bodyName + " and FileCount is " + std::to_string(count));
  std::string list;
  bool bodySeen = false;
  for (int64_t n = 1; n <= count; ++n) {
    ZF_LOGP(kVerb, "zovafyParseFileList",
            "try to decrypt Fcap_" + std::to_string(n) + "='" + AsciiUpper(header.Entry("Fcap_", n)) +
                "' (encrypted filename) using key '" + Redacted(op.containerKey) + "'");
    bool plain = false;
    const std::string name = EntryName(&op, header, n, true, &plain);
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
  return list;
}

void zfParseExtractFile(OpObj& op, int64_t n, const std::string& destination) {
  // A message of many parts is extracted one call per part: its header is
  // decoded and indexed once.
  const std::shared_ptr<const HeaderIndex> index = IndexedHeader(op);
  const HeaderIndex& header = *index;
  const int64_t count = EntryCount(header);
  if (n < 1 || n > count) {
    ZF_LOGP(kCrit, "zovafyParseExtractFile",
            "No entry " + std::to_string(n) + " in a message of " + std::to_string(count) + " entries");
    throw SdkError(kErrInvalidParameter);
  }
  const std::string safe = SafeDestination(destination);
  MessageEntry entry;
  try {
    entry = ReadMessageEntry(header, n, op.fileSize - op.payloadOffset);
  } catch (const SdkError&) {
    ZF_LOGP(kVerb, "zovafyParseExtractFile", "failed");
    throw SdkError(kErrUserHome);
  }
  // An existing destination is replaced only once the new content is whole.
  try {
    ExtractFile(&op, safe, entry.flags, entry.offset, entry.length, entry.size);
  } catch (const SdkError&) {
    ZF_LOGP(kVerb, "zovafyParseExtractFile", "failed");
    throw;
  }
  onFileExtracted(safe);
  ZF_LOGP(kVerb, "zovafyParseExtractFile", "all good");
}

std::optional<int64_t> zfParseSenderAuthenticated(OpObj& op) {
  const std::string text = ReadableHeader(&op);
  const std::string certificate = HeaderIndex(text).Value("Certificate");
  if (NumericValue(StringField(certificate, 1, "|")) < 2) {
    ZF_LOGP(kVerb, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: Sender identity assumed default identity (parsed UserID < 2).");
    return std::nullopt;
  }
  const std::string ownerType = AsciiLower(StringField(certificate, 8, "|"));
  if (ownerType != "person" && ownerType != "organisation") {
    ZF_LOGP(kWarn, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: No valid ownertype in identity information!");
    throw SdkError(kErrInvalidSenderInfo);
  }
  const int64_t level = NumericValue(StringField(certificate, 11, "|"));
  if (level < 0 || level > 10) {
    ZF_LOGP(kWarn, "zovafyParseSenderAuthenticated",
            "zovafyParseSenderAuthenticated: No valid auth level in identity information!");
    throw SdkError(kErrInvalidSenderInfo);
  }
  return level;
}

std::string zfGetTransactionIds(OpObj& op) { return op.tids; }

}  // namespace zf::sdk
