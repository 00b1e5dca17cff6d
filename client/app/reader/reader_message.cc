#include "app/reader/reader_message.h"

#include <unistd.h>

#include "app/command_line.h"
#include "app/message_header.h"
#include "app/reader/reader_attachments.h"
#include "app/session_preamble.h"
#include "app/temp_files.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/private_folders.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

constexpr const char* kProc = "zovafyOpen";

std::string gReaderFolder;

ReaderActions& Actions() {
  static ReaderActions actions = DefaultReaderActions();
  return actions;
}

std::string HeaderOf(ZfOp op, const std::string& name) { return zovafyParseHeaderStr(op, name); }

// The session of the preamble; after a refused password the user may correct
// the settings in the configuration dialog and the session is made again, as
// often as the user chooses. False (and *result) when the reader stops.
bool OpenSession(ClientContext& ctx, ReaderMessage* m, int64_t* result) {
  for (;;) {
    const PreambleResult r = RunSessionPreamble(ctx, kPreambleReader);
    m->session = r.session;
    if (r.failedStep == PreambleFailure::kNewSession) {
      ZF_LOGP(zf::kCrit, kProc, "ERROR: Session creation failed [" + std::to_string(r.error) + "]");
      MessageDialog(r.error, "", "", "");
      *result = r.error;
      return false;
    }
    if (r.failedStep == PreambleFailure::kNone) return true;
    if (r.cancelled) return false;
    MessageDialog(r.error, "", "", "");
    if (!PasswordRefused(r)) return false;
    if (CurrentDialogs().Ask(Lang(Text::ClientTitle), Lang(Text::PasswordWrongOpenSettings), {Answer::Yes, Answer::No},
                             Answer::No) != Answer::Yes)
      return false;
    // The old session is dropped, not freed: the SDK keeps it to the end.
    OpenConfigDialog(ctx);
  }
}

void ParseMessage(ReaderMessage* m) {
  ZfOp op = m->op;
  MessageValues& v = m->values;
  m->identityJson = zovafyGetIdentityStr(op);
  v.subject = HeaderOf(op, "Subject");
  v.body = zovafyParseBodyStr(op);
  v.recipient = HeaderOf(op, "Recipient");
  v.sender = HeaderOf(op, "Sender");
  v.senderAddress = HeaderOf(op, "SenderAddress");
  v.certificate = HeaderOf(op, "Certificate");
  v.creationDate = HeaderOf(op, "CreationDate");
  v.fileList = zovafyParseFileListStr(op);
  v.authLevel = sdk::zovafyParseSenderAuthenticated(op);
  v.senderInfo = HeaderOf(op, "SenderInfo");
  // Everything the reader shows or builds of these (pages, printout, reply,
  // file names) takes them as one line: a line break of the sender's cannot
  // draw a row of its own.
  for (std::string* value : {&v.subject, &v.recipient, &v.sender, &v.senderAddress, &v.certificate, &v.creationDate})
    *value = OneLineValue(*value);
  m->files = SplitFileList(v.fileList);
  m->recipientsForDisplay = RecipientsForDisplay(v.recipient);
  // The sender's own text when it reads as an address and no address came.
  if (v.senderAddress.empty() && !zf::cleanMailAddress(v.sender, false).empty()) v.senderAddress = v.sender;
}

}  // namespace

std::vector<std::string>& TempFileList() {
  static std::vector<std::string> list;
  return list;
}

const std::string& ReaderFolder() {
  if (gReaderFolder.empty()) {
    gReaderFolder = zf::mkTempDir(kReaderFolderPrefix);
    if (!gReaderFolder.empty() && !KeepPrivateFolder(gReaderFolder))
      ZF_LOGP(zf::kWarn, kProc, "Cannot list " + gReaderFolder + " for its removal at the process's end.");
  }
  return gReaderFolder;
}

void DeleteReaderTempFiles() {
  for (const std::string& path : TempFileList()) {
    if (zf::FileSize(path).value_or(0) < 1) continue;
    ZF_LOGP(zf::kVerb, kProc, "delete temporary file " + path);
    unlink(path.c_str());
  }
  TempFileList().clear();
  // Empty files and anything else written there go with the folder.
  if (!gReaderFolder.empty()) {
    // A folder that stays is tried again when the process ends.
    if (zf::whackFile(gReaderFolder))
      ForgetPrivateFolder(gReaderFolder);
    else
      ZF_LOGP(zf::kWarn, kProc, "Cannot remove " + gReaderFolder);
    gReaderFolder.clear();
  }
}

std::string ReaderPathFromParameter(const std::string& value) {
  if (value.find("://") == std::string::npos) return value;
  return zf::StringField(value, 2, "://");
}

bool PrepareReaderMessage(ClientContext& ctx, ReaderMessage* m, int64_t* result, const std::function<bool()>& canShow) {
  *result = 0;
  m->path = ReaderPathFromParameter(HandleComandlineParam(ctx.parameters, ctx.parameters["i"]));

  if (!zf::FileSize(m->path)) {
    ZF_LOGP(zf::kCrit, kProc, "File " + m->path + " does not exist or is not readable.");
    CurrentDialogs().Message(Lang(Text::ClientError), Lang(Text::CannotOpenFile), DialogIcon::Error);
    return false;
  }
  if (!CheckProgramPassword(ctx)) return false;

  // An empty file has a header of nothing but its end mark.
  m->plainHeader = getHeadersFromZGF(m->path);
  if (m->plainHeader.empty() || m->plainHeader == "\xC3\xBF") {
    CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::CannotOpenFile), DialogIcon::Error);
    return false;
  }
  if (zf::getHeaderValue(m->plainHeader, "Type") == "zovapay" &&
      zf::NumericValue(zf::getHeaderValue(m->plainHeader, "FileCount")) > 1) {
    *result = OpenPaymentWindow(ctx, m->path);
    return false;
  }
  if (canShow && !canShow()) return false;

  if (!OpenSession(ctx, m, result)) return false;

  SdkLogin login(m->session);
  m->op = SdkDecryptContainer(m->session, m->path);
  if (m->op == nullptr) {
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled) {
      login.Release();
      return false;
    }
    const int64_t code = sdk::zovafyLastError();
    MessageDialog(code, "", zf::getHeaderValue(m->plainHeader, "Recipient"), ctx.settings.zovafyServer);
    return false;
  }

  ParseMessage(m);
  const std::string& folder = ReaderFolder();
  if (folder.empty()) ZF_LOGP(zf::kCrit, kProc, "No private folder for the message pages.");
  ZfOp op = m->op;
  const ExtractAttachment extract = [op, &folder](int64_t number, const std::string& target) {
    if (folder.empty()) return false;
    return SdkParseExtractFile(op, number, target) == 1;
  };
  std::vector<std::string> images;
  PageInputs inputs;
  inputs.language = ctx.settings.language;
  inputs.folder = folder;
  m->pages = BuildMessagePages(m->values, inputs, extract, &images);
  for (const std::string& image : images) TempFileList().push_back(image);

  login.End();
  // Closed while the logout waited: the session and its message are gone,
  // and the pages written so far go with the reader's folder.
  if (ctx.connectionCancelled) return false;

  CompleteMessagePages(m->values, "zovafyHeader" + zf::RandomAlnumString(8), &m->pages);
  if (!folder.empty()) {
    WritePageFiles(folder, zf::RandomAlnumString(6), &m->pages);
    TempFileList().push_back(m->pages.headerFile);
    TempFileList().push_back(m->pages.bodyFile);
  }
  return true;
}

void SetReaderActions(const ReaderActions& actions) { Actions() = actions; }
const ReaderActions& CurrentReaderActions() { return Actions(); }

}  // namespace zc
