// The op object behind an op handle: one composed or opened message file.
// It lives in its session's op list until zovafyCleanup, a failing composer
// or the session's user reset frees it.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/secret.h"
#include "common/unique_fd.h"
#include "state/handles.h"

namespace zf::sdk {

struct SessionObj;

// One file packed for upload to the provider.
struct UploadEntry {
  std::string displayName;  // the file's name without folder
  std::vector<std::string> meta;
};

// What an opened message file was when its digest was taken: any write to it
// since changes its size, times or identity.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;
  timespec modified{};
  timespec changed{};
};
FileStamp StampOf(const struct stat& st);
bool SameStamp(const FileStamp& a, const FileStamp& b);

struct OpObj : HandleStorage<OpObj> {
  SessionObj* session = nullptr;
  std::string tids;  // several ids separated by "|"
  SecretText containerKey;
  std::string containerHash;
  std::string recipients;
  std::string subject;
  std::string path;
  int64_t fileSize = 0;
  // Opened files: the first bytes (the header and its terminator), and the
  // file itself, kept open so the parts are read from the very bytes whose
  // digest was proven, as long as the stamp still matches.
  std::vector<unsigned char> headBytes;
  UniqueFd file;
  FileStamp stamp;
  std::string fileDigest;
  int64_t payloadOffset = 0;
  std::vector<UploadEntry> uploadEntries;
  std::string cipher;
  std::string iv;
};

// A new, empty op object appended to the session's op list; else throws
// SdkError 64/77 (session test) or 68.
OpObj* newOpObj(SessionObj* session);
// Unlinks the op object from its session's list, closes the opened file,
// zero-fills the message key and frees it (the record once no outer export of the
// thread can still hold it). An op that is no longer live is left alone.
void FreeOpObj(OpObj* op);
// Frees every op object of the session's list.
void FreeSessionOps(SessionObj* session);

}  // namespace zf::sdk
