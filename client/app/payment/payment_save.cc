// The payment window's Save button (apart from payment_document.cc, whose
// file-list entries are the reader's).
#include <sys/stat.h>

#include "app/attachment_files.h"
#include "app/payment/payment_document.h"
#include "common/files.h"
#include "common/log.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

std::string ExtensionOf(const std::string& path) {
  const std::string name = zf::FilePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string PaymentSaveName(const PaymentDocument& doc) {
  return AttachmentFileName({doc.attachmentNumber, doc.attachmentName, "", ""});
}

bool SavePaymentDocument(ClientContext& ctx, PaymentDocument* doc) {
  ClientSettings& s = ctx.settings;
  std::string chosen = CurrentDialogs().SaveFile(Lang(Text::ClientTitle), s.lastSafePosition + PaymentSaveName(*doc),
                                                 "all files (*.*)|*.*");
  if (chosen.empty()) return false;
  s.lastSafePosition = zf::FolderPart(chosen);
  if (ExtensionOf(chosen).empty()) chosen += "." + ExtensionOf(doc->documentPath);

  bool move = true;
  if (zf::FileSize(chosen).value_or(0) > 0)
    move = CurrentDialogs().Ask(Lang(Text::ClientTitle), LangVars(Text::FileExists, "FILE", zf::FilePart(chosen)),
                                {Answer::Yes, Answer::No}, Answer::No) == Answer::Yes;
  bool moved = false;
  if (move) {
    // The old file is replaced only by a complete new one: a failed move
    // leaves both files as they were. The document is decrypted content: it
    // stays readable by the user alone wherever it goes.
    std::string why;
    chmod(doc->documentPath.c_str(), 0600);
    moved = MoveFileTo(doc->documentPath, chosen, &why);
    if (moved) {
      doc->documentPath = chosen;
    } else {
      ZF_LOG(zf::kWarn, "Can not move " + doc->documentPath + " to " + chosen + ": " + why);
      // A window text, not an ErrorMessages row: code -1.
      MessageDialog(-1, LangVars(Text::CannotWriteFile, "FILE", chosen), "", "");
    }
  }
  SaveSettings(ctx);
  return moved;
}

}  // namespace zc
