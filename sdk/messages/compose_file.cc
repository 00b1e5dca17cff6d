#include "messages/compose.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "crypto/ciphers.h"
#include "messages/message_header.h"
#include "messages/zip_writer.h"
#include "session/session.h"
#include "state/sdk_error.h"

namespace zf::sdk {

bool MessageKindForProtocol(const std::string& protocol, MessageKind* kind) {
  if (protocol.empty()) {
    *kind = {"zovamail", 0};
  } else if (protocol == "C") {
    *kind = {"zovachat", 0};
  } else if (protocol == "A") {
    *kind = {"zovabill", 3};
  } else if (protocol == "P") {
    *kind = {"zovapay", 3};
  } else {
    return false;
  }
  return true;
}

std::string NormaliseRecipients(const std::string& recipients, std::string* invalid) {
  std::string list = ReplaceString(ReplaceString(recipients, " ", ""), ",", ";");
  *invalid = getInvalidMailAddresses(list, "", false);
  return uniqueStringList(list, ";");
}

namespace {

constexpr size_t kCopyChunk = 1 << 20;

// The encrypted parts in entry order, in an unnamed file of the working
// folder: the header that goes before them needs their lengths.
class PayloadFile : public ByteSink {
 public:
  explicit PayloadFile(const std::string& folder) {
    std::string tmpl = folder + "payload-XXXXXX";
    fd_ = UniqueFd(::mkostemp(tmpl.data(), O_CLOEXEC));
    error_ = errno;
    // Gone from the folder at once: nothing is left behind on any way out.
    if (fd_.valid()) ::unlink(tmpl.c_str());
  }
  bool Valid() const { return fd_.valid(); }
  void Write(const void* data, size_t length) override {
    errno = 0;
    if (!WriteAll(fd_.get(), data, length)) {
      error_ = errno;
      failed_ = true;
      throw SdkError(kErrUserHome);
    }
    size_ += static_cast<int64_t>(length);
  }
  // Why the folder took no more (a full disk, a quota), as the system says;
  // empty while every write went in.
  std::string FailureReason() const { return failed_ ? WriteFailureReason(error_) : std::string(); }
  // Why the file could not be made.
  std::string CreateFailureReason() const { return WriteFailureReason(error_); }
  int64_t Size() const { return size_; }
  // Drops what was written from `size` on.
  bool Truncate(int64_t size) {
    if (::ftruncate(fd_.get(), size) != 0 || ::lseek(fd_.get(), size, SEEK_SET) != size) return false;
    size_ = size;
    return true;
  }
  int Fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  int64_t size_ = 0;
  int error_ = 0;
  bool failed_ = false;
};

// The message file's bytes, hashed as they are written.
class HashedOutput {
 public:
  explicit HashedOutput(MessageFileWriter& out) : out_(out) {
    error_ = CodeOf([&] { context_ = HashInit("sha-256"); });
  }
  ~HashedOutput() {
    if (context_ != 0) CodeOf([&] { HashFinish(context_, 20); });
  }
  bool Write(const void* data, size_t length) {
    if (context_ == 0) return false;
    if (HashUpdate(context_, data, static_cast<int64_t>(length)) != 0) {
      error_ = kErrInternal;
      return false;
    }
    return out_.Write(std::string_view(static_cast<const char*>(data), length));
  }
  // The hex digest; throws the hash's code.
  std::string Finish() {
    if (error_ != 0) throw SdkError(error_);
    const int64_t context = context_;
    context_ = 0;
    return HashFinish(context, 20);
  }
  int64_t Error() const { return error_; }

 private:
  MessageFileWriter& out_;
  int64_t context_ = 0;
  int64_t error_ = 0;
};

// The composer's long work as the caller's progress shows it: every part's
// source read once, then the payload copied into the message file. Counted
// on the composing thread alone.
class ComposeProgress {
 public:
  ComposeProgress(ProgressSpan* span, int64_t sources) : span_(span), sources_(sources) {}
  // n bytes of the current part's source are read. Until the payload's size
  // is known, it is taken to be the sources' size.
  void Reading(int64_t n) {
    if (span_ != nullptr) span_->Report(read_ + n, 2 * sources_);
  }
  void PartRead(int64_t size) { read_ += size; }
  // n of the payload's size bytes are in the message file.
  void Copying(int64_t n, int64_t size) {
    if (span_ != nullptr) span_->Report(sources_ + n, sources_ + size);
  }

 private:
  ProgressSpan* span_;
  int64_t sources_;
  int64_t read_ = 0;  // the sources of the parts before this one
};

// Hands the deflated bytes on, then tells the progress how far the deflater
// has read the source (the descriptor's offset): the deflater writes its
// chunks on the composing thread.
class SourceProgressSink : public ByteSink {
 public:
  SourceProgressSink(ByteSink& out, int source, ComposeProgress& progress)
      : out_(out), source_(source), progress_(progress) {}
  void Write(const void* data, size_t length) override {
    out_.Write(data, length);
    const off_t at = ::lseek(source_, 0, SEEK_CUR);
    if (at > 0) progress_.Reading(at);
  }

 private:
  ByteSink& out_;
  int source_;
  ComposeProgress& progress_;
};

[[noreturn]] void AttachmentUnreadable(const std::string& path) {
  ZF_LOG(kCrit, "Cannot read the attachment [" + path + "]. Abort creation of container.");
  throw SdkError(kErrFileOpen);
}

// The source as it is, encrypted; the number of plain bytes. Throws 69 when
// the source could not be read, else what the encryptor threw.
int64_t StreamPlain(int fd, PartEncryptor& enc, const std::string& path, ComposeProgress& progress) {
  std::vector<char> buffer(kCopyChunk);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) AttachmentUnreadable(path);
    if (n == 0) return total;
    enc.Write(buffer.data(), static_cast<size_t>(n));
    total += n;
    progress.Reading(total);
  }
}

// One part into the payload: zipped where worthwhile, encrypted, in one
// pass. Throws SdkError with the failing code.
void WritePart(const MessageDraft& draft, const ComposeFileEntry& entry, PayloadFile& payload, DeflateWorkers& workers,
               ComposeProgress& progress, MessagePart* part) {
  UniqueFd in(entry.fd >= 0 ? ::fcntl(entry.fd, F_DUPFD_CLOEXEC, 0) : ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A file given open is read from its start.
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(in.get(), 0, SEEK_SET) != 0) {
    AttachmentUnreadable(entry.path);
  }
  part->sourceSize = st.st_size;
  const int64_t start = payload.Size();
  if (ShouldZipPart(part->sourceSize, part->extension)) {
    PartEncryptor enc(draft.cipher, draft.key, draft.iv, payload);
    bool zipped = false;
    {
      // The cipher works on its own thread while the next chunks deflate;
      // what it throws comes back here.
      ThreadedSink toCipher(enc);
      SourceProgressSink counted(toCipher, in.get(), progress);
      zipped = WriteSingleMemberZip(in.get(), entry.name, counted, workers);
      toCipher.Finish();
    }
    if (zipped) {
      enc.Finish();
      part->flags += "Z";
      part->length = enc.Written();
      return;
    }
    ZF_LOG(kWarn, "Error zipping file " + entry.path + ". Added unzipped...");
    if (!payload.Truncate(start) || ::lseek(in.get(), 0, SEEK_SET) != 0) throw SdkError(kErrUserHome);
  }
  PartEncryptor enc(draft.cipher, draft.key, draft.iv, payload);
  const int64_t plain = StreamPlain(in.get(), enc, entry.path, progress);
  enc.Finish();
  part->sourceSize = plain;
  part->length = enc.Written();
}

}  // namespace

ComposedMessage WriteMessageFile(const MessageDraft& draft, MessageFileWriter& out, ProgressSpan* span) {
  const std::string& work = draft.workFolder;
  const bool anyUpload =
      std::any_of(draft.files.begin(), draft.files.end(), [](const ComposeFileEntry& e) { return e.upload != 0; });
  // The pack is written through a file of the working folder without a
  // name: a killed compose leaves no copy of the attachments.
  const std::string packPath = work + "zovafy.zip";
  auto packFile = std::make_unique<PendingFile>();
  ZipWriter pack;
  if (anyUpload && (!packFile->CreateScratch(packPath) || !pack.Open(packFile->Fd(), packPath))) {
    ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
    throw SdkError(kErrUserHome);
  }
  PayloadFile payload(work);
  if (!payload.Valid()) {
    ZF_LOG(kCrit, "Cannot create a file in the working folder (" + work + "): " + payload.CreateFailureReason());
    throw NotWritten(work, payload.CreateFailureReason());
  }

  int64_t sources = 0;
  for (const ComposeFileEntry& entry : draft.files) {
    struct stat st {};
    if (entry.fd >= 0 ? ::fstat(entry.fd, &st) == 0 : ::stat(entry.path.c_str(), &st) == 0) sources += st.st_size;
  }
  ComposeProgress progress(span, sources);
  // One set of deflate threads for all parts.
  DeflateWorkers workers;
  std::vector<MessagePart> parts;
  std::vector<UploadEntry> uploads;
  int64_t packed = 0;
  for (const ComposeFileEntry& entry : draft.files) {
    if (entry.path.empty()) continue;
    MessagePart part;
    if (entry.enforced) part.flags += "E";
    if (entry.upload && !entry.zovabill) {
      const std::string packName = "f" + std::to_string(packed + 1) + "-" + entry.name;
      if (!pack.AddFile(entry.path, packName)) {
        ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
        throw SdkError(kErrUserHome);
      }
      ZF_LOG(kVerb, "add [" + entry.path + "] as [" + packName + "]");
      uploads.push_back(UploadEntry{entry.name, entry.meta});
      ++packed;
    }
    part.extension = LowerExtension(entry.name);
    try {
      WritePart(draft, entry, payload, workers, progress, &part);
    } catch (const SdkError& e) {
      // A folder that took no more is named with the system's reason.
      const std::string reason = payload.FailureReason();
      ZF_LOG(kCrit, "Error while crypting file " + entry.name + " to working folder (" + work +
                        (reason.empty() ? "). Maybe a rights problem?" : "): " + reason + ".") +
                        " Abort creation of container. EC:" + std::to_string(e.code));
      if (!reason.empty() && e.code == kErrUserHome) throw NotWritten(work, reason);
      throw;
    }
    progress.PartRead(part.sourceSize);
    part.flags += "A";
    // A name that cannot be encrypted would leave readers without the
    // part's name: the compose fails instead.
    if (const int64_t error =
            CodeOf([&] { part.encryptedName = EncryptString(draft.cipher, entry.name, draft.key, draft.iv); });
        error != 0) {
      ZF_LOG(kCrit, "Error while crypting the name of " + entry.path + ". EC:" + std::to_string(error));
      throw SdkError(error);
    }
    parts.push_back(std::move(part));
  }

  const std::string header = FormatMessageHeader(draft.header, parts);
  // Readers look for the terminator within the first 32768 bytes.
  if (static_cast<int64_t>(header.size()) >= kHeaderScanLimit) {
    ZF_LOG(kCrit, "The header of the zovafy file would take " + std::to_string(header.size()) +
                      " bytes; readers accept at most " + std::to_string(kHeaderScanLimit - 1) + ".");
    throw SdkError(kErrParameterLength);
  }
  HashedOutput hashed(out);
  bool written = hashed.Write(header.data(), header.size()) && hashed.Write("\xFF", 1);
  std::vector<char> buffer(kCopyChunk);
  for (int64_t at = 0; written && at < payload.Size();) {
    const ssize_t n = ::pread(payload.Fd(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ZF_LOG(kCrit, "Cannot read the encrypted parts back from the working folder (" + work +
                        "): " + (n < 0 ? std::strerror(errno) : "they end early"));
      throw SdkError(kErrUserHome);
    }
    written = hashed.Write(buffer.data(), static_cast<size_t>(n));
    at += n;
    if (written) progress.Copying(at, payload.Size());
  }
  if (hashed.Error() != 0) throw SdkError(hashed.Error());
  // The target the user named and the system's reason (a full disk, a quota).
  if (!written || !out.Finish()) {
    ZF_LOG(kCrit, "Error writing the zovafy file '" + out.Target() + "': " + out.FailureReason());
    throw NotWritten(out.Target(), out.FailureReason());
  }
  ComposedMessage result;
  result.containerHash = hashed.Finish();

  result.packPath.clear();
  if (pack.IsOpen()) {
    const bool hasMembers = pack.MemberCount() > 0;
    if (!pack.Close()) {
      ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
      throw SdkError(kErrUserHome);
    }
    // An empty pack is dropped here.
    if (hasMembers) {
      result.packPath = packFile->TempPath();
      result.pack = std::move(packFile);
    }
  }
  result.uploadEntries = std::move(uploads);
  return result;
}

std::string EnforcedCacheFolder() {
  const std::string folder = GetAppDataDir() + "zovafy_attachments/";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st {};
  // Never a link to somewhere else.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return folder;
}

}  // namespace zf::sdk
