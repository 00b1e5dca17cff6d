// The op object behind an op handle: one composed or opened message file.
// It lives in its session's op list until zovafyCleanup, a failing composer
// or the session's user reset frees it. Several threads may read one opened
// op at once (header, body, file list, parts, sender, ids): each gets its
// correct result; a cleanup meanwhile refuses the calls that start after it
// (77) and frees the op when those under way have returned, and the free of
// its session waits for them first. Everything else on a session and its
// ops is one thread's at a time.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "common/unique_fd.h"
#include "session/part_proof.h"

namespace zf::sdk {

struct SessionObj;
class HeaderIndex;
class ThreadPool;

// One file packed for upload to the provider.
struct UploadEntry {
  std::string displayName;  // the file's name without folder
  std::vector<std::string> meta;
};

// What the caller's progress has been shown of an opened message's
// extraction, across all its calls: the bytes of the parts its header
// names, those read so far, and the percent reported last (0: none yet).
struct ExtractTally {
  int64_t total = 0;
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> percent{0};
};

// The folders an op made files in, by device and inode: each is cleared
// once for the op of what killed runs left there, so that many parts
// extracted into one folder read it once. The threads that read one op at
// once share it.
class SweptFolders {
 public:
  // True the first time the folder is named.
  bool FirstTime(dev_t device, ino_t inode);

 private:
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> folders_;
};

struct OpObj {
  // Its holder in the handle registry: kept in memory while the op is read.
  SessionObj* session = nullptr;
  std::string tids;  // several ids separated by "|"
  SecretText containerKey;
  std::string containerHash;
  std::string recipients;
  std::string subject;
  std::string path;
  int64_t fileSize = 0;
  // Opened files: the first bytes (the header and its terminator), the file
  // itself, kept open, and the digests that prove each part's bytes when
  // they are read.
  std::vector<unsigned char> headBytes;
  UniqueFd file;
  std::vector<PartProof> proofs;
  // Made by the first read that needs them, under setUpMutex (threads may
  // read one op at once), and kept: the header's lines, indexed once for all
  // parts extracted, and the threads that read, decrypt and write its parts.
  std::mutex setUpMutex;
  std::shared_ptr<const HeaderIndex> headerIndex;
  std::shared_ptr<ThreadPool> threads;
  ExtractTally extracted;
  SweptFolders swept;
  int64_t payloadOffset = 0;
  std::vector<UploadEntry> uploadEntries;
  std::string cipher;
  std::string iv;
};

// A new, empty op object appended to the session's op list; else throws
// SdkError 64/77 (session test) or 68.
OpObj* newOpObj(SessionObj* session);
// Refuses the op's handle from now on, unlinks it from its session's list
// and frees it (its opened file closed, its message key zero-filled) once no
// export reads it any more: at once, or when the last such export returns.
// An op that is no longer live is left alone.
void FreeOpObj(OpObj* op);
// Frees every op object of the session's list.
void FreeSessionOps(SessionObj* session);

}  // namespace zf::sdk
