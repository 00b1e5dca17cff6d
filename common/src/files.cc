/*
 * Provides the file-system helpers used elsewhere: path kinds and sizes, folder creation, guarded
 * recursive deletion, loading files as bytes, Base64 or UTF-8 text, and saving through a temporary
 * file that is renamed over the target. Saves go through WriteFileReplacing, which takes a shared
 * file's mode from SharedFileMode and the umask that CachedUmask reads from /proc and keeps in
 * g_umask. Deletes must first pass IsDeleteProtected before RemoveAt walks folders by descriptor.
 * Text loading chains LoadBinaryFile, detectTextEncoding and getStringFromMemory, while ReadAll
 * and WriteAll loop over partial transfers and EINTR.
 */
#include "common/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"

namespace zf {
namespace {

namespace fs = std::filesystem;

// -1 means not read yet; ResetUmaskCache stores -1 again so the next CachedUmask call rereads
// /proc.
std::atomic<int64_t> g_umask{-1};

}  // namespace

// Reads the "Umask:" line of /proc/self/status and takes its last three digits as octal: "0022"
// gives "022", that is 2*8+2 = 18 (octal 022). With no such line, nothing is cached and a later
// call tries again.
std::optional<mode_t> CachedUmask() {
  int64_t cached = g_umask.load();
  if (cached >= 0) return static_cast<mode_t>(cached);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") != 0) continue;
    std::string digits;
    for (char c : line.substr(6))
      if (c >= '0' && c <= '9') digits.push_back(c);
    int64_t mask = 0;
    const std::string last = digits.size() > 3 ? digits.substr(digits.size() - 3) : digits;
    for (char c : last) mask = mask * 8 + ((c - '0') & 7);
    g_umask.store(mask);
    ZF_LOG(kVerb, "Extracted users umask of " + std::to_string(NumericValue("$" + digits)));
    return static_cast<mode_t>(mask);
  }
  return std::nullopt;
}

namespace {

// Mode bits as binary text for the log: 0644 gives "110100100", 0 gives "0".
std::string Binary(unsigned v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + (v & 1)));
    v >>= 1;
  } while (v != 0);
  return s;
}

// A lone "/" is kept.
std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Deletes `name` below the open folder `parent` without following links.
bool RemoveAt(int parent, const char* name) {
  struct stat st;
  // Links are not followed; a name that is already gone counts as removed.
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that cannot be opened is given owner rights once and opened again.
  if (fd < 0 && errno == EACCES && fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Read-only folders are emptied too.
  if ((st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  // Names are gathered first, so the listing does not change while readdir walks it.
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  bool ok = true;
  // Every entry is tried even after one fails, because RemoveAt runs before ok is tested; names
  // resolve below the opened folder.
  for (const std::string& n : names) ok = RemoveAt(dirfd(dir), n.c_str()) && ok;
  closedir(dir);
  if (!ok) return false;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Compares the resolved path with getTempPath() by prefix; weakly_canonical resolves links in the
// existing part of the path, so a link counts by its target.
bool UnderTempFolder(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const std::string s = abs.string();
  const std::string tmp = getTempPath();
  return s.compare(0, tmp.size(), tmp) == 0;
}

}  // namespace

// Follows links; a broken link reads as missing.
PathKind GetPathKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kFile;
}

// Follows links; a missing path or a folder gives no size.
std::optional<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

// Gives -1 for a missing path and -2 for a folder, else the size.
std::string FileSizeForLog(const std::string& path) {
  switch (GetPathKind(path)) {
    case PathKind::kMissing: return "-1";
    case PathKind::kFolder: return "-2";
    case PathKind::kFile: break;
  }
  return std::to_string(FileSize(path).value_or(-1));
}

// Ends in a slash, which mkTempDir and the prefix match in UnderTempFolder build on.
std::string getTempPath() { return "/tmp/"; }

std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the slash: "a/b.txt" gives "a/", "b.txt" gives an empty string.
std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string AddTrailingSlash(std::string_view path) {
  std::string s(path);
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// Without HOME the base is "/"; the mkdir result is not checked, so the path is returned whether
// or not the folder exists.
std::string GetAppDataDir(bool homeOnly) {
  const char* home = getenv("HOME");
  const std::string homeDir = home ? AddTrailingSlash(home) : std::string("/");
  if (homeOnly) return homeDir;
  const std::string dir = homeDir + ".zovafy/";
  if (GetPathKind(dir) != PathKind::kFolder) mkdir(dir.c_str(), 0700);
  return dir;
}

void ResetUmaskCache() { g_umask.store(-1); }

// Sets 0777 for folders or 0666 for files, minus the umask: umask 022 on a file gives 0644.
// Without a readable umask the mode is left unchanged.
void setDefautPerms(const std::string& path) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::kMissing) {
    ZF_LOG(kWarn, "file not found:" + path);
    return;
  }
  const mode_t base = kind == PathKind::kFolder ? 0777 : 0666;
  const std::optional<mode_t> mask = CachedUmask();
  if (!mask) {
    ZF_LOG(kCrit, "failed geting umask to set perms for file:" + path);
    return;
  }
  if (fchmodat(AT_FDCWD, path.c_str(), base & ~*mask, AT_SYMLINK_NOFOLLOW) != 0) {
    ZF_LOG(kWarn, "cannot set perms for file:" + path);
    return;
  }
  struct stat st;
  const unsigned now = lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  ZF_LOG(kVerb, "file:" + path + " file perms:" + Binary(now));
}

// Trailing slashes go first, then backslashes: "a\/" becomes "a". force replaces a file of that
// name with the folder.
bool mkDir(const std::string& path, bool force, bool recursive) {
  ZF_LOG(kVerb, "Folder: " + path);
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  while (!p.empty() && p.back() == '\\') p.pop_back();
  const PathKind kind = GetPathKind(p);
  if (kind == PathKind::kFolder) return true;
  if (kind == PathKind::kFile) {
    if (!force) {
      ZF_LOG(kCrit, "Desired folder is currently a file. Use force to remove.");
      return false;
    }
    if (unlink(p.c_str()) != 0) {
      ZF_LOG(kCrit, "Failed to remove file: " + p);
      return false;
    }
  }
  if (recursive) {
    const size_t slash = p.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    ZF_LOG(kVerb, "Base folder: " + parent);
    // The parent's own outcome is not checked; a missing parent shows up as the mkdir failure
    // below.
    if (!parent.empty() && GetPathKind(parent) != PathKind::kFolder) mkDir(parent, force, recursive);
  }
  ZF_LOG(kVerb, "Creating folder: " + p);
  if (mkdir(p.c_str(), 0700) != 0) {
    // Another process creating the folder in between still counts as success.
    if (GetPathKind(p) == PathKind::kFolder) return true;
    ZF_LOG(kCrit, "Failed to create folder: " + p);
    return false;
  }
  // The folder is created 0700 and widened to the default mode only after it exists.
  setDefautPerms(p);
  return true;
}

std::string mkTempDir(std::string_view prefix) {
  // A prefix with a slash or a zero byte is refused, so the folder stays directly inside the
  // temporary folder: "job" gives "/tmp/jobA1b2C3/".
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) return std::string();
  std::string tmpl = getTempPath() + std::string(prefix) + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ZF_LOG(kCrit, "Failed to create folder: " + tmpl);
    return std::string();
  }
  return tmpl + "/";
}

// Returns true for the root, "c:", the home folder (also reached through links in folders above
// it), and whenever the path cannot be made absolute or resolved. Example: "/home/u/" with
// HOME=/home/u normalizes to "/home/u" and is protected.
bool IsDeleteProtected(const std::string& path) {
  if (path == "/" || path == "c:" || path == "C:") return true;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return true;
  const fs::path normal(StripTrailingSlashes(abs.lexically_normal().string()));
  // Lexical forms such as "/a/.." normalize to "/" and are caught here.
  if (normal == "/" || normal.filename().empty()) return true;
  // Links in the folders above count; a link as the last part is removed itself.
  const fs::path resolved = fs::weakly_canonical(normal.parent_path(), ec) / normal.filename();
  if (ec || resolved == "/") return true;
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    const fs::path homeNormal(StripTrailingSlashes(fs::path(home).lexically_normal().string()));
    if (normal == homeNormal || resolved == homeNormal || resolved == fs::weakly_canonical(homeNormal, ec)) return true;
  }
  return false;
}

// An empty path and a path that no longer exists both count as success; protected paths are
// refused before anything is touched.
bool whackFile(const std::string& path) {
  ZF_LOG(kVerb, path);
  if (path.empty()) {
    ZF_LOG(kVerb, "Ignoring delete of empty file name");
    return true;
  }
  if (IsDeleteProtected(path)) {
    ZF_LOG(kCrit, "Refusing to delete file [" + path + "]");
    return false;
  }
  // "link/" would make the system follow the link.
  const std::string p = StripTrailingSlashes(path);
  struct stat st;
  // lstat, so a link is removed itself and never its target.
  if (lstat(p.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    if (!RemoveAt(AT_FDCWD, p.c_str())) {
      ZF_LOG(kVerb, "Failed to delete directory " + path);
      return false;
    }
    return true;
  }
  if (unlink(p.c_str()) != 0 && errno != ENOENT) {
    ZF_LOG(kVerb, "Failed to delete file " + path);
    return false;
  }
  return true;
}

// The size comes from stat and is cut to maxSize when that is positive; a missing, empty or folder
// path gives an empty string, and size is set only on success.
std::string LoadBinaryFile(const std::string& path, size_t* size, int64_t maxSize) {
  int64_t n = FileSize(path).value_or(0);
  if (maxSize > 0 && n > maxSize) n = maxSize;
  if (n < 1) {
    ZF_LOG(kCrit, "file size of [" + path + "] is [" + FileSizeForLog(path) + "]");
    return std::string();
  }
  // O_NONBLOCK keeps open from waiting on a FIFO; fstat then refuses anything but a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct stat st;
  std::string data;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::string();
  }
  try {
    data.resize(static_cast<size_t>(n));
  } catch (const std::exception&) {
    close(fd);
    ZF_LOG(kCrit, "Failed allocating memory in LoadBinaryFile [" + path + "] with " + std::to_string(n) + "bytes");
    return std::string();
  }
  ReadAll(fd, data);
  close(fd);
  if (data.empty()) return std::string();
  if (size != nullptr) *size = data.size();
  return data;
}

std::string LoadFileAsString(const std::string& path, int64_t maxSize) {
  const std::string data = LoadBinaryFile(path, nullptr, maxSize);
  if (data.empty()) return std::string();
  // The loaded length, so odd-length UTF-16 data is never read past its end.
  return getStringFromMemory(data.data(), static_cast<int64_t>(data.size()));
}

// Has no size cap; a missing or empty file gives an empty string.
std::string LoadFileAsB64(const std::string& path) {
  if (FileSize(path).value_or(0) < 1) {
    ZF_LOG(kCrit, "file size of [" + path + "] is [" + FileSizeForLog(path) + "]");
    return std::string();
  }
  return Base64EncodeBytes(LoadBinaryFile(path, nullptr, 0));
}

namespace {

// An existing file keeps its mode; a new one gets 0600 below the temporary
// folder, else the user's default. The mode comes from a regular file itself,
// never through a link: a planted link must not choose who reads the output.
mode_t SharedFileMode(const std::string& p) {
  struct stat st;
  // Only an existing regular file lends its mode, found by lstat; otherwise umask 027 gives 0640
  // and an unreadable umask gives 0600.
  if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  if (UnderTempFolder(p)) return 0600;
  const std::optional<mode_t> mask = CachedUmask();
  return mask ? 0666 & ~*mask : 0600;
}

// The temporary file is created 0600 by mkostemp; a private file keeps that
// mode, so it never exists with wider rights, even for a moment.
bool WriteFileReplacing(const std::string& path, std::string_view text, bool noBOM, bool privateFile,
                        int* error = nullptr) {
  const std::string p = ReplaceString(path, "\\", "/");
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // The temporary file sits in the target's own folder so rename replaces the target in one step:
  // "/d/a.txt" uses "/d/.a.txt.XXXXXX".
  std::string tmp = folder + "." + name + ".XXXXXX";
  // One dot plus ".XXXXXX" add 8 characters to the name; the assert keeps kReplacingNameExtra
  // equal to that.
  static_assert(sizeof(".") - 1 + sizeof(".XXXXXX") - 1 == kReplacingNameExtra);
  const bool usable = !name.empty() && p.find('\0') == std::string::npos;
  const int fd = usable ? mkostemp(tmp.data(), O_CLOEXEC) : -1;
  if (fd < 0) {
    if (error != nullptr) *error = usable ? errno : EINVAL;
    ZF_LOG(kCrit, "Unable to open file [" + path + "] for read/write access!");
    return false;
  }
  int err = 0;
  // Keeps the first failing errno, or EIO when errno is 0, for the log and the caller's error.
  auto step = [&err](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    return ok;
  };
  bool ok = privateFile || step(fchmod(fd, SharedFileMode(p)) == 0);
  // The three bytes are the UTF-8 byte order mark.
  if (ok && !noBOM) ok = step(WriteAll(fd, "\xEF\xBB\xBF"));
  if (ok) ok = step(WriteAll(fd, text));
  // fsync before rename keeps the new name from pointing at data not yet on disk.
  if (ok) ok = step(fsync(fd) == 0);
  // close is attempted even after a failed write, so the descriptor is always released.
  if (!step(close(fd) == 0)) ok = false;
  if (ok) ok = step(rename(tmp.c_str(), p.c_str()) == 0);
  // On failure the temporary file is removed and the target is left as it was.
  if (!ok) {
    unlink(tmp.c_str());
    if (error != nullptr) *error = err;
    ZF_LOG(kCrit, "Unable to write file [" + path + "]: errno " + std::to_string(err));
    return false;
  }
  return true;
}

}  // namespace

bool SaveFile(const std::string& path, std::string_view text, bool noBOM) {
  return WriteFileReplacing(path, text, noBOM, false);
}

bool SavePrivateFile(const std::string& path, std::string_view text, bool noBOM, int* error) {
  return WriteFileReplacing(path, text, noBOM, true, error);
}

// True for a missing path or a regular file; links, folders and devices give false.
bool MayReplaceFile(const std::string& path) {
  struct stat st;
  // A folder part that is missing or no folder leaves nothing at the path
  // either; writing there fails later with its own reason.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(st.st_mode);
}

// A length of 0 or less means zero-terminated data. Returns "utf-8bom", "utf-16LE-bom" or
// "utf-16BE-bom" from the mark, else "iso" at the first malformed UTF-8 sequence, else "utf-8".
// Example: C3 A9 gives "utf-8"; E9 20 gives "iso", as 0x20 is no continuation byte.
std::string detectTextEncoding(const void* memory, int64_t length) {
  const auto* p = static_cast<const unsigned char*>(memory);
  if (p == nullptr) return "utf-8";
  const bool counted = length > 0;
  const auto n = static_cast<uint64_t>(length);
  // The marks are compared byte by byte; a zero byte differs from each, so
  // zero-terminated data is never read past its end either.
  auto startsWith = [&](std::initializer_list<unsigned char> mark) {
    size_t i = 0;
    for (unsigned char m : mark) {
      if (counted && i >= n) return false;
      if (p[i] != m) return false;
      ++i;
    }
    return true;
  };
  if (startsWith({0xEF, 0xBB, 0xBF})) return "utf-8bom";
  if (startsWith({0xFF, 0xFE})) return "utf-16LE-bom";
  if (startsWith({0xFE, 0xFF})) return "utf-16BE-bom";
  // The scan also stops at a zero byte when a length is given.
  for (uint64_t i = 0; !counted || i < n; ++i) {
    const unsigned char b = p[i];
    if (b == 0) break;
    if (b < 0x80) continue;
    uint64_t follow;
    // Lead bytes of the old 5- and 6-byte forms are accepted too.
    if ((b & 0xE0) == 0xC0)
      follow = 1;
    else if ((b & 0xF0) == 0xE0)
      follow = 2;
    else if ((b & 0xF8) == 0xF0)
      follow = 3;
    else if ((b & 0xFC) == 0xF8)
      follow = 4;
    else if ((b & 0xFE) == 0xFC)
      follow = 5;
    else
      return "iso";
    for (uint64_t k = 1; k <= follow; ++k) {
      // A sequence cut off by the end of counted data gives "iso".
      if (counted && i + k >= n) return "iso";
      if ((p[i + k] & 0xC0) != 0x80) return "iso";  // also stops at a zero byte
    }
    i += follow;
  }
  return "utf-8";
}

std::string getStringFromMemory(const void* memory, int64_t length) {
  const auto* p = static_cast<const unsigned char*>(memory);
  if (p == nullptr) return std::string();
  const std::string word = detectTextEncoding(memory, length);
  const bool counted = length > 0;
  const auto n = static_cast<uint64_t>(length);
  if (word == "utf-16LE-bom" || word == "utf-16BE-bom") {
    const bool le = word == "utf-16LE-bom";
    // A mark is found only when at least its bytes exist, so n - 2 cannot wrap; an odd last byte
    // is dropped: n = 7 gives 2 units.
    const uint64_t units = counted ? (n - 2) / 2 : UINT64_MAX;
    std::u16string s;
    for (uint64_t u = 0; u < units; ++u) {
      const unsigned char a = p[2 + 2 * u], b = p[3 + 2 * u];
      const char16_t c = le ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
      // Decoding ends at the first zero unit, which also bounds zero-terminated UTF-16.
      if (c == 0) break;
      s.push_back(c);
    }
    return Utf16ToUtf8(s);
  }
  const size_t skip = word == "utf-8bom" ? 3 : 0;
  const unsigned char* start = p + skip;
  size_t len = 0;
  if (counted) {
    const uint64_t avail = n - skip;
    while (len < avail && start[len] != 0) ++len;
  } else {
    while (start[len] != 0) ++len;
  }
  const std::string_view text(reinterpret_cast<const char*>(start), len);
  // Latin-1 bytes are mapped one per character; everything else passes through SanitizeUtf8.
  return word == "iso" ? Latin1ToUtf8(text) : SanitizeUtf8(text);
}

bool IsUTF8Memory(const void* memory, int64_t length) {
  const std::string word = detectTextEncoding(memory, length);
  return word == "utf-8" || word == "utf-8bom";
}

bool IsUTF8String(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  if (units.empty()) return true;
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return IsUTF8Memory(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Retries reads interrupted by a signal and stops at end of file or error, returning what was
// read; failed is only ever set to true, never cleared.
size_t ReadAll(int fd, void* data, size_t len, bool* failed) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, p + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failed != nullptr) *failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zf
