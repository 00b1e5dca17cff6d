#include "app/cmd_create.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/session_preamble.h"
#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/checked.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/admin_file.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {
namespace {

// Byte position of `what` (ASCII) at or after `from`, letter case ignored.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < what.size() && zf::AsciiLowerChar(text[i + j]) == zf::AsciiLowerChar(what[j])) ++j;
    if (j == what.size()) return i;
  }
  return std::string::npos;
}

// Why a new file cannot be made in the folder ("" when it can, as far as
// the folder itself tells).
std::string FolderRefusal(const std::string& folder) {
  const std::string f = folder.empty() ? std::string(".") : folder;
  struct stat st {};
  if (stat(f.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(f.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return std::string();
}

// The days of -d: decimal digits only, 0 to the largest number the SDK
// carries (int64), which the provider takes as it is; nothing is cut or
// wraps. None for anything else.
std::optional<int64_t> WholeDays(const std::string& text) {
  if (zf::IsNumeric(text, false) == 0) return std::nullopt;
  return zf::ParseInt<int64_t>(text);
}

}  // namespace

std::string SetHtmlCharset(const std::string& html, const std::string& charset) {
  if (zf::IsHTML(html) == 0) return html;
  const size_t p = FindNoCase(html, "<meta http-equiv=\"content-type\"");
  if (p == std::string::npos) return html;
  const size_t q = html.find('>', p + 16);
  if (q == std::string::npos) return html;
  const std::string tag = html.substr(p, q - p + 1);
  const size_t k = FindNoCase(tag, "charset");
  if (k == std::string::npos) return html;
  const size_t quote = tag.find('"', k + 6);
  const size_t semicolon = tag.find(';', k + 6);
  const size_t end = std::min(quote, semicolon);
  if (end == std::string::npos) return html;
  const std::string newTag = tag.substr(0, k) + "charset=" + charset + tag.substr(end);
  return html.substr(0, p) + newTag + html.substr(q + 1);
}

CreateOutputPath::CreateOutputPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "#id" becomes the ids, "_TNR" becomes "_" + the ids.
  std::string piece;
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 3, "#id") == 0) {
      pieces_.push_back(piece);
      piece.clear();
      i += 3;
    } else if (name.compare(i, 4, "_TNR") == 0) {
      pieces_.push_back(piece + "_");
      piece.clear();
      i += 4;
    } else {
      piece += name[i++];
    }
  }
  pieces_.push_back(piece);
}

std::string CreateOutputPath::Join(const std::string& insert) const {
  std::string name;
  for (size_t i = 0; i < pieces_.size(); ++i) name += (i > 0 ? insert : std::string()) + pieces_[i];
  return folder_ + name;
}

std::string CreateOutputPath::FinalPath(const std::string& ids) const {
  // The ids come from the provider: they must not name another folder.
  std::string safe = ids;
  for (char& c : safe) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  return Join(safe);
}

std::string NormaliseRecipients(const std::string& recipients) {
  return zf::ReplaceString(zf::ReplaceString(zf::TrimBlanks(recipients), ",", ";"), " ", "");
}

int64_t zovafyCommandlineCreate(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const ClientSettings& s = ctx.settings;
  const std::string out = HandleComandlineParam(params, params["o"]);
  std::string subject = HandleComandlineParam(params, params["s"]);
  std::string recipients = HandleComandlineParam(params, params["r"]);
  std::string sender = HandleComandlineParam(params, params["n"]);
  const std::string bodyFile = HandleComandlineParam(params, params["i"]);
  const std::string daysText = params["d"];
  // The list is JSON the program built from the file arguments, never
  // Base64: with -b its names were decoded already.
  const std::string list = params["list"].empty() ? "{}" : params["list"];
  std::string comm = HandleComandlineParam(params, params["c"]);

  if (out.empty() || s.zovafyUsername.empty() || bodyFile.empty() || s.zovafyServer.empty() || recipients.empty() ||
      subject.empty() || daysText.empty()) {
    MessageDialog(ErrorText::MissingParameter, "", "", "");
    std::vector<std::string> causes =
        MissingValueCauses({{"o", out}, {"i", bodyFile}, {"s", subject}, {"r", recipients}, {"d", daysText}});
    if (s.zovafyUsername.empty() || s.zovafyServer.empty()) causes.push_back(ClientText(Text::CredentialsRequired));
    ShowCommandLineCauses(causes);
    return zf::kErrMissingParameter;
  }
  // Read as given, never decoded (-b leaves plain numbers alone).
  const std::optional<int64_t> days = WholeDays(daysText);
  if (!days) {
    const std::string largest = std::to_string(std::numeric_limits<int64_t>::max());
    ZF_LOG(zf::kCrit, "Days [" + daysText + "] are not a whole number from 0 to " + largest + "; nothing was created.");
    MessageDialog(ErrorText::InvalidParameter, "", "", "");
    ShowCommandLineCauses({LangVars(Text::DaysNotWholeNumber, "LARGEST", largest)});
    return zf::kErrInvalidParameter;
  }
  if (IsSendDenied()) {
    ShowInfoMessage(
        "You are not allowed to send zovamails.\n\nAll zovamail creation is blocked by your IT administrator.");
    return 999;
  }
  if (comm.empty()) comm = s.zovafyCommAddress;
  if (!CheckProgramPassword(ctx)) return 0;
  if (sender.empty()) sender = s.zovafySenderName;
  if (sender.empty()) sender = s.zovafyUsername;

  recipients = NormaliseRecipients(recipients);
  subject = zf::ReplaceString(subject, "#CM#", "\"");
  const CreateOutputPath path(out);
  // The SDK's file replaces only nothing or a regular file; anything else
  // there stays, and nothing is registered.
  const std::string composePath = path.ComposePath();
  if (!zf::MayReplaceFile(composePath)) {
    ZF_LOG(zf::kCrit, "[" + composePath + "] is not a file that may be replaced; nothing was created.");
    MessageDialog(ErrorText::PathNotWritable, "", composePath, "");
    return zf::kErrPathNotWritable;
  }

  const PreambleResult preamble = RunSessionPreamble(ctx, kPreambleCreate);
  if (preamble.failedStep == PreambleFailure::kNewSession) {
    ZF_LOG(zf::kCrit, "ERROR: Session creation failed [" + std::to_string(preamble.error) + "]");
    MessageDialog(preamble.error, "", "", "");
    return preamble.error;
  }
  if (preamble.failedStep == PreambleFailure::kLogin) {
    ZF_LOG(zf::kCrit, "ERROR: Login failed (" + std::to_string(preamble.error));
    if (!preamble.cancelled) MessageDialog(preamble.error, "", "", "");
    return preamble.error;
  }
  ZfSession session = preamble.session;
  // Declared first, the op object is cleaned up after the logout.
  SdkOp op;
  SdkLogin login(session);

  std::string body = zf::LoadFileAsString(bodyFile);
  if (zf::IsHTML(body) != 0) {
    ZF_LOG(zf::kVerb, "Converting charset value in content-type to UTF-8.");
    body = SetHtmlCharset(body, "UTF-8");
  }
  if (body.empty()) {
    ZF_LOG(zf::kCrit, "Cannot find file for message body.");
    MessageDialog(ErrorText::FileNotFound, "", bodyFile, "");
    ShowCommandLineCauses(FolderAsFileCauses(bodyFile));
    return zf::kErrFileNotFound;
  }

  using Outcome = ClientContext::ComposedFile::Outcome;
  ctx.composedFile = {};
  op = SdkOp(SdkComposeZovamail(session, composePath, list, body, recipients, subject, sender, comm, *days));
  const ClientContext::ComposedFile made = ctx.composedFile;
  if (op.get() == nullptr) {
    const int64_t code = sdk::zovafyLastError();
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled) login.Release();
    ZF_LOG(zf::kCrit, "Composing failed");
    // The file the SDK could not write, named as -o gave it, and why.
    std::vector<std::string> lines;
    if (made.outcome == Outcome::kNotWritten) {
      const std::string file = made.path == composePath ? out : made.path;
      ZF_LOG(zf::kCrit, "The message file " + file + " could not be written: " + made.reason);
      lines.push_back(LangVars(Text::FileNotWrittenBecause, "FILE", file, "REASON", made.reason));
    }
    // A registration without its answer: the provider may hold it, and
    // the message stays under its working name.
    if (made.outcome == Outcome::kKept) {
      ZF_LOG(zf::kCrit, "The message file stays at " + made.path + ": it may be registered already.");
      lines.push_back(LangVars(Text::MessageKeptUnconfirmed, "PATH", made.path));
    }
    // The SDK's "cannot write" (70) speaks of the home folder; the user
    // learns which folder of -o it was and why.
    const std::string why =
        code == zf::kErrUserHome && made.outcome != Outcome::kKept ? FolderRefusal(path.Folder()) : std::string();
    if (!why.empty()) {
      const std::string folder = path.Folder().empty() ? std::string("./") : path.Folder();
      ZF_LOG(zf::kCrit, "Cannot write the message file into " + folder + ": " + why);
      MessageDialog(ErrorText::PathNotWritable, "", folder, "");
      ShowCommandLineCauses(lines);
      return zf::kErrPathNotWritable;
    }
    if (!ctx.connectionCancelled) MessageDialog(code, "", "", "");
    ShowCommandLineCauses(lines);
    return code;
  }

  // Where the SDK put it: at -o, or beside it under a name of its own when
  // another file took -o meanwhile (that file stays).
  const std::string placed = made.outcome == Outcome::kSaved && !made.path.empty() ? made.path : composePath;
  const std::string ids = zf::ReplaceString(zovafyGetTransactionIdsStr(op.get()), "|", "_");
  const std::string finalPath = path.FinalPath(ids);
  const bool renaming = finalPath != composePath;
  const bool replaceable = !renaming || zf::MayReplaceFile(finalPath);
  if (renaming && (!replaceable || std::rename(placed.c_str(), finalPath.c_str()) != 0)) {
    // The message stays where the SDK put it; the user is told where.
    ZF_LOG(zf::kCrit, "Renaming of the file " + placed + " to " + finalPath +
                          " failed: " + (replaceable ? std::strerror(errno) : "not a file that may be replaced"));
    MessageDialog(ErrorText::PathNotWritable, "", finalPath, "");
    if (placed != composePath)
      ShowCommandLineCauses({LangVars(Text::MessageSavedBeside, "TARGET", out, "PATH", placed)});
    return zf::kErrPathNotWritable;
  }
  if (!renaming && placed != composePath) {
    ZF_LOG(zf::kWarn, composePath + " became another file meanwhile, which stays; the message file is " + placed);
    ShowCommandLineCauses({LangVars(Text::MessageSavedBeside, "TARGET", out, "PATH", placed)});
  }
  ZF_LOG(zf::kVerb, "OK: Zovafy-file successfully created.");
  return 0;
}

}  // namespace zc
