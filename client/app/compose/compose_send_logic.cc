#include "app/compose/compose_send_logic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/attachment_files.h"
#include "app/cmd_create.h"
#include "app/command_line.h"
#include "app/compose/compose_logic.h"
#include "app/session_preamble.h"
#include "app/temp_files.h"
#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/html.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/placing.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "services/address_db.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/private_folders.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

void Box(const std::string& text, DialogIcon icon = DialogIcon::Info) {
  CurrentDialogs().Message(Lang(Text::ClientTitle), text, icon);
}

// Where a created file is made: the user folder's "unsent/", a private
// folder of its own beside it, or (where the user folder takes none) one
// below the temporary folder.
enum class WorkPlace { kUnsent, kUserFolder, kTemp };

// The private folder of its own that holds a created file, when the path
// lies in one (its path, ending in "/"): one below the user folder or one
// below the temporary folder.
std::string WorkFolder(const std::string& path, WorkPlace* place = nullptr) {
  const std::string folder = zf::FolderPart(path);
  if (folder.size() < 2) return std::string();
  const std::string name = zf::FilePart(folder.substr(0, folder.size() - 1));
  const std::string parent = zf::FolderPart(folder.substr(0, folder.size() - 1));
  WorkPlace kind;
  if (name.rfind(kSendFolderPrefix, 0) == 0 && folder.rfind(zf::getTempPath(), 0) == 0)
    kind = WorkPlace::kTemp;
  else if (name.rfind(kUnsentFolderPrefix, 0) == 0 && parent == zf::GetAppDataDir())
    kind = WorkPlace::kUserFolder;
  else
    return std::string();
  if (place != nullptr) *place = kind;
  return folder;
}

// Removes the private folder once the file has left it; while the file is
// there, the folder keeps its marks.
void RemoveEmptyWorkFolder(const std::string& path) {
  const std::string folder = WorkFolder(path);
  struct stat st {};
  if (folder.empty() || lstat(path.c_str(), &st) == 0) return;
  unlink((folder + kKeptMessageMarker).c_str());
  unlink((folder + kListedFolderMark).c_str());
  rmdir(folder.c_str());
  UnlockPrivateFolder(folder);
}

// Opens the folder (no trailing "/") when it is a folder of this user alone,
// tightening it to 0700; never through a link as its last part. Invalid
// when it is none.
zf::UniqueFd OpenOwnFolder(const std::string& name) {
  zf::UniqueFd fd(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  const bool mine = fd.valid() && fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                    ((st.st_mode & 07777) == 0700 || fchmod(fd.get(), 0700) == 0);
  if (!mine) fd.reset();
  return fd;
}

// The user folder's "unsent/" as a folder of this user alone, opened: made
// 0700, or tightened to it; never a link, a file or another user's folder.
// Invalid when there is no such folder.
zf::UniqueFd OpenUnsentFolder() {
  const std::string folder = zf::GetAppDataDir() + "unsent/";
  const std::string name = folder.substr(0, folder.size() - 1);
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
    ZF_LOG(zf::kWarn, "Can not create " + folder + ": " + std::strerror(errno));
    return zf::UniqueFd();
  }
  zf::UniqueFd fd = OpenOwnFolder(name);
  if (!fd.valid()) ZF_LOG(zf::kWarn, folder + " is not a folder of this user");
  return fd;
}

// The same as a path; "" when there is no such folder.
std::string PrivateUnsentFolder() {
  return OpenUnsentFolder().valid() ? zf::GetAppDataDir() + "unsent/" : std::string();
}

// Marks the open private folder so that no start-up clean-up removes the
// message file in it; false when the mark cannot be made.
bool MarkKeptAt(int folder) {
  const int fd = openat(folder, kKeptMessageMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0 || errno == EEXIST;
}

// A created file that stays where it is: its private folder below the
// temporary folder (marked from the start) is no longer held by this
// process; the mark keeps it from then on.
void MarkKept(const std::string& path) {
  WorkPlace place = WorkPlace::kUnsent;
  const std::string folder = WorkFolder(path, &place);
  if (folder.empty() || place != WorkPlace::kTemp) return;
  zf::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || !MarkKeptAt(fd.get())) {
    // Without the mark only the lock keeps the file: it stays while this
    // process runs.
    ZF_LOG(zf::kWarn, "Can not mark " + folder + " kept: " + std::strerror(errno));
    return;
  }
  UnlockPrivateFolder(folder);
}

// Text 510 naming where the file is now; in a private folder below the
// temporary folder also that a restart of the machine empties it.
std::string PlaceText(const std::string& place) {
  WorkPlace kind = WorkPlace::kUnsent;
  const bool inTemp = !WorkFolder(place, &kind).empty() && kind == WorkPlace::kTemp;
  return LangVars(inTemp ? Text::FileSavedInTemporaryFolder : Text::FileSavedElsewhere, "FILE", zf::FilePart(place),
                  "PATH", place);
}

// Moves the created file (made 0600) into the user folder's private
// "unsent/" under its own name, or a numbered one when that is taken; one
// made there stays as it is. The new path, or "" when it stays where it is
// (kept from the clean-up).
std::string KeepUnsent(const std::string& path) {
  chmod(path.c_str(), 0600);
  const std::string folder = PrivateUnsentFolder();
  if (!folder.empty() && zf::FolderPart(path) == folder) return path;
  std::string target, why;
  if (!folder.empty() && FreeAttachmentPath(folder, zf::FilePart(path), FileNameLimit(folder), &target)) {
    if (MoveFileTo(path, target, &why)) {
      RemoveEmptyWorkFolder(path);
      return target;
    }
    ZF_LOG(zf::kWarn, "Can not move " + path + " to " + target + ": " + why);
  }
  MarkKept(path);
  return std::string();
}

// The folder a created file is made in, opened once: the SDK's write, the
// mode and the rename all go through this descriptor, so that whatever
// takes the folder's path meanwhile (a link, another folder) gets nothing.
struct MessageFolder {
  zf::UniqueFd fd;
  std::string path;  // as it was checked, ending in "/"
  WorkPlace place = WorkPlace::kUnsent;
};

// "unsent/"; where that cannot be used, a private folder of its own beside
// it (mkdtemp, 0700), locked while this process runs, which no start-up
// clean-up or restart reaches while the message is in it (a start removes
// only an empty one that no running process holds); where the user folder
// takes none, a private folder below the temporary
// folder, locked while this process works with it and marked kept before
// anything is made in it, so that no later start's clean-up removes a
// registered message there, however old. Invalid after the reason was
// shown.
MessageFolder OpenMessageFolder() {
  MessageFolder f;
  f.fd = OpenUnsentFolder();
  if (f.fd.valid()) {
    f.path = zf::GetAppDataDir() + "unsent/";
    return f;
  }
  std::string own = zf::GetAppDataDir() + kUnsentFolderPrefix + "XXXXXX";
  if (mkdtemp(own.data()) == nullptr) {
    ZF_LOG(zf::kWarn, "Can not create a private folder " + own + ": " + std::strerror(errno));
  } else {
    f.fd = OpenOwnFolder(own);
    if (f.fd.valid()) {
      // Held while this process runs: a start takes it for one left empty
      // only once it is not.
      if (!LockPrivateFolder(own)) ZF_LOG(zf::kWarn, "Can not lock the working folder " + own);
      f.path = own + "/";
      f.place = WorkPlace::kUserFolder;
      ZF_LOG(zf::kWarn, "The message file is made in " + f.path + " instead of " + zf::GetAppDataDir() + "unsent/");
      return f;
    }
    ZF_LOG(zf::kWarn, own + " is not a folder of this user");
    rmdir(own.c_str());
  }
  const std::string temp = zf::mkTempDir(kSendFolderPrefix);
  if (!temp.empty()) {
    if (!LockPrivateFolder(temp)) ZF_LOG(zf::kWarn, "Can not lock the working folder " + temp);
    f.fd = OpenOwnFolder(temp.substr(0, temp.size() - 1));
    if (f.fd.valid() && MarkKeptAt(f.fd.get())) {
      f.path = temp;
      f.place = WorkPlace::kTemp;
      ZF_LOG(zf::kWarn, "The message file is made in " + temp + " instead of " + zf::GetAppDataDir() +
                            "unsent/; a restart of the machine empties that folder");
      return f;
    }
    zf::whackFile(temp);
    UnlockPrivateFolder(temp);
  }
  ZF_LOG(zf::kCrit, "Can not create a working folder in " + zf::getTempPath());
  MessageDialog(ErrorText::PathNotWritable, "", zf::getTempPath(), "");
  return MessageFolder();
}

// An entry of the open folder other than its marks ("" when there is none,
// or the folder cannot be read).
std::string EntryBesideTheMarks(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    if (fd >= 0) close(fd);
    return std::string();
  }
  std::string found;
  while (const dirent* e = readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == kListedFolderMark || name == kKeptMessageMarker) continue;
    found = name;
    break;
  }
  closedir(listing);
  return found;
}

// The path the SDK is given for a file of the folder: through its
// descriptor, which names the folder that was checked whatever is at its
// path by then.
std::string SdkPathIn(const MessageFolder& f, const std::string& name) {
  return zf::PathThroughFolder(f.fd.get(), f.path, name);
}

// Where the folder is now (ending in "/"): the path it was checked at,
// unless something else took that path meanwhile.
std::string CurrentPath(const MessageFolder& f) { return zf::FolderPathNow(f.fd.get(), f.path); }

// Makes the folder's file private (the SDK gives a new file the umask's
// mode); never through a link.
bool MakePrivate(int folder, const std::string& name) {
  zf::UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return fchmod(fd.get(), 0600) == 0;
}

}  // namespace

std::string ComposeAllRecipients(const std::string& recipients, const std::string& copyRecipients) {
  return zf::ReplaceString(recipients + ";" + copyRecipients, ";;", ";");
}

bool ComposeInputAccepted(const ComposeFields& fields) {
  const std::string all = ComposeAllRecipients(fields.recipients, fields.copyRecipients);
  const std::string invalid = zf::getInvalidMailAddresses(all, "", false);
  if (!invalid.empty()) {
    Box(LangVars(Text::MailAddressesInvalid, "EMAILS", invalid), DialogIcon::Warning);
    return false;
  }
  if (zf::TrimBlanks(fields.recipients).empty()) {
    Box(Lang(Text::RecipientMissing), DialogIcon::Warning);
    return false;
  }
  if (zf::TrimBlanks(fields.subject).empty()) {
    Box(Lang(Text::SubjectMissing), DialogIcon::Warning);
    return false;
  }
  return true;
}

std::string ComposeFileList(const std::vector<std::string>& paths) {
  std::string list = "{";
  for (size_t i = 0; i < paths.size(); ++i) list += (i > 0 ? ",\"" : "\"") + EscapeJsonText(paths[i]) + "\":{}";
  return list + "}";
}

std::string ComposeSdkRecipients(const std::string& recipients) {
  return zf::ReplaceString(zf::ReplaceString(NormaliseRecipients(recipients), ";;;", ";"), ";;", ";");
}

std::string ComposeMailBody(const ClientSettings& s) {
  std::string body = zf::LoadFileAsString(zf::GetAppDataDir() + "zovafy_default_message.htm");
  body = zf::ReplaceString(body, "@SENDERNAME@", s.zovafySenderName);
  return zf::ReplaceString(body, "@SENDERADDRESS@",
                           s.zovafyCommAddress.empty() ? s.senderAddress : s.zovafyCommAddress);
}

std::string ComposeCreateZGF(ClientContext& ctx, const std::string& subjectText, const std::string& recipientsText,
                             const std::string& bodyText, int64_t days, const std::string& fileList) {
  if (!CheckProgramPassword(ctx)) return std::string();
  const std::string recipients = ComposeSdkRecipients(recipientsText);
  const std::string subject = zf::ReplaceString(subjectText, "#CM#", "\"");

  // The registered message is the only copy: it is made where no restart,
  // kill or start-up clean-up removes it.
  MessageFolder folder = OpenMessageFolder();
  if (!folder.fd.valid()) return std::string();
  // On a failure a private folder goes again, with its lock, unless the SDK
  // left a message there: one registered while the user closed the
  // connection window stays, kept as every registered message is.
  // "unsent/" keeps such a message under its working name.
  const auto removeFolder = [&folder] {
    if (folder.place == WorkPlace::kUnsent) return;
    const std::string left = EntryBesideTheMarks(folder.fd.get());
    if (left.empty()) {
      zf::whackFile(folder.path);
    } else {
      ZF_LOG(zf::kWarn, "The message file " + CurrentPath(folder) + left + " stays: it may be registered");
    }
    UnlockPrivateFolder(folder.path);
  };
  const std::string working = zf::FreeWorkingName(folder.fd.get());
  if (working.empty()) {
    ZF_LOG(zf::kCrit, "No free working name in " + folder.path + ": " + std::strerror(errno));
    MessageDialog(ErrorText::PathNotWritable, "", folder.path, "");
    removeFolder();
    return std::string();
  }
  std::string body = bodyText;
  if (zf::IsHTML(body) != 0) {
    ZF_LOG(zf::kVerb, "Converting charset value in content-type to UTF-8.");
    body = SetHtmlCharset(body, "UTF-8");
  }

  const PreambleResult preamble = RunSessionPreamble(ctx, kPreambleComposeSend);
  if (preamble.failedStep != PreambleFailure::kNone) {
    if (!preamble.cancelled) MessageDialog(preamble.error, "", "", "");
    removeFolder();
    return std::string();
  }
  ZfSession session = preamble.session;
  const ClientSettings& s = ctx.settings;
  // Declared first, the op object is cleaned up after the logout.
  SdkOp op;
  SdkLogin login(session);
  using Outcome = ClientContext::ComposedFile::Outcome;
  ctx.composedFile = {};
  const std::string given = SdkPathIn(folder, working);
  op = SdkOp(SdkComposeZovamail(session, given, fileList, body, recipients, subject, s.zovafySenderName,
                                s.zovafyCommAddress, days));
  const ClientContext::ComposedFile made = ctx.composedFile;
  // A path the SDK named in the folder, as the user finds it; another path
  // (the working folder, the body's file) as it is.
  const auto whereIs = [&](const std::string& sdkPath) {
    const std::string inFolder = zf::FolderPart(given);
    return sdkPath.rfind(inFolder, 0) == 0 ? CurrentPath(folder) + sdkPath.substr(inFolder.size()) : sdkPath;
  };
  std::string result;
  if (op.get() == nullptr) {
    const int64_t code = sdk::zovafyLastError();
    // Closed while the SDK waited: the session is freed already.
    if (ctx.connectionCancelled) login.Release();
    ZF_LOG(zf::kCrit, "Composing failed");
    // A registered message whose file has no other name: not a failure to
    // reach the user folder, as the SDK's code would say.
    if (!ctx.connectionCancelled && made.outcome != Outcome::kRegisteredKept) MessageDialog(code, "", "", "");
    if (made.outcome == Outcome::kRegisteredKept) {
      const std::string file = whereIs(made.path);
      ZF_LOG(zf::kCrit, "The registered message file " + file + " keeps that name: " + made.reason);
      Box(LangVars(Text::MessageRegisteredKept, "IDS", made.ids, "PATH", file, "REASON", made.reason),
          DialogIcon::Warning);
    } else if (made.outcome == Outcome::kNotWritten) {
      const std::string file = whereIs(made.path);
      ZF_LOG(zf::kCrit, "The message file " + file + " could not be written: " + made.reason);
      Box(LangVars(Text::FileNotWrittenBecause, "FILE", file, "REASON", made.reason), DialogIcon::Warning);
    } else if (made.outcome == Outcome::kKept) {
      // The provider may hold its registration: the user must not simply
      // create it again.
      const std::string file = whereIs(made.path);
      ZF_LOG(zf::kCrit, "The message file " + file + " stays: it may be registered already.");
      Box(LangVars(Text::MessageKeptUnconfirmed, "PATH", file), DialogIcon::Warning);
    }
    removeFolder();
  } else {
    // Where the SDK put it: its working name, or a name of its own beside
    // it when another file took that name meanwhile.
    const std::string madeName = made.outcome == Outcome::kSaved && zf::FolderPart(made.path) == zf::FolderPart(given)
                                     ? zf::FilePart(made.path)
                                     : working;
    const std::string named = "zovafy_" + zf::IdsForText(zovafyGetTransactionIdsStr(op.get()), "|/") + ".zgf";
    // The message is the user's alone.
    const bool madePrivate = MakePrivate(folder.fd.get(), madeName);
    const int chmodError = errno;
    std::string name = madeName;
    // Never over another message: that one keeps its name, this one its
    // working name.
    const bool renamed = zf::MoveNoReplace(folder.fd.get(), madeName, named);
    const int renameError = errno;
    if (renamed) name = named;
    // Named as it is now, also when its folder was moved meanwhile.
    const std::string place = CurrentPath(folder);
    if (!madePrivate) ZF_LOG(zf::kCrit, "Can not make " + place + madeName + " private: " + std::strerror(chmodError));
    if (!renamed)
      ZF_LOG(zf::kCrit, "Renaming of the file " + place + madeName + " to " + place + named +
                            " failed: " + std::strerror(renameError));
    result = place + name;
    ZF_LOG(zf::kVerb, "OK: Zovafy-file successfully created.");
    size_t start = 0;
    while (start < recipients.size()) {
      const size_t end = std::min(recipients.find(';', start), recipients.size());
      if (end == start) break;
      PushMailaddressToDatabase(recipients.substr(start, end - start), MailAddressList());
      start = end + 1;
    }
  }
  return result;
}

std::string ComposeSaveFile(ClientContext& ctx, const std::string& path) {
  ZF_LOG(zf::kVerb, "Asking user where to store " + path + ".");
  ClientSettings& s = ctx.settings;
  const std::string name = zf::FilePart(path);
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (;;) {
    std::string chosen = CurrentDialogs().SaveFile(Lang(Text::SaveZovafyFile), s.lastSafePosition + name,
                                                   "zovafy (*.zgf)|*.zgf|" + Lang(Text::AllFiles) + " (*.*)|*.*");
    if (chosen.empty()) {
      ZF_LOG(zf::kVerb, "User canceled saving of file ");
      // A registered message: where the user is told it is, it stays.
      MarkKept(path);
      Box(PlaceText(path));
      return std::string();
    }
    s.lastSafePosition = zf::FolderPart(chosen);
    if (zf::FilePart(chosen).find('.') == std::string::npos) chosen += "." + extension;
    if (zf::FileSize(chosen).value_or(0) >= 1 &&
        CurrentDialogs().Ask(Lang(Text::SaveZovafyFile), LangVars(Text::FileExists, "FILE", zf::FilePart(chosen)),
                             {Answer::Yes, Answer::No}, Answer::No) != Answer::Yes)
      continue;
    // The old file is replaced only by a complete copy: a failed move
    // leaves it as it was.
    std::string why;
    if (MoveFileTo(path, chosen, &why)) {
      RemoveEmptyWorkFolder(path);
      ZF_LOG(zf::kVerb, "File " + chosen + " successfully saved.");
      return chosen;
    }
    ZF_LOG(zf::kWarn, "Can not move " + path + " to " + chosen + ": " + why);
    // The system's reason: a full disk is no matter of permissions.
    Box(why.empty() ? LangVars(Text::CannotWriteFile, "FILE", chosen)
                    : LangVars(Text::FileNotWrittenBecause, "FILE", chosen, "REASON", why),
        DialogIcon::Warning);
  }
}

void SaveUnsentFile(const std::string& path) {
  const std::string chosen =
      CurrentDialogs().SaveFile(Lang(Text::SaveZovafyFile), zf::FilePart(path), "zovafy file (*.zgf)|*.zgf");
  if (!chosen.empty()) {
    std::string why;
    if (MoveFileTo(path, chosen, &why)) {
      RemoveEmptyWorkFolder(path);
      Box(Lang(Text::FileRegisteredSaved));
      return;
    }
    ZF_LOG(zf::kWarn, "Can not move " + path + " to " + chosen + ": " + why);
  }
  // The message is registered and this is its only copy: it goes where no
  // start-up clean-up reaches, and the user learns where, instead of losing it.
  const std::string kept = KeepUnsent(path);
  const std::string place = kept.empty() ? path : kept;
  const std::string text = PlaceText(place);
  ZF_LOG(zf::kCrit, "MESSAGE: " + text + (chosen.empty() ? " FINAL FAIL" : ""));
  Box(text, DialogIcon::Warning);
}

void DeleteCreatedFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    ZF_LOG(zf::kWarn, "Can not delete " + path + ": " + std::strerror(errno));
  RemoveEmptyWorkFolder(path);
}

bool IsCertificateFailure(const std::string& result) {
  const std::string text = zf::AsciiLower(zf::TrimBlanks(result));
  return text.rfind("ssl peer certificate or ssh remote key was not ok", 0) == 0 ||
         text.rfind("peer certificate cannot be authenticated with given ca certificates", 0) == 0;
}

}  // namespace zc
