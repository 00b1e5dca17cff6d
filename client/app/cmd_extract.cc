#include "app/cmd_extract.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/attachment_files.h"
#include "app/command_line.h"
#include "app/session_preamble.h"
#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {
namespace {

// A sender's name as it may appear in a log line: one line, nothing hidden.
std::string Printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// Why nothing can be written into the folder of -o, when the folder itself
// tells: it is missing or no folder.
std::vector<std::string> OutputFolderCauses(const std::string& folder) {
  switch (zf::GetPathKind(folder)) {
    case zf::PathKind::kMissing: return {LangVars(Text::FolderDoesNotExist, "FOLDER", folder)};
    case zf::PathKind::kFile: return {LangVars(Text::NotAFolder, "FOLDER", folder)};
    case zf::PathKind::kFolder: break;
  }
  return {};
}

// A log line without the procedure prefix.
void LogPlain(int64_t level, const std::string& text) {
  if (zf::LogLevelEnabled(level)) zf::Log(level, text);
}

}  // namespace

int64_t rcExtractFile(const CustomisationPreferences& c, ZfOp op, int64_t n, const std::string& target) {
  const std::string additional = zf::TrimBlanks(c.AdditionalTemp);
  if (additional.empty()) {
    const int64_t r = SdkParseExtractFile(op, n, target);
    if (r == 0)
      ZF_LOG(zf::kCrit,
             "rcExtractFile: Error extracting to " + target + ". Error: " + std::to_string(sdk::zovafyLastError()));
    return r;
  }

  // A private folder in the additional temporary folder: nobody else can
  // place a file or link under the plaintext's name there.
  std::string folder = zf::AddTrailingSlash(additional) + "zovafyExtract-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    LogPlain(zf::kCrit, "rcExtractFile: Error extracting to " + zf::AddTrailingSlash(additional) +
                            zf::FilePart(target) + ". Error: " + std::strerror(errno));
    return 0;
  }
  folder += "/";
  const std::string tmp = folder + zf::FilePart(target);
  const int64_t r = SdkParseExtractFile(op, n, tmp);
  if (r <= 0) {
    LogPlain(zf::kCrit,
             "rcExtractFile: Error extracting to " + tmp + ". Error: " + std::to_string(sdk::zovafyLastError()));
    zf::whackFile(folder);
    return 0;
  }
  std::string why;
  if (!MoveFileTo(tmp, target, &why)) {
    LogPlain(zf::kCrit, "rcExtractFile: Error moving file from '" + tmp + "' to '" + target + "'.");
    ZF_LOG(zf::kWarn, "Reason: " + why);
    zf::whackFile(folder);
    MessageDialog(ErrorText::FileNotDisplayed, "", zf::FilePart(target), "");
    return 0;
  }
  zf::whackFile(folder);
  return 1;
}

int64_t zovafyCommandlineExtract(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const std::string file = HandleComandlineParam(params, params["i"]);
  const std::string given = HandleComandlineParam(params, params["o"]);
  std::string folder = given;
  if (file.empty() || folder.empty()) {
    MessageDialog(ErrorText::MissingParameters, "", "", "");
    ShowCommandLineCauses(MissingValueCauses({{"i", file}, {"o", given}}));
    return 0;
  }
  if (zf::FileSize(file).value_or(0) < 1) {
    MessageDialog(ErrorText::FileNotFound, "", file, "");
    ShowCommandLineCauses(FolderAsFileCauses(file));
    return 0;
  }
  if (folder.back() != '/') folder += "/";
  if (!CheckProgramPassword(ctx)) return 0;

  const PreambleResult preamble = RunSessionPreamble(ctx, kPreambleExtract);
  if (preamble.failedStep == PreambleFailure::kNewSession) {
    ZF_LOG(zf::kCrit, "ERROR: Session creation failed [" + std::to_string(preamble.error) + "]");
    MessageDialog(preamble.error, "", "", "");
    return preamble.error;
  }
  if (preamble.failedStep == PreambleFailure::kLogin) {
    if (!preamble.cancelled) MessageDialog(preamble.error, "", "", "");
    return 0;
  }
  ZfSession session = preamble.session;
  // Declared first, the op object is cleaned up after the logout.
  SdkOp op;
  SdkLogin login(session);

  op = SdkOp(SdkDecryptContainer(session, file));
  if (op.get() == nullptr) {
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled)
      login.Release();
    else
      MessageDialog(sdk::zovafyLastError(), "", "", "");
    return 0;
  }

  const std::string body = zf::ReplaceNoCase(zovafyParseBodyStr(op.get()), "[LANGUAGEID]", ctx.settings.language);
  const std::string subject = zovafyParseHeaderStr(op.get(), "Subject");
  std::string sender = zovafyParseHeaderStr(op.get(), "SenderAddress");
  if (sender.empty()) sender = zovafyParseHeaderStr(op.get(), "Sender");
  const std::string recipient = zovafyParseHeaderStr(op.get(), "Recipient");
  const std::string date = zovafyParseHeaderStr(op.get(), "CreationDate");
  std::string type = zovafyParseHeaderStr(op.get(), "Type");
  if (type.empty()) type = "zovamail";
  const std::string list = zovafyParseFileListStr(op.get());

  const std::vector<std::pair<std::string, std::string>> results = {
      {zf::IsHTML(body) != 0 ? "_r_Body.html" : "_r_Body.asc", body},
      {"_r_Subject.asc", subject},
      {"_r_Sender.asc", sender},
      {"_r_Recipient.asc", recipient},
      {"_r_CreationDate.asc", date},
      {"_r_Type.asc", type},
  };
  // Decrypted content: readable by the user alone, wherever the folder is.
  for (const auto& [name, text] : results) {
    if (!zf::SavePrivateFile(folder + name, text, false)) {
      // Code -1: the extract mode's own English text, which no table holds.
      MessageDialog(-1, "can not open file " + folder + name + " for output.", "", "");
      ShowCommandLineCauses(OutputFolderCauses(given));
      return 0;
    }
  }

  const size_t limit = FileNameLimit(folder);
  for (const FileListEntry& entry : SplitFileList(list)) {
    const std::string name = AttachmentFileName(entry, ExtractionNameRule(limit));
    if (name != entry.name)
      ZF_LOG(zf::kWarn, "Attachment " + std::to_string(entry.number) + " [" + Printable(entry.name) +
                            "] is not a usable file name here; it is written as [" + Printable(name) + "].");
    std::string target;
    if (!FreeAttachmentPath(folder, name, limit, &target)) {
      ZF_LOG(zf::kCrit, "Too many attachments with the same name " + Printable(name));
      // Code -1: the extract mode's own English text, which no table holds.
      MessageDialog(-1, "ERROR: Too many attachments with the same name " + name, "", "");
      // This way out leaves the login as it is.
      login.Release();
      return 0;
    }
    rcExtractFile(ctx.customisation, op.get(), entry.number, target);
    // Closed meanwhile: the session and its op object are freed already.
    if (ctx.connectionCancelled) {
      login.Release();
      op.Release();
      return 0;
    }
  }
  return 1;
}

}  // namespace zc
