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

// The client's message files in its private message folders: the working
// file and those named after transaction ids.
constexpr const char* kTempZgfPattern = "zovafy_*.zgf";
// Name start of the private folders (mkdtemp: six characters follow) that
// hold one created message file each, locked by their process while it
// runs.
constexpr const char* kSendFolderPrefix = "zovafy_send_";
// Name start of the private folders (mkdtemp: six characters follow) that
// the user folder gets for a created file where "unsent/" cannot be used,
// locked by their process while it runs.
constexpr const char* kUnsentFolderPrefix = "unsent_";
// In such a folder: its message stays there for the user.
constexpr const char* kKeptMessageMarker = ".zovafy_kept";
// The reader's private folders (prefix + six random characters) with its
// pages, images and opened attachments.
constexpr const char* kReaderFolderPrefix = "zovafyReader_";

// Deletes what the client itself left behind in the temporary folder: its
// private folders (made by mkdtemp with its prefixes, of this user, 0700,
// never through a link), never a file for its name alone. Reader folders
// (with their content) go when their process has ended or, when no process
// ever held them, after a day. A message folder that no running process
// holds and nobody changed for 30 minutes loses its message files and goes;
// one marked kKeptMessageMarker keeps its message file, and goes only when
// that is gone.
//
// In the user folder it removes only the empty folders kUnsentFolderPrefix
// names (RemoveEmptyUnsentFoldersIn).
void CleanupTempFiles();
// The same on the given folder and time.
void CleanupTempFilesIn(const std::string& tempFolder, std::time_t now);
// Removes the user folder's private message folders of its own
// (kUnsentFolderPrefix, of this user, 0700, never through a link) that
// hold nothing but their lock mark: left by a compose that ended before
// its message was made there. One goes once no running process holds it;
// one that was never locked, once nobody changed it for 30 minutes. A
// folder with anything else in it stays.
void RemoveEmptyUnsentFoldersIn(const std::string& userFolder, std::time_t now);

}  // namespace zc
