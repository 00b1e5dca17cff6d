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

std::string FreeWorkingName(int folder, const std::string& path) {
  for (;;) {
    const std::string name = "zovafy_TNR_" + std::to_string(getpid()) + "_" + zf::RandomAlnumString(6) + ".zgf";
    // Nothing there (or nothing that can be: the SDK then says why).
    struct stat st {};
    if (fstatat(folder, (path + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return name;
  }
}

namespace {

// What -o stands for at this moment: with "#id" or "_TNR" a name not known
// yet, where nothing may be replaced.
zf::TargetSnapshot OutputNow(const std::string& out) {
  if (out.empty() || CreateOutputPath(out).HasPlaceholder())
    return zf::TargetSnapshot{zf::TargetSnapshot::Kind::kNothing};
  return zf::TargetSnapshot::Of(out);
}

}  // namespace

void NoteCreateTarget(ClientContext& ctx) {
  ctx.createTarget = OutputNow(HandleComandlineParam(ctx.parameters, ctx.parameters["o"]));
}

std::string NormaliseRecipients(const std::string& recipients) {
  return zf::ReplaceString(zf::ReplaceString(zf::TrimBlanks(recipients), ",", ";"), " ", "");
}

int64_t zovafyCommandlineCreate(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const ClientSettings& s = ctx.settings;
  const std::string out = HandleComandlineParam(params, params["o"]);
  // Only what stood at -o when the run began may be replaced.
  const zf::TargetSnapshot before = ctx.createTarget.value_or(OutputNow(out));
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

  using Outcome = ClientContext::ComposedFile::Outcome;
  ctx.composedFile = {};
  // The SDK's file goes to a name of this run's own beside -o: what it
  // finds at its target when it begins is not what stood at -o when the run
  // began, which another run's message may have taken meanwhile.
  const std::string working = path.Folder() + FreeWorkingName(AT_FDCWD, path.Folder());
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
      ZF_LOG(zf::kCrit, "The registered message file stays at " + made.path + ": " + made.reason);
      ShowCommandLineCauses(
          {LangVars(Text::MessageRegisteredKept, "IDS", made.ids, "PATH", made.path, "REASON", made.reason)});
      return zf::kErrPathNotWritable;
    }
    // The file the SDK could not write, named as -o gave it, and why.
    std::vector<std::string> lines;
    if (made.outcome == Outcome::kNotWritten) {
      const std::string file = made.path == working ? out : made.path;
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

  // Where the SDK put it: the working name, or beside it when another file
  // took that name meanwhile.
  const std::string placed = made.outcome == Outcome::kSaved && !made.path.empty() ? made.path : working;
  const std::string ids = zovafyGetTransactionIdsStr(op.get());
  const std::string finalPath = path.FinalPath(zf::ReplaceString(ids, "|", "_"));
  // Its final name, in place of only what stood there when the run began;
  // a new name gets the mode the SDK gave it.
  std::string now;
  int error = 0;
  {
    const zf::UniqueFd file(open(placed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.valid() && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      now = zf::PlaceHeldFile(placed, file.get(), finalPath, before, ids, st.st_mode & 07777, true, ".zgf");
      error = errno;
    } else {
      error = file.valid() ? EINVAL : errno;
    }
  }
  if (now.empty()) {
    // The message stays where the SDK put it; the user is told where.
    const std::string reason = std::strerror(error);
    ZF_LOG(zf::kCrit, "Renaming of the file " + placed + " to " + finalPath + " failed: " + reason);
    ShowCommandLineCauses({LangVars(Text::MessageRegisteredKept, "IDS", ids, "PATH", placed, "REASON", reason)});
    return zf::kErrPathNotWritable;
  }
  if (now != finalPath) {
    ZF_LOG(zf::kWarn, finalPath + " became another file meanwhile, which stays; the message file is " + now);
    ShowCommandLineCauses({LangVars(Text::MessageSavedBeside, "TARGET", finalPath, "PATH", now)});
  }
  ZF_LOG(zf::kVerb, "OK: Zovafy-file successfully created.");
  return 0;
}

}  // namespace zc
