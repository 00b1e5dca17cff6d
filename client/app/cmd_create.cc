#include "app/cmd_create.h"

#include <fcntl.h>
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
#include "common/placing.h"
#include "common/strings.h"
#include "common/unique_fd.h"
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

std::string CreateOutputPath::FinalName(const std::string& ids) const {
  // The ids come from the provider: they must not name another folder.
  const std::string safe = zf::IdsForText(ids, "|/");
  std::string name;
  for (size_t i = 0; i < pieces_.size(); ++i) name += (i > 0 ? safe : std::string()) + pieces_[i];
  return name;
}

namespace {

// What -o stands for at this moment, in its folder opened now: with "#id"
// or "_TNR" a name not known yet, where nothing may be replaced.
ClientContext::CreateTarget NoteOutput(const std::string& out) {
  ClientContext::CreateTarget noted;
  const CreateOutputPath path(out);
  noted.folderPath = path.Folder();
  if (out.empty()) {
    noted.before = zf::TargetSnapshot::Nothing();
    return noted;
  }
  noted.folder.reset(open(path.Folder().empty() ? "." : path.Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (path.HasPlaceholder()) {
    noted.before = zf::TargetSnapshot::Nothing();
  } else {
    const std::string name = out.substr(path.Folder().size());
    noted.before = zf::TargetSnapshot::Of(
        noted.folder.valid() ? zf::PathThroughFolder(noted.folder.get(), noted.folderPath, name) : out);
  }
  return noted;
}

}  // namespace

void NoteCreateTarget(ClientContext& ctx) {
  ctx.createTarget = NoteOutput(HandleComandlineParam(ctx.parameters, ctx.parameters["o"]));
}

std::string NormaliseRecipients(const std::string& recipients) {
  return zf::ReplaceString(zf::ReplaceString(zf::TrimBlanks(recipients), ",", ";"), " ", "");
}

int64_t zovafyCommandlineCreate(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const ClientSettings& s = ctx.settings;
  const std::string out = HandleComandlineParam(params, params["o"]);
  // Only what stood at -o when the run began may be replaced.
  if (!ctx.createTarget) ctx.createTarget = NoteOutput(out);
  const ClientContext::CreateTarget& noted = *ctx.createTarget;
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
  // The message replaces only nothing or a regular file at -o; anything
  // else there stays, and nothing is registered.
  if (!path.HasPlaceholder() && !zf::MayReplaceFile(out)) {
    ZF_LOG(zf::kCrit, "[" + out + "] is not a file that may be replaced; nothing was created.");
    MessageDialog(ErrorText::PathNotWritable, "", out, "");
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

  // The message is made and placed in the folder -o named when the run
  // began, through the descriptor opened then; the user learns where that
  // folder is at the end.
  const std::string inFolder =
      noted.folder.valid() ? zf::PathThroughFolder(noted.folder.get(), noted.folderPath, "") : path.Folder();
  const auto whereIs = [&](const std::string& made) {
    if (!noted.folder.valid() || inFolder == noted.folderPath || made.rfind(inFolder, 0) != 0) return made;
    return zf::FolderPathNow(noted.folder.get(), noted.folderPath) + made.substr(inFolder.size());
  };
  using Outcome = ClientContext::ComposedFile::Outcome;
  ctx.composedFile = {};
  // The SDK's file goes to a name of this run's own beside -o: what it
  // finds at its target when it begins is not what stood at -o when the run
  // began, which another run's message may have taken meanwhile.
  const std::string workingName =
      noted.folder.valid() ? zf::FreeWorkingName(noted.folder.get()) : zf::FreeWorkingName(AT_FDCWD, path.Folder());
  if (workingName.empty()) {
    const std::string folder = path.Folder().empty() ? std::string("./") : path.Folder();
    ZF_LOG(zf::kCrit, "No free working name in " + folder + ": " + std::strerror(errno));
    MessageDialog(ErrorText::PathNotWritable, "", folder, "");
    return zf::kErrPathNotWritable;
  }
  const std::string working = inFolder + workingName;
  op = SdkOp(SdkComposeZovamail(session, working, list, body, recipients, subject, sender, comm, *days));
  const ClientContext::ComposedFile made = ctx.composedFile;
  if (op.get() == nullptr) {
    const int64_t code = sdk::zovafyLastError();
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled) login.Release();
    ZF_LOG(zf::kCrit, "Composing failed");
    // Registered, but its file has no other name than its pending one: the
    // user learns the ids, where it is and why, not that the user folder
    // cannot be reached.
    if (made.outcome == Outcome::kRegisteredKept) {
      const std::string file = whereIs(made.path);
      ZF_LOG(zf::kCrit, "The registered message file stays at " + file + ": " + made.reason);
      ShowCommandLineCauses(
          {LangVars(Text::MessageRegisteredKept, "IDS", made.ids, "PATH", file, "REASON", made.reason)});
      return zf::kErrPathNotWritable;
    }
    // The file the SDK could not write, named as -o gave it, and why.
    std::vector<std::string> lines;
    if (made.outcome == Outcome::kNotWritten) {
      const std::string file = made.path == working ? out : whereIs(made.path);
      ZF_LOG(zf::kCrit, "The message file " + file + " could not be written: " + made.reason);
      lines.push_back(LangVars(Text::FileNotWrittenBecause, "FILE", file, "REASON", made.reason));
    }
    // A registration without its answer: the provider may hold it, and
    // the message stays under its working name.
    if (made.outcome == Outcome::kKept) {
      const std::string file = whereIs(made.path);
      ZF_LOG(zf::kCrit, "The message file stays at " + file + ": it may be registered already.");
      lines.push_back(LangVars(Text::MessageKeptUnconfirmed, "PATH", file));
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

  // Where the SDK put it: the working name, or beside it when another file
  // took that name meanwhile.
  const std::string placed = made.outcome == Outcome::kSaved && !made.path.empty() ? made.path : working;
  const std::string ids = zovafyGetTransactionIdsStr(op.get());
  // Its final name, in place of only what stood there when the run began;
  // a new name gets the mode the SDK gave it. With "#id" the final name
  // holds the ids already: a name beside it is only numbered.
  const std::string target = inFolder + path.FinalName(ids);
  zf::Placement now;
  std::string why;
  {
    const zf::UniqueFd file(open(placed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0) {
      why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why = "not a regular file";
    } else {
      now = zf::PlaceHeldFile(placed, file.get(), target, noted.before, path.HasPlaceholder() ? std::string() : ids,
                              st.st_mode & 07777, true, ".zgf");
      if (now.path.empty()) why = std::strerror(now.error);
    }
  }
  const std::string finalPath = whereIs(target);
  if (now.path.empty()) {
    // The message stays where the SDK put it; the user is told where.
    const std::string kept = whereIs(placed);
    ZF_LOG(zf::kCrit, "Renaming of the file " + kept + " to " + finalPath + " failed: " + why);
    ShowCommandLineCauses({LangVars(Text::MessageRegisteredKept, "IDS", ids, "PATH", kept, "REASON", why)});
    return zf::kErrPathNotWritable;
  }
  std::vector<std::string> lines;
  if (now.path != target) {
    const std::string file = whereIs(now.path);
    // With "#id" the final name was free when the run began or is known
    // only now: what stands there was there before the message came.
    const Text text = path.HasPlaceholder() ? Text::MessageSavedBesideExisting : Text::MessageSavedBeside;
    ZF_LOG(zf::kWarn, finalPath + (path.HasPlaceholder() ? " was there already" : " became another file meanwhile") +
                          ", which stays; the message file is " + file);
    lines.push_back(LangVars(text, "TARGET", finalPath, "PATH", file));
  }
  // Another file that took -o at the moment the message took its place, and
  // could not be given that name back.
  if (!now.displaced.empty()) {
    const std::string other = whereIs(now.displaced);
    ZF_LOG(zf::kCrit, "A file that came to " + finalPath + " meanwhile is at " + other + " now");
    lines.push_back(LangVars(Text::OtherFileDisplaced, "TARGET", finalPath, "PATH", other));
  }
  ShowCommandLineCauses(lines);
  ZF_LOG(zf::kVerb, "OK: Zovafy-file successfully created.");
  return 0;
}

}  // namespace zc
