// Listing and removing the client's own stale temporary files.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zc {

// Appends the full path of every regular file (not a link, not a folder) in
// the folder whose name matches the shell pattern. A folder that cannot
// be read adds nothing and is logged.
void ListFiles(const std::string& folder, const std::string& pattern, std::vector<std::string>& list);

// The client's temporary message files: its working file and those named
// after transaction ids, never other ".zgf" files in the folder.
constexpr const char* kTempZgfPattern = "zovafy_*.zgf";
constexpr const char* kHeaderPagePattern = "zovafyHeaderFile_*.htm";
// The private folders that hold one created message file each.
constexpr const char* kSendFolderPattern = "zovafy_send_*";
// In such a folder: its message could not be sent nor put anywhere else,
// and stays for the user.
constexpr const char* kKeptMessageMarker = ".zovafy_kept";
// The reader's private folders (prefix + six random characters) with its
// pages, images and opened attachments.
constexpr const char* kReaderFolderPrefix = "zovafyReader_";
constexpr const char* kReaderFolderPattern = "zovafyReader_*";

// Deletes header pages older than a day from the temporary and the home
// folder, reader folders (with their content) whose process has ended or,
// when no process ever held them, older than a day, and the
// client's message files older than 30 minutes from the temporary folder and
// from its private message folders (a private message folder left empty and
// unchanged for 30 minutes goes too; one marked kKeptMessageMarker keeps its
// message file, and goes only when that is gone).
void CleanupTempFiles();
// The same on the given folders and time; only files of the calling user.
void CleanupTempFilesIn(const std::string& tempFolder, const std::string& homeFolder, std::time_t now);

}  // namespace zc
