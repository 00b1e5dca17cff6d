#include "app/payment/payment_document.h"

#include <unistd.h>

#include "app/cmd_extract.h"
#include "app/isolated_text.h"
#include "app/message_header.h"
#include "app/reader/reader_pages.h"
#include "app/session_preamble.h"
#include "app/temp_files.h"
#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/private_folders.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

void LogPlain(int64_t level, const std::string& text) {
  if (zf::LogLevelEnabled(level)) zf::Log(level, text);
}

// The text after the last "." ("" without one).
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The session of the preamble, made again after the user corrected a
// refused password in the configuration dialog. False when the window
// stops.
bool OpenSession(ClientContext& ctx, PaymentDocument* doc) {
  for (;;) {
    const PreambleResult r = RunSessionPreamble(ctx, kPreamblePayment);
    doc->session = r.session;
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

}  // namespace

PdfAttachment FirstPdfAttachment(const std::string& fileList) {
  PdfAttachment pdf;
  for (const FileListEntry& e : SplitFileList(fileList)) {
    if (zf::AsciiLower(Extension(e.name)) != "pdf") continue;
    pdf.found = true;
    pdf.number = e.number;
    pdf.name = e.name;
    break;
  }
  return pdf;
}

std::string PaymentPdfTarget(const std::string& folder, const std::string& attachmentName) {
  // The sender's name never leaves the folder: "../x.pdf" is "x.pdf" there.
  const std::optional<std::string> safe = SafeFileName(attachmentName);
  if (safe && zf::AsciiLower(Extension(*safe)) == "pdf" && zf::FileSize(folder + *safe).value_or(0) <= 0)
    return folder + *safe;
  return folder + zf::RandomAlnumString(20) + ".pdf";
}

std::string PaymentSenderText(const std::string& certificate) {
  const std::string type = zf::StringField(certificate, 8, "|");
  // Each on one line and on its own: neither reorders the other or the
  // window's text around them.
  const std::string name = IsolatedText(OneLineValue(zf::StringField(certificate, 9, "|")));
  const std::string organisation = IsolatedText(OneLineValue(zf::StringField(certificate, 10, "|")));
  if (type != "person") return organisation;
  return organisation.empty() ? name : organisation + " (" + name + ")";
}

std::string PaymentPictureText(const std::string& attachmentName, const std::string& sender) {
  return LangVars(Text::PaymentReceived, "FILE",
                  IsolatedText(zf::FirstUtf16Units(ShownAttachmentName(attachmentName), 50)), "SENDER", sender);
}

void DisplayPDFFile(const std::string& path) {
  LogPlain(zf::kInfo, "Calling: " + path);
  OpenURLInBrowser(path);
}

bool PreparePaymentDocument(ClientContext& ctx, const std::string& messagePath, PaymentDocument* doc) {
  doc->messagePath = messagePath;
  if (!OpenSession(ctx, doc)) return false;

  SdkLogin login(doc->session);
  doc->op = SdkDecryptContainer(doc->session, messagePath);
  if (doc->op == nullptr) {
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled) {
      login.Release();
      return false;
    }
    const int64_t code = sdk::zovafyLastError();
    const std::string header = getHeadersFromZGF(messagePath);
    const std::string recipients = zf::ReplaceString(zf::getHeaderValue(header, "Recipient"), ";", ", ");
    MessageDialog(code, "", recipients, ctx.customisation.ProviderName);
    return false;
  }
  // Everything below works on the op alone.
  login.End();
  if (ctx.connectionCancelled) return false;  // the op went with the session

  const PdfAttachment pdf = FirstPdfAttachment(zovafyParseFileListStr(doc->op));
  if (!pdf.found) {
    CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::PaymentFileInvalid), DialogIcon::Error);
    return false;
  }
  doc->attachmentNumber = pdf.number;
  doc->attachmentName = pdf.name;

  // Decrypted content goes into a folder only this user can enter.
  doc->folder = zf::mkTempDir(kReaderFolderPrefix);
  if (!doc->folder.empty() && !KeepPrivateFolder(doc->folder))
    LogPlain(zf::kWarn, "Cannot list " + doc->folder + " for its removal at the process's end.");
  if (doc->folder.empty()) {
    LogPlain(zf::kCrit, "Can not create a private folder in " + zf::getTempPath());
    MessageDialog(ErrorText::PathNotWritable, "", zf::getTempPath(), "");
    return false;
  }
  const std::string target = PaymentPdfTarget(doc->folder, pdf.name);
  if (rcExtractFile(ctx.customisation, doc->op, pdf.number, target) != 1) {
    MessageDialog(sdk::zovafyLastError(), "", "", "");
    return false;
  }
  doc->pdfPath = target;
  doc->documentPath = target;

  doc->sender = PaymentSenderText(zovafyParseHeaderStr(doc->op, "Certificate"));
  doc->pictureText = PaymentPictureText(pdf.name, doc->sender);
  LogPlain(zf::kVerb, "Create zovapay background and set text to " + doc->pictureText);
  return true;
}

void DeletePaymentFiles(PaymentDocument* doc) {
  if (!doc->pdfPath.empty() && zf::FileSize(doc->pdfPath).has_value()) unlink(doc->pdfPath.c_str());
  // A folder that stays is tried again when the process ends.
  if (!doc->folder.empty()) {
    if (zf::whackFile(doc->folder))
      ForgetPrivateFolder(doc->folder);
    else
      LogPlain(zf::kWarn, "Cannot remove " + doc->folder);
  }
  doc->folder.clear();
}

}  // namespace zc
