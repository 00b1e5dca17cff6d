// The attachments of the message shown in the reader: their size texts,
// opening one with the desktop (never a program-like file), saving one or
// several, and saving the whole message as an e-mail file. Everything works
// offline on the opened message (the reader has logged out), on the main
// thread, through rcExtractFile, the dialog seam and the launcher seam; no
// windows here. Every file written for the user or the desktop is named
// after the sender's name reduced to a safe name inside its folder. Also
// the files of printing the message to a PDF file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/reader/reader_message.h"
#include "services/client_context.h"

namespace zc {

// "100 B", "1.5 KB", "1 KB", "2.3 MB", "1 GB": units of 1024, one decimal
// at most, no trailing zeros.
std::string FormatFileSize(double size);

// The extensions the reader never opens (lower case, each between ";").
extern const char kDangerousExtensions[];
// The part after the last "." of a file name, lower-cased; empty without a dot.
std::string AttachmentExtension(std::string_view name);
// The extension as the desktop reads the name: trailing dots, blanks,
// controls and invisible format characters do not end a name there ("run.sh "
// is "sh", "evil.desktop." is "desktop", so is "evil.desktop" + U+200B).
std::string DesktopExtension(std::string_view name);
// True when the extension (any case) is one the reader never opens, or holds
// a blank, a control or an invisible format character.
bool IsDangerousExtension(std::string_view extension);

// The path tried after `path` failed for the n-th time: the last
// (extension length + 1) characters replaced by "_" + n + "." + extension,
// shortened to stay a valid file name ("a.pdf" gives "a_1.pdf", "README"
// gives "READM_1.").
std::string RetryAttachmentPath(const std::string& path, const std::string& extension, int64_t n);

// Opens the attachment of the current row with the desktop: extracted into
// the reader's private folder (and listed for deletion), tried again under
// ten other names, refused for dangerous extensions.
void DisplaySelectedFile(ClientContext& ctx, const ReaderMessage& message, const AttachmentSelection& selection);

// Saves the selected rows: one to a file the user chooses, several into a
// folder the user chooses; existing non-empty files only after a yes. The
// folder becomes the settings' lastSafePosition, and the settings are saved.
void SaveSelectedAttachments(ClientContext& ctx, const ReaderMessage& message, const AttachmentSelection& selection);

// Ctrl+S: the whole message (headers, the body page as shown, every
// attachment) as a MIME e-mail file where the user chooses.
void SaveMessageAsEml(ClientContext& ctx, const ReaderMessage& message);

// Printing the message to a PDF file. The file the print dialog proposes:
// the subject ("message" without one) as a ".pdf" file name in the folder
// last saved to, or the home folder before the first save, cut so that the
// temporary name it is written through fits the folder as well.
std::string PrintFileProposal(const ClientSettings& settings, const std::string& subject);
// Writes the printed pages (a PDF) to `chosen` through a temporary file
// beside it, readable by the user alone as every decrypted file; only a
// regular file or nothing is replaced there. Once written, its folder
// becomes the settings' lastSafePosition. False, after the user was told
// why, when there are no pages or the file cannot be written.
bool SavePrintedPdf(ClientContext& ctx, std::string_view pdf, const std::string& chosen);

// The date of a CreationDate text "yyyy/mm/dd hh:ii:ss" in local time;
// 0 when the text does not read as one.
int64_t ParseCreationDate(std::string_view date);

// The reader's attachment and reply actions (see reader_reply.h).
ReaderActions DefaultReaderActions();

}  // namespace zc
