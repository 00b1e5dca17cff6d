#include "app/temp_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/files.h"
#include "common/log.h"
#include "services/private_folders.h"

namespace zc {
namespace {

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

// The private message folders of this user in the temporary folder that
// nobody changed for maxAge seconds.
std::vector<std::string> StaleSendFolders(const std::string& tempFolder, std::time_t now, std::time_t maxAge) {
  std::vector<std::string> folders;
  const std::string base = zf::AddTrailingSlash(tempFolder);
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) return folders;
  while (const dirent* entry = readdir(dir.get())) {
    if (fnmatch(kSendFolderPattern, entry->d_name, FNM_PERIOD) != 0) continue;
    const std::string path = base + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime > maxAge)
      folders.push_back(path);
  }
  return folders;
}

// A reader or payment window that ended without its clean-up (killed)
// leaves its private folder with decrypted pages behind: folders of this
// user whose process has ended go whole, and so do those past the age that
// no running process holds.
void DeleteStaleReaderFolders(const std::string& tempFolder, std::time_t now) {
  const std::string base = zf::AddTrailingSlash(tempFolder);
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir.get())) {
    if (fnmatch(kReaderFolderPattern, entry->d_name, FNM_PERIOD) != 0) continue;
    const std::string path = base + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const FolderHolder holder = PrivateFolderHolder(path);
    if (holder == FolderHolder::kEnded || (holder == FolderHolder::kUnknown && now - st.st_mtime > 86400))
      stale.push_back(path);
  }
  for (const std::string& path : stale) {
    ZF_LOG(zf::kInfo, "Delete temporary folder [" + path + "] because it seems an old relict from previous sessions");
    if (!zf::whackFile(path)) ZF_LOG(zf::kWarn, "Cannot delete [" + path + "]");
  }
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

void CleanupTempFilesIn(const std::string& tempFolder, const std::string& homeFolder, std::time_t now) {
  std::vector<std::string> files;
  ListFiles(tempFolder, kHeaderPagePattern, files);
  DeleteOlderThan(files, now, 86400, "Delete temporary file [",
                  "] because it seems an old relict from previous sessions");
  files.clear();
  ListFiles(tempFolder, kTempZgfPattern, files);
  DeleteOlderThan(files, now, 1800, "Delete temporary zgf file [", "], seems from previous sessions");
  files.clear();
  for (const std::string& folder : StaleSendFolders(tempFolder, now, 1800)) {
    ListFiles(folder, kTempZgfPattern, files);
    // A failed sending kept its message here: it is the user's to move or
    // delete.
    const std::string marker = folder + "/" + kKeptMessageMarker;
    struct stat st;
    if (lstat(marker.c_str(), &st) == 0) {
      if (!files.empty()) {
        files.clear();
        continue;
      }
      unlink(marker.c_str());
    }
    DeleteOlderThan(files, now, 1800, "Delete temporary zgf file [", "], seems from previous sessions");
    files.clear();
    rmdir(folder.c_str());
  }
  ListFiles(homeFolder, kHeaderPagePattern, files);
  DeleteOlderThan(files, now, 86400, "Delete temporary file [",
                  "] because it seems an old relict from previous sessions");
  DeleteStaleReaderFolders(tempFolder, now);
}

void CleanupTempFiles() { CleanupTempFilesIn(zf::getTempPath(), zf::GetAppDataDir(true), std::time(nullptr)); }

}  // namespace zc
