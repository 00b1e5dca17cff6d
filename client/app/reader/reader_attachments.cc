#include "app/reader/reader_attachments.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/attachment_files.h"
#include "app/cmd_extract.h"
#include "app/isolated_text.h"
#include "app/reader/reader_reply.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/mime_message.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {

// The reader's list in the stored form, followed by the launchers of Linux
// desktops, which xdg-open would start just the same.
const char kDangerousExtensions[] =
    ";exe;scr;scf;bat;cmd;pif;msi;mdp;msc;hta;cpl;lnk;vb;vbe;vbs;ws;wsc;wsh;wsf;inf;reg;com;app;dmg;bash;command;"
    "csh;ksh;sh;tcsh;xbap;pl;py;pyc;js;jse;jar;ps1;ps1xml;ps2;ps2xml;psc1;psc2;msh;msh1;msh2;mshxml;msh1xml;"
    "msh2xml;iso;uue;"
    "desktop;appimage;run;";

namespace {

constexpr size_t kNameMax = 255;

const FileListEntry* EntryAt(const ReaderMessage& m, int64_t row) {
  if (row < 0 || static_cast<size_t>(row) >= m.files.size()) return nullptr;
  return &m.files[static_cast<size_t>(row)];
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The user is told about every file that could not be written: a save that
// failed must not look like one that worked.
void ReportNotWritten(const std::vector<std::string>& names) {
  // A window text, not an ErrorMessages row: code -1.
  if (!names.empty()) MessageDialog(-1, LangVars(Text::CannotWriteFile, "FILE", Joined(names)), "", "");
}

bool Extract(const CustomisationPreferences& c, ZfOp op, int64_t number, const std::string& path) {
  return rcExtractFile(c, op, number, path) == 1;
}

// Extracted for the desktop: readable by the user alone, listed for deletion.
bool ExtractAndOpen(const CustomisationPreferences& c, ZfOp op, int64_t number, const std::string& path) {
  if (!Extract(c, op, number, path)) return false;
  chmod(path.c_str(), 0600);
  OpenURLInBrowser(path);
  TempFileList().push_back(path);
  return true;
}

// Cuts a file name to `max` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// The answer to the overwrite question for an existing file of at least
// one byte; true when the file may be written.
bool MayWrite(const std::string& path) {
  if (zf::FileSize(path).value_or(0) < 1) return true;
  return CurrentDialogs().Ask(Lang(Text::Save), LangVars(Text::FileExists, "FILE", zf::FilePart(path)),
                              {Answer::Yes, Answer::No}, Answer::No) == Answer::Yes;
}

void SaveOne(ClientContext& ctx, const ReaderMessage& m, const FileListEntry& e) {
  ClientSettings& s = ctx.settings;
  const std::string name = AttachmentFileName(e);
  std::string chosen = CurrentDialogs().SaveFile(Lang(Text::Save), s.lastSafePosition + name, "all files (*.*)|*.*");
  if (chosen.empty()) return;
  s.lastSafePosition = zf::FolderPart(chosen);
  const std::string extension = AttachmentExtension(name);
  if (zf::FilePart(chosen).find('.') == std::string::npos && !extension.empty()) chosen += "." + extension;
  if (!MayWrite(chosen)) return;
  if (!Extract(ctx.customisation, m.op, e.number, chosen)) ReportNotWritten({chosen});
}

void SaveMany(ClientContext& ctx, const ReaderMessage& m, const std::vector<const FileListEntry*>& rows) {
  ClientSettings& s = ctx.settings;
  const std::string chosen = CurrentDialogs().Folder(Lang(Text::Save), s.lastSafePosition);
  if (chosen.empty()) return;
  const std::string folder = zf::AddTrailingSlash(chosen);
  s.lastSafePosition = folder;
  std::vector<std::string> failed;
  for (const FileListEntry* e : rows) {
    const std::string target = folder + AttachmentFileName(*e);
    if (!MayWrite(target)) continue;
    if (!Extract(ctx.customisation, m.op, e->number, target)) failed.push_back(target);
  }
  ReportNotWritten(failed);
}

// The subject with path separators and the characters no file name holds
// replaced, as one file name with the extension, at most `limit` bytes.
std::string SubjectFileName(const std::string& subject, const std::string& extension, size_t limit = kNameMax) {
  std::string name = ReplaceCharacters(subject + extension, IsUnusableInFileName, " ");
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  FileNameRule rule;
  rule.limit = limit;
  return SafeFileName(name, rule).value_or(extension);
}

// Why nothing may be written at the path, when what is there tells: only a
// regular file is replaced. Empty when nothing or a regular file is there.
std::string RefusedTargetReason(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  if (S_ISLNK(st.st_mode)) return Lang(Text::TargetIsLink);
  if (S_ISDIR(st.st_mode)) return Lang(Text::TargetIsFolder);
  return Lang(Text::TargetNotRegular);
}

// The proposed name of the e-mail file.
std::string EmlFileName(const std::string& subject) { return SubjectFileName(subject, ".eml"); }

}  // namespace

std::string FormatFileSize(double size) { return zf::FormatByteSize(size, 1024); }

std::string AttachmentExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return zf::AsciiLower(name.substr(dot + 1));
}

std::string DesktopExtension(std::string_view name) {
  return AttachmentExtension(
      WithoutTrailingCharacters(name, [](char32_t c) { return c == '.' || IsBlankOrInvisible(c); }));
}

bool IsDangerousExtension(std::string_view extension) {
  if (extension.empty()) return false;
  // An extension that still holds an unusual blank or an invisible
  // character may read as another one to a desktop. A plain space is
  // ordinary text after a dot ("Dr. Smith CV") and names no extension.
  if (HoldsCharacter(extension, [](char32_t c) { return c != U' ' && IsBlankOrInvisible(c); })) return true;
  const std::string ext = zf::AsciiLower(extension);
  return std::string_view(kDangerousExtensions).find(";" + ext + ";") != std::string_view::npos;
}

std::string RetryAttachmentPath(const std::string& path, const std::string& extension, int64_t n) {
  const size_t drop = std::min(path.size(), extension.size() + 1);
  std::string stem = path.substr(0, path.size() - drop);
  const std::string suffix = "_" + std::to_string(n) + "." + extension;
  const std::string folder = zf::FolderPart(stem);
  const std::string base = stem.substr(folder.size());
  // A name at the length limit would fail under every longer name.
  if (base.size() + suffix.size() > kNameMax && suffix.size() < kNameMax)
    stem = folder + CutName(base, kNameMax - suffix.size());
  return stem + suffix;
}

void DisplaySelectedFile(ClientContext& ctx, const ReaderMessage& m, const AttachmentSelection& selection) {
  static constexpr const char* kProc = "DisplaySelectedFile";
  const FileListEntry* e = EntryAt(m, selection.currentRow);
  if (e == nullptr) {
    CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::SelectFileFirst), DialogIcon::Info);
    return;
  }
  const std::string name = AttachmentFileName(*e);
  const std::string& folder = ReaderFolder();
  const std::string path = folder + name;
  const std::string extension = AttachmentExtension(name);
  // Checked as the desktop will read the name written, and as sent: its
  // extension may not have survived the reduction to a safe name.
  const std::string written = DesktopExtension(name);
  const std::string sent = DesktopExtension(e->name);
  if (IsDangerousExtension(written) || IsDangerousExtension(sent)) {
    ZF_LOGP(zf::kCrit, kProc, "recognized rangerous extension in " + path + ". Do not display!");
    // A window text, not an ErrorMessages row: code -1.
    MessageDialog(-1,
                  LangVars(Text::DangerousFileType, "EXTENSION",
                           ShownAttachmentName(IsDangerousExtension(written) ? written : sent)),
                  "", "");
    return;
  }
  if (!folder.empty()) {
    if (ExtractAndOpen(ctx.customisation, m.op, e->number, path)) return;
    for (int64_t n = 1; n <= 10; ++n)
      if (ExtractAndOpen(ctx.customisation, m.op, e->number, RetryAttachmentPath(path, extension, n))) return;
  } else {
    ZF_LOGP(zf::kCrit, kProc, "No private folder to extract " + name + " into.");
  }
  // A window text, not an ErrorMessages row: code -1.
  MessageDialog(-1, Lang(Text::ExtractFailed), "", "");
}

void SaveSelectedAttachments(ClientContext& ctx, const ReaderMessage& m, const AttachmentSelection& selection) {
  if (EntryAt(m, selection.currentRow) == nullptr) {
    CurrentDialogs().Message(Lang(Text::Save), Lang(Text::SelectFileFirst), DialogIcon::Info);
    return;
  }
  std::vector<const FileListEntry*> rows;
  for (int64_t row : selection.selectedRows)
    if (const FileListEntry* e = EntryAt(m, row)) rows.push_back(e);
  if (rows.size() == 1)
    SaveOne(ctx, m, *rows.front());
  else if (rows.size() > 1)
    SaveMany(ctx, m, rows);
  SaveSettings(ctx);
}

int64_t ParseCreationDate(std::string_view date) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  const std::string text(date);
  if (std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return 0;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
    return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

void SaveMessageAsEml(ClientContext& ctx, const ReaderMessage& m) {
  static constexpr const char* kProc = "SaveMessageAsEml";
  ClientSettings& s = ctx.settings;
  std::string chosen = CurrentDialogs().SaveFile(
      Lang(Text::SaveAsEml), s.lastSafePosition + EmlFileName(m.values.subject), "e-mail (*.eml)|*.eml");
  if (chosen.empty()) return;
  if (AttachmentExtension(zf::FilePart(chosen)) != "eml") chosen += ".eml";
  s.lastSafePosition = zf::FolderPart(chosen);

  // The attachments pass through a folder of the reader's own.
  const std::string& reader = ReaderFolder();
  const std::string working = reader.empty() ? std::string() : reader + "zovafy_extract/";
  if (!working.empty() && zf::GetPathKind(working) != zf::PathKind::kFolder) mkdir(working.c_str(), 0700);
  const bool haveFolder = !working.empty() && zf::GetPathKind(working) == zf::PathKind::kFolder;
  if (haveFolder)
    ClearFolderFiles(working);
  else
    ZF_LOGP(zf::kCrit, kProc, "No private folder for the attachments of the e-mail file.");

  MailMessage mail;
  // The name, the subject and each recipient on their own where they could
  // reorder what a mail program shows around them, else as they came; the
  // sender's addresses stay the ones Reply uses.
  mail.senderName = mail.replyName = IsolatedText(m.values.sender);
  mail.senderAddress = mail.replyAddress = m.values.senderAddress;
  mail.recipients = IsolatedRecipients(m.values.recipient);
  mail.subject = IsolatedText(m.values.subject);
  mail.body = BodyPageWithPrintHeader(m.pages);
  mail.date = ParseCreationDate(m.values.creationDate);
  std::vector<std::string> failed;
  const size_t limit = haveFolder ? FileNameLimit(working) : kNameMax;
  for (const FileListEntry& e : m.files) {
    // "|" separates the paths of the list; two equal names get two files.
    const std::string name = zf::ReplaceString(AttachmentFileName(e), "|", "_");
    std::string target;
    if (haveFolder && FreeAttachmentPath(working, name, limit, &target) &&
        Extract(ctx.customisation, m.op, e.number, target))
      mail.fileList += (mail.fileList.empty() ? "" : "|") + target;
    else
      failed.push_back(name);
  }
  const int64_t written = mimeToFile(mail, chosen);
  if (haveFolder) ClearFolderFiles(working);
  SaveSettings(ctx);
  if (written != 0) {
    ZF_LOGP(zf::kCrit, kProc, "Cannot write the e-mail file " + chosen);
    ReportNotWritten({chosen});
  } else {
    ReportNotWritten(failed);
  }
}

std::string PrintFileProposal(const ClientSettings& settings, const std::string& subject) {
  std::string folder = settings.lastSafePosition;
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = home != nullptr && *home == '/' ? zf::AddTrailingSlash(home) : std::string();
  }
  const bool untitled = zf::TrimBlanks(subject).empty();
  // The file is written through a temporary name beside it, which is longer.
  const size_t limit = FileNameLimit(folder);
  const size_t room = limit > zf::kReplacingNameExtra + 8 ? limit - zf::kReplacingNameExtra : limit;
  return folder + SubjectFileName(untitled ? "message" : subject, ".pdf", room);
}

bool SavePrintedPdf(ClientContext& ctx, std::string_view pdf, const std::string& chosen) {
  if (pdf.empty()) {
    ZF_LOG(zf::kCrit, "Printing the message gave no pages.");
    // A window text, not an ErrorMessages row: code -1.
    MessageDialog(-1, Lang(Text::PrintFailed), "", "");
    return false;
  }
  std::string reason = RefusedTargetReason(chosen);
  if (!reason.empty()) {
    ZF_LOG(zf::kWarn, "Will not print over " + chosen + ": not a regular file");
  } else {
    int error = 0;
    if (zf::SavePrivateFile(chosen, pdf, true, &error)) {
      // Only a written file moves the folder the next requester starts in.
      ctx.settings.lastSafePosition = zf::FolderPart(chosen);
      SaveSettings(ctx);
      return true;
    }
    reason = std::strerror(error) + std::string(".");
  }
  MessageDialog(-1, LangVars(Text::FileNotWrittenBecause, "FILE", chosen, "REASON", reason), "", "");
  return false;
}

ReaderActions DefaultReaderActions() {
  ReaderActions a;
  a.openAttachment = DisplaySelectedFile;
  a.saveAttachments = SaveSelectedAttachments;
  a.saveAsEml = SaveMessageAsEml;
  a.reply = ReplyToMessage;
  return a;
}

}  // namespace zc
