// Composing secure message files: the body and the attachments zipped where
// worthwhile, encrypted under a fresh message key in a private working
// folder, written as one message file and registered with the provider.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "messages/message_writer.h"
#include "messages/pending_file.h"
#include "session/op_obj.h"
#include "state/sdk_error.h"

namespace zf::sdk {

// A file of a compose that could not be written, synced or named (the
// message file, the body's file, the working folder): 70 with the path and
// the system's reason, which the compose reports to its caller.
struct NotWritten : SdkError {
  NotWritten(const std::string& p, const std::string& r) : SdkError(kErrUserHome, p + ": " + r), path(p), reason(r) {}
  std::string path;
  std::string reason;
};

struct SessionObj;
class ProgressSpan;

// One file to put into the message: the body first, then the caller's
// attachments, then the provider's obligatory attachments.
struct ComposeFileEntry {
  std::string path;
  uint8_t upload = 0;
  uint8_t enforced = 0;
  uint8_t zovabill = 0;
  std::string name;               // the part's name: the file name without folder
  std::vector<std::string> meta;  // the file list's "meta" texts, for the upload entry
  // An open file read in place of path (the body, which has no name); not
  // owned.
  int fd = -1;
};

// What the message kinds differ in.
struct MessageKind {
  std::string word;      // "Type" value
  int64_t minAuthLevel;  // lowest AuthLevel of the sender's identity
};
// The kind of a protocol letter ("" mail, "C" chat, "A" e-invoice, "P"
// payment); false for any other letter.
bool MessageKindForProtocol(const std::string& protocol, MessageKind* kind);

// Recipients without blanks, "," read as ";", repeats and empty fields
// dropped. *invalid receives the addresses that fail the check (empty when
// all pass).
std::string NormaliseRecipients(const std::string& recipients, std::string* invalid);

// Everything the message file is made of.
struct MessageDraft {
  MessageHeaderFields header;  // FileCount and entries are added when written
  std::string cipher;          // "cbc-aes-256"
  std::string key;             // message key, 64 hex digits
  std::string iv;              // 32 hex digits
  std::string workFolder;      // private, ends with "/"
  std::vector<ComposeFileEntry> files;
};

struct ComposedMessage {
  std::string containerHash;  // SHA-256 of the written file, hex
  std::vector<UploadEntry> uploadEntries;
  // The upload pack, when a file was packed: it holds the attachments
  // unencrypted, so it is a file without a name in the working folder
  // (named there only without /proc), dropped with this record. packPath
  // reads it (/proc/self/fd/N when it has no name).
  std::unique_ptr<PendingFile> pack;
  std::string packPath;  // empty when no file was packed
};

// Zips and encrypts every part in one pass each into an unnamed file of the
// working folder (the header before them needs their lengths), fills the
// upload pack and writes header, terminator and parts through `out`, hashed
// as they go (finished, not committed). Throws SdkError with the failing
// code: 69 an attachment that cannot be read, 70 pack or message file not
// writable, 71 a header the readers could not read, the cipher's code. The
// sources read and the bytes written are reported to `progress` (what it
// throws passes on).
ComposedMessage WriteMessageFile(const MessageDraft& draft, MessageFileWriter& out, ProgressSpan* progress = nullptr);

// Appends the provider's obligatory attachments to the list, downloading
// those the cache does not hold with the right hash. Throws SdkError 59 (no
// answer), 70 (no cache folder) or 99.
void EnsureEnforcedDocuments(SessionObj* session, std::vector<ComposeFileEntry>& files);

// The cache of obligatory attachments: the user folder + "zovafy_attachments/",
// created 0700 when missing. Empty when it cannot be had.
std::string EnforcedCacheFolder();

// The composer behind the compose exports (texts already converted), for a
// session the caller has looked up. The op handle; a failure throws SdkError
// and leaves nothing behind but a message the provider may hold. At its end
// the session's status text says where the message file is, or which file
// could not be written and why (ZF_STATUS_FILE_* of zovafy2.h).
OpObj* zfComposeContainer(SessionObj* session, const std::string& containerPath, const std::string& fileListJSON,
                          const std::string& body, const std::string& recipients, const std::string& subject,
                          const std::string& senderName, const std::string& protocol, const std::string& senderAddress,
                          int64_t days, const std::string& token);

}  // namespace zf::sdk
