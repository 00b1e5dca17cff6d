#include "app/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "common/files.h"
#include "common/log.h"
#include "services/private_folders.h"

namespace zc {
namespace {

// A message folder that nobody changed for this long is stale.
constexpr std::time_t kMessageFolderAge = 1800;
// A reader folder that no process ever held is stale after this.
constexpr std::time_t kReaderFolderAge = 86400;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Deletes the listed files of this user last modified more than maxAge
// seconds before now, each after its log line.
void DeleteOlderThan(const std::vector<std::string>& files, std::time_t now, std::time_t maxAge,
                     const std::string& before, const std::string& after) {
  for (const std::string& path : files) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (now - st.st_mtime <= maxAge) continue;
    ZF_LOG(zf::kInfo, before + path + after);
    if (unlink(path.c_str()) != 0) ZF_LOG(zf::kWarn, "Cannot delete [" + path + "]: " + std::strerror(errno));
  }
}

// Whether the name is one mkdtemp gives with the prefix: six letters or
// digits follow it.
bool IsPrivateFolderName(const char* name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0 || std::strlen(name) != length + 6) return false;
  for (const char* c = name + length; *c != '\0'; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) return false;
  return true;
}

// The private folders with the prefix that the client made in the temporary
// folder, with their state: folders (never links) of this user that nobody
// else may enter, as mkdtemp makes them. Anything else with such a name is
// not the client's.
std::vector<std::pair<std::string, struct stat>> OwnPrivateFolders(const std::string& tempFolder, const char* prefix) {
  std::vector<std::pair<std::string, struct stat>> folders;
  const std::string base = zf::AddTrailingSlash(tempFolder);
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) return folders;
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsPrivateFolderName(entry->d_name, prefix)) continue;
    const std::string path = base + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700)
      folders.emplace_back(path, st);
  }
  return folders;
}

// A message folder whose process still runs holds a message that waits for
// the user's answer (send again, where to save it); one that a process
// marked kept holds the user's message. Any other that nobody changed for
// 30 minutes (its process ended, or it was never locked) loses the client's
// message files and goes when nothing else is in it.
void DeleteStaleSendFolders(const std::string& tempFolder, std::time_t now) {
  for (const auto& [folder, st] : OwnPrivateFolders(tempFolder, kSendFolderPrefix)) {
    if (now - st.st_mtime <= kMessageFolderAge) continue;
    if (PrivateFolderHolder(folder) == FolderHolder::kRunning) continue;
    std::vector<std::string> files;
    ListFiles(folder, kTempZgfPattern, files);
    const std::string marker = folder + "/" + kKeptMessageMarker;
    struct stat kept;
    if (lstat(marker.c_str(), &kept) == 0) {
      // The user's to move or delete.
      if (!files.empty()) continue;
      unlink(marker.c_str());
    }
    DeleteOlderThan(files, now, kMessageFolderAge, "Delete temporary zgf file [", "], seems from previous sessions");
    unlink((folder + "/" + kListedFolderMark).c_str());
    rmdir(folder.c_str());
  }
}

// A reader or payment window that ended without its clean-up (killed)
// leaves its private folder with decrypted pages behind: folders whose
// process has ended go whole, and so do those past the age that no running
// process holds.
void DeleteStaleReaderFolders(const std::string& tempFolder, std::time_t now) {
  std::vector<std::string> stale;
  for (const auto& [folder, st] : OwnPrivateFolders(tempFolder, kReaderFolderPrefix)) {
    const FolderHolder holder = PrivateFolderHolder(folder);
    if (holder == FolderHolder::kEnded || (holder == FolderHolder::kUnknown && now - st.st_mtime > kReaderFolderAge))
      stale.push_back(folder);
  }
  for (const std::string& path : stale) {
    ZF_LOG(zf::kInfo, "Delete temporary folder [" + path + "] because it seems an old relict from previous sessions");
    if (!zf::whackFile(path)) ZF_LOG(zf::kWarn, "Cannot delete [" + path + "]");
  }
}

// Whether the folder (never through a link) holds nothing but its lock mark.
bool HoldsOnlyItsMark(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != kListedFolderMark) return false;
  }
  return errno == 0;
}

}  // namespace

void ListFiles(const std::string& folder, const std::string& pattern, std::vector<std::string>& list) {
  const std::string base = zf::AddTrailingSlash(folder);
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) {
    ZF_LOG(zf::kWarn, "Cannot read the folder [" + base + "]: " + std::strerror(errno));
    return;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) != 0) continue;
    const std::string path = base + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) list.push_back(path);
  }
}

void CleanupTempFilesIn(const std::string& tempFolder, std::time_t now) {
  DeleteStaleSendFolders(tempFolder, now);
  DeleteStaleReaderFolders(tempFolder, now);
}

void RemoveEmptyUnsentFoldersIn(const std::string& userFolder, std::time_t now) {
  for (const auto& [folder, st] : OwnPrivateFolders(userFolder, kUnsentFolderPrefix)) {
    // A running compose may be about to make its message there.
    const FolderHolder holder = PrivateFolderHolder(folder);
    if (holder == FolderHolder::kRunning) continue;
    if (holder == FolderHolder::kUnknown && now - st.st_mtime <= kMessageFolderAge) continue;
    if (!HoldsOnlyItsMark(folder)) continue;
    ZF_LOG(zf::kInfo, "Delete the empty message folder [" + folder + "] of a compose that has ended");
    unlink((folder + "/" + kListedFolderMark).c_str());
    // Fails when something came meanwhile: it then stays.
    if (rmdir(folder.c_str()) != 0) ZF_LOG(zf::kWarn, "Cannot delete [" + folder + "]: " + std::strerror(errno));
  }
}

void CleanupTempFiles() {
  const std::time_t now = std::time(nullptr);
  CleanupTempFilesIn(zf::getTempPath(), now);
  RemoveEmptyUnsentFoldersIn(zf::GetAppDataDir(), now);
}

}  // namespace zc
