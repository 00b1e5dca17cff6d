#include "messages/compose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/mail.h"
#include "common/placing.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "messages/message_header.h"
#include "messages/transaction.h"
#include "messages/work_folder.h"
#include "messages/zip_writer.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr const char* kCipher = "cbc-aes-256";

// 0 when the path names a regular file that can be opened for reading.
bool IsReadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

// Tells the caller at the end of a compose where its file is, or why it is
// not; a session freed meanwhile hears nothing, and a failure of the
// caller's procedure leaves the compose's own outcome as it is.
void ReportFileOutcome(SessionObj* session, const std::string& text) noexcept {
  if (!IsLiveRecord(session, HandleKind::Session)) return;
  try {
    sessionStatusText(session, text);
  } catch (...) {
  }
}

std::vector<std::string> MetaTexts(const Json& member) {
  std::vector<std::string> out;
  const Json* meta = JSONGetMemberOfType(&member, "meta", JsonType::kArray);
  if (meta == nullptr) return out;
  for (const Json& v : *meta) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

namespace {

// Everything after the op object exists; a failure throws SdkError and the
// caller frees the op object.
OpObj* ComposeInto(OpObj* op, SessionObj* session, const std::string& containerPath, TargetSnapshot before,
                   const std::string& fileListJSON, const std::string& body, const std::string& subject,
                   const std::string& protocol, int64_t days, const std::string& token, const MessageKind& kind,
                   const std::string& recipientList, const std::string& sender, const std::string& address,
                   const std::string& senderInfo) {
  const IdentityInfo& id = session->identity;

  std::string randomKey;
  if (const int64_t error = CodeOf([&] { randomKey = GenerateRandomHEX(256); }); error != 0) {
    ZF_LOG(kCrit, "Can not generate crypto key for container [" + std::to_string(error) + "]");
    throw SdkError(error);
  }
  std::string bodyHash;
  if (const int64_t error = CodeOf([&] { bodyHash = HashOfString(body, "sha-256", 20); }); error != 0) {
    WipeText(randomKey);
    ZF_LOG(kCrit, "Can not generate hash of body [" + std::to_string(error) + "]");
    throw SdkError(error);
  }
  op->containerKey = xorHexStrings(randomKey, bodyHash);
  WipeText(randomKey);
  op->cipher = kCipher;
  if (const int64_t error = CodeOf([&] { op->iv = GenerateRandomHEX(128); }); error != 0) {
    ZF_LOG(kCrit, "Can not generate crypto IV for container [" + std::to_string(error) + "]");
    throw SdkError(error);
  }

  // Held by this compose until it is removed with everything in it, on every
  // way out; one that a killed compose left goes with the next one.
  errno = 0;
  WorkFolder work("zovafyEnc-");
  if (work.Path().empty()) {
    const std::string reason = WriteFailureReason(errno);
    ZF_LOG(kCrit, "Can not create a working folder in '" + getTempPath() + "': " + reason);
    throw NotWritten(getTempPath(), reason);
  }
  const bool html = IsHtmlBody(body);
  const std::string bodyName = html ? "body.htm" : "body.asc";
  // The body as a body file holds it (UTF-8 after the byte-order mark), in
  // a file of the working folder without a name: nothing of it outlives a
  // killed process. The path names it in log lines only.
  const std::string bodyPath = work.Path() + bodyName;
  errno = 0;
  const UniqueFd bodyFile(OpenScratchFile(work.Path()));
  if (!bodyFile.valid() || !WriteAll(bodyFile.get(), "\xEF\xBB\xBF") || !WriteAll(bodyFile.get(), body)) {
    // A full folder is named with the system's reason.
    const std::string reason = WriteFailureReason(errno);
    ZF_LOG(kCrit, "can not create file '" + bodyPath + "': " + reason);
    throw NotWritten(bodyPath, reason);
  }
  std::vector<ComposeFileEntry> files;
  files.push_back(ComposeFileEntry{bodyPath, 0, 0, 0, bodyName, {}, bodyFile.get()});
  ZF_LOG(kVerb, "File 0 to add to ZGF is [" + bodyPath + "]");

  JsonDocPtr list(JSONParse(fileListJSON.empty() ? std::string("{}") : fileListJSON));
  if (!list) {
    ZF_LOG(kCrit, "Failed to decode file JSON");
    throw SdkError(kErrInvalidParameter);
  }
  if (!list->is_object()) {
    ZF_LOG(kCrit, "Invalid JSON type");
    throw SdkError(kErrInvalidParameter);
  }
  for (auto it = list->begin(); it != list->end(); ++it) {
    const std::string& path = it.key();
    ZF_LOG(kVerb, "Adding File [" + path + "]");
    if (path.empty()) continue;
    ComposeFileEntry entry;
    entry.path = path;
    entry.upload = JSONGetBool(&it.value(), "upload", 0) == 1;
    entry.zovabill = JSONGetBool(&it.value(), "zovabill", 0) == 1;
    entry.meta = MetaTexts(it.value());
    entry.name = BaseName(path);
    if (!IsUsablePartName(entry.name)) {
      ZF_LOG(kCrit, "The attachment name of [" + path + "] cannot be used in a zovafy file");
      throw SdkError(kErrInvalidParameter);
    }
    if (!IsReadableFile(path)) {
      ZF_LOG(kCrit, "The attachment [" + path + "] is not a readable file");
      throw SdkError(kErrFileOpen);
    }
    files.push_back(std::move(entry));
  }
  if (kind.word != "zovamail" && files.size() < 2) {
    ZF_LOG(kCrit, "At least one PDF attachment is required.");
    throw SdkError(kErrMissingParameter);
  }

  try {
    EnsureEnforcedDocuments(session, files);
  } catch (const SdkError& e) {
    ZF_LOG(kCrit, "can not get list of enforced documents error: " + std::to_string(e.code));
    throw;
  }

  sessionProgress(session, 30);
  sessionStatusText(session, "creating zovafy-file...");
  MessageFileWriter out;
  errno = 0;
  if (!out.Create(containerPath, std::move(before))) {
    const std::string reason = WriteFailureReason(errno);
    ZF_LOG(kCrit, "Error creating a new zovafy file '" + containerPath + "'. Maybe a rights problem? " + reason);
    throw NotWritten(containerPath, reason);
  }

  MessageDraft draft;
  draft.header.type = kind.word;
  draft.header.recipient = recipientList;
  draft.header.sender = sender;
  draft.header.senderAddress = address;
  draft.header.senderInfo = senderInfo;
  draft.header.cipher = op->cipher + "|" + op->iv;
  draft.header.subject = subject;
  draft.header.bodyFormat = html ? "HTML" : "ASCII";
  draft.header.bodyFilename = bodyName;
  draft.header.creationDate = formatDateTime(std::time(nullptr));
  draft.header.certificate = id.PublicCertificate;
  draft.cipher = op->cipher;
  draft.key = op->containerKey;
  draft.iv = op->iv;
  draft.workFolder = work.Path();
  draft.files = std::move(files);
  op->subject = HeaderLineValue(subject);
  op->recipients = recipientList;

  ComposedMessage composed;
  ProgressSpan writing(session, 30, 35);
  try {
    composed = WriteMessageFile(draft, out, &writing);
  } catch (...) {
    WipeText(draft.key);
    throw;
  }
  WipeText(draft.key);
  op->containerHash = composed.containerHash;
  sessionProgress(session, 35);
  sessionStatusText(session, "zovafy-file created");

  // Named on disk, beside the target, before the provider learns of it, so
  // that a process ended at any moment from here on leaves the message
  // whose registration the provider may hold; the target takes only a
  // registration the provider confirmed.
  if (!out.Hold()) {
    const std::string reason = std::strerror(errno);
    ZF_LOG(kCrit, "Error creating a new zovafy file '" + containerPath + "': " + reason);
    throw NotWritten(containerPath, reason);
  }
  op->uploadEntries = composed.uploadEntries;
  op->path = out.HeldPath();
  std::string tids;
  // The pack's encrypted copy for the upload is named in the working folder.
  // A refused registration drops the held file with `out`; one the provider
  // may hold without saying so keeps it under its held name.
  try {
    tids = zfInitTransaction(op, address, days, protocol, composed.packPath, token, work.Path() + "zovafy.zip.enc");
  } catch (const AnswerUnknown&) {
    composed.pack.reset();
    work.Remove();
    const std::string kept = out.HeldPath();
    out.Keep();
    ZF_LOG(kCrit, "The zovafy file stays at '" + kept + "': whether the provider registered it is not known.");
    ReportFileOutcome(session, ZF_STATUS_FILE_KEPT + kept);
    throw;
  } catch (...) {
    composed.pack.reset();
    work.Remove();
    throw;
  }
  composed.pack.reset();
  work.Remove();
  // Confirmed: the message takes the target's name, or one of its own
  // beside it when the target became another file meanwhile.
  if (!out.Commit(tids)) {
    const std::string reason = std::strerror(errno);
    const std::string kept = out.HeldPath();
    ZF_LOG(kCrit, "The registered zovafy file stays at '" + kept + "': it cannot be named '" + containerPath +
                      "' or beside it: " + reason);
    out.Keep();
    // Registered: the caller must not take it for a message whose answer
    // never came, and learns its ids, since no op object is handed out.
    // The ids are one field of the text, which ends at the first ": ".
    ReportFileOutcome(session,
                      ZF_STATUS_FILE_REGISTERED_KEPT + zf::IdsForText(tids, " :") + ": " + kept + ": " + reason);
    throw SdkError(kErrUserHome);
  }
  // A progress callback that reset the session's user freed this op object.
  if (!IsLiveRecord(op, HandleKind::Op)) throw SdkError(kErrInvalidParameter);
  op->path = out.CommittedPath();
  op->tids = tids;
  if (op->path != containerPath)
    ZF_LOG(kWarn,
           "'" + containerPath + "' became another file meanwhile, which stays; the zovafy file is '" + op->path + "'");
  sessionStatusText(session, ZF_STATUS_FILE_SAVED + op->path);
  return op;
}

}  // namespace

OpObj* zfComposeContainer(SessionObj* session, const std::string& containerPath, const std::string& fileListJSON,
                          const std::string& body, const std::string& recipients, const std::string& subject,
                          const std::string& senderName, const std::string& protocol, const std::string& senderAddress,
                          int64_t days, const std::string& token) {
  // What is at the target now may be replaced by this message; what comes
  // there during the call (another compose's message) never is. It is held
  // until the message is placed.
  TargetSnapshot before = TargetSnapshot::Of(containerPath);
  if (!session->login.connected) throw SdkError(kErrNotConnected);
  sessionProgress(session, 25);
  sessionStatusText(session, "check for obligatory attachments...");
  ZF_LOG(kVerb, "strFileList [" + fileListJSON + "]");

  MessageKind kind;
  if (!MessageKindForProtocol(protocol, &kind)) {
    ZF_LOG(kCrit, "Protocol [" + protocol + "] is invalid");
    throw SdkError(kErrInvalidParameter);
  }
  if (NumericValue(session->identity.AuthLevel) < kind.minAuthLevel) throw SdkError(kErrAuthLevel);

  std::string invalid;
  const std::string recipientList = NormaliseRecipients(recipients, &invalid);
  if (!invalid.empty()) {
    ZF_LOG(kWarn, "following mailaddresses failed validity check: '" + invalid + "'");
    throw SdkError(kErrInvalidAddress);
  }
  // A message without recipients could never be opened by anyone.
  if (recipientList.empty()) {
    ZF_LOG(kWarn, "no recipient given");
    throw SdkError(kErrInvalidAddress);
  }

  const IdentityInfo& id = session->identity;
  std::string sender = senderName;
  if (NumericValue(id.UserID) > 1) {
    sender = id.OwnerName;
    if (!id.OwnerOrganisation.empty()) sender += " (" + id.OwnerOrganisation + ")";
  }
  if (TrimBlanks(sender).empty()) sender = session->login.userRealName;
  std::string address = senderAddress;
  if (address.empty()) address = session->login.replyAddress;
  if (address.empty()) address = session->login.userMailaddress;
  const std::string senderInfo =
      (kind.word == "zovamail" && FindStringNoCase(session->login.userState, "private") > 0) ? "non-commercial" : "";

  OpObj* op = newOpObj(session);
  try {
    return ComposeInto(op, session, containerPath, std::move(before), fileListJSON, body, subject, protocol, days,
                       token, kind, recipientList, sender, address, senderInfo);
  } catch (const NotWritten& e) {
    ReportFileOutcome(session, ZF_STATUS_FILE_NOT_WRITTEN + e.path + ": " + e.reason);
    if (IsLiveRecord(op, HandleKind::Op)) FreeOpObj(op);
    throw;
  } catch (...) {
    // The op object is not handed out: it must not stay in the session.
    if (IsLiveRecord(op, HandleKind::Op)) FreeOpObj(op);
    throw;
  }
}

}  // namespace zf::sdk
