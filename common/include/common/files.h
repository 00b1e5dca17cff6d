// Files and folders: the temporary and user folders, folder creation with the
// user's default permissions, guarded deletion, whole-file loads with encoding
// detection, and saving texts.
//
// Folder texts returned here end with "/". Yes/no answers are bool; a value
// that may be absent is a std::optional.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zf {

// What a path names, symbolic links followed. kFile is anything else that
// exists: a regular file, a device, a FIFO.
enum class PathKind { kMissing, kFolder, kFile };
PathKind GetPathKind(const std::string& path);
// The size in bytes of what the path names; none when it is missing or a
// folder.
std::optional<int64_t> FileSize(const std::string& path);
// The size as log lines show it: the bytes, "-1" for a missing path, "-2" for
// a folder.
std::string FileSizeForLog(const std::string& path);

// "/tmp/".
std::string getTempPath();
// $HOME + "/" ("/" when HOME is unset) followed by ".zovafy/", created with
// mode 0700 when it is not a folder. With homeOnly just the home folder,
// nothing created.
std::string GetAppDataDir(bool homeOnly = false);
std::string AddTrailingSlash(std::string_view path);
// The part after the last "/" (all of it without one).
std::string FilePart(const std::string& path);
// The part up to and with the last "/" ("" without one).
std::string FolderPart(const std::string& path);

// True when the folder exists afterwards. A new folder gets the user's
// default permissions (setDefautPerms); for private folders use mkTempDir.
bool mkDir(const std::string& path, bool force, bool recursive);
// A new private folder (mode 0700) below the temporary folder, named prefix +
// six random characters; the empty text on failure or when prefix holds "/".
std::string mkTempDir(std::string_view prefix);
// 0777 for folders, 0666 for files, less the user's umask (read once from the
// process, then cached). A symbolic link is left alone.
void setDefautPerms(const std::string& path);
// The user's umask from the process itself ("Umask:" of /proc/self/status),
// read once; none when it cannot be read.
std::optional<mode_t> CachedUmask();
// Forgets the cached umask so the next use reads it again (tests only).
void ResetUmaskCache();

// True for paths whackFile refuses: "/", "c:", "C:", and what resolves to the
// root or the home folder.
bool IsDeleteProtected(const std::string& path);
// Deletes a file or a whole folder, never following symbolic links (a link is
// removed itself). True when nothing is left to delete, false when refused or
// failed.
bool whackFile(const std::string& path);

// The file's bytes, at most maxSize when maxSize is above 0; the empty text
// when nothing could be read. *size receives the bytes actually read.
std::string LoadBinaryFile(const std::string& path, size_t* size = nullptr, int64_t maxSize = 0);
// The file's text decoded by getStringFromMemory; empty when missing,
// unreadable or empty.
std::string LoadFileAsString(const std::string& path, int64_t maxSize = 0);
// The file's bytes in Base64; empty when missing, unreadable or empty.
std::string LoadFileAsB64(const std::string& path);
// Writes the text (UTF-8, after a byte-order mark unless noBOM) through a
// temporary file in the same folder that replaces the target only after every
// write and the close succeeded. True when written; false on failure, the old
// file intact. Backslashes in the path are read as "/". An existing regular file
// keeps its permissions; a new one (also one replacing a symbolic link, which
// lends it nothing) gets 0600 below the temporary folder, else the user's
// default.
bool SaveFile(const std::string& path, std::string_view text, bool noBOM);
// Same, for files that hold secrets: the result is always mode 0600, whatever
// the old file's mode was. On failure `error` (when given) gets the errno of
// the step that failed.
bool SavePrivateFile(const std::string& path, std::string_view text, bool noBOM, int* error = nullptr);
// The bytes the temporary name of SaveFile and SavePrivateFile adds to the
// target's name ("." before it, "." and six characters after it): a name
// is written only when it is this much shorter than the folder's limit.
constexpr size_t kReplacingNameExtra = 8;
// True when a file written to the path may replace what is there: nothing,
// or a regular file; never a device, FIFO, socket, folder or symbolic link.
bool MayReplaceFile(const std::string& path);

// Writes every byte, retrying short writes and EINTR; false on any error.
bool WriteAll(int fd, const void* data, size_t len);
inline bool WriteAll(int fd, std::string_view data) { return WriteAll(fd, data.data(), data.size()); }
// Reads until `len` bytes are in or the file ends, retrying short reads and
// EINTR; the count read. A read error ends it early and sets *failed.
size_t ReadAll(int fd, void* data, size_t len, bool* failed = nullptr);
// Fills `data` the same way and cuts it to what was read; false on a read
// error.
inline bool ReadAll(int fd, std::string& data) {
  bool failed = false;
  data.resize(ReadAll(fd, data.data(), data.size(), &failed));
  return !failed;
}

// "utf-8bom", "utf-16LE-bom", "utf-16BE-bom", "utf-8" or "iso". A length of 0
// or less means the data ends at its first zero byte. Never reads past the
// length.
std::string detectTextEncoding(const void* memory, int64_t length);
// The text in the detected encoding, ending at the first zero (unit) or the
// length; an odd last byte of UTF-16 data is dropped. Invalid sequences become
// U+FFFD.
std::string getStringFromMemory(const void* memory, int64_t length);
// True when the detected encoding is "utf-8" or "utf-8bom".
bool IsUTF8Memory(const void* memory, int64_t length);
// IsUTF8Memory over the text's UTF-16LE units, as the callers' texts lie in
// memory: the scan stops at the first zero byte, so in effect it looks at the
// first character only (true below U+0080, false for U+0080 to U+00FF).
bool IsUTF8String(std::string_view text);

}  // namespace zf
