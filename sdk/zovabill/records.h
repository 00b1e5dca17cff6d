// Records of the e-invoice PDF reader: the parser (compiled patterns, I/O and
// digest callbacks), the document being read, its cross-reference map and the
// stream descriptors every read goes through. Text read from a PDF is kept as
// bytes in std::string; nothing is converted.
#pragma once
#include <pcre.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zf::sdk {

// Result codes of the component (ids of the ErrorMessages catalog).
enum ZppCode : int64_t {
  kZppOk = 0,
  kZppMissing = 64,
  kZppNoMemory = 68,
  kZppNoCallbacks = 77,
  kZppFailed = 99,
};

// Parse contexts: what a dictionary being parsed records.
enum ZppContext : int64_t {
  kCtxDefault = 9,
  kCtxTrailer = 10,
  kCtxCatalog = 11,
  kCtxAcroForm = 12,
  kCtxSigFlags = 13,
  kCtxZovaBill = 14,
  kCtxSize = 15,
  kCtxXrefStream = 16,
  kCtxObjStream = 17,
};

constexpr int64_t kZppBufferSize = 65536;
// Limits on what a file may ask for.
constexpr int64_t kZppMaxDepth = 128;                  // nested arrays and dictionaries
constexpr int64_t kZppMaxObjectNumber = 0x7FFFFFFE;    // object numbers fit a 32-bit int
constexpr int64_t kZppMaxGeneration = 99999;           // what five digits hold
constexpr int64_t kZppMaxInflated = 64LL << 20;        // a decoded xref or object stream
constexpr int64_t kZppMaxInflatedTotal = 256LL << 20;  // all streams decoded for one document
constexpr int64_t kZppMaxRows = 8388607;               // cross-reference rows (PDF's object limit)

// Callback table; every callback takes the stream handle first.
using ZppSeekFn = void (*)(int64_t handle, int64_t offset);
using ZppReadFn = int64_t (*)(int64_t handle, void* buffer, int64_t length);
using ZppWriteFn = int64_t (*)(int64_t handle, const void* buffer, int64_t length);
using ZppSizeFn = int64_t (*)(int64_t handle);
using ZppTellFn = int64_t (*)(int64_t handle);

struct ZPPIOMethods {
  ZppSeekFn seek = nullptr;
  ZppReadFn read = nullptr;
  ZppWriteFn write = nullptr;
  ZppSizeFn size = nullptr;
  ZppTellFn tell = nullptr;
};

// A read/write view of a memory block; the cursor may stand at base + size
// (the end), where reads return nothing.
struct ZPPMemStream {
  unsigned char* base = nullptr;
  int64_t size = 0;
  unsigned char* cursor = nullptr;
};

struct ZPPStream {
  const ZPPIOMethods* io = nullptr;
  int64_t handle = 0;
  int64_t size = 0;
};

// Digest callbacks, installed by the e-invoice layer.
using ZppDigestStartFn = int64_t (*)(int64_t arg);
using ZppDigestUpdateFn = int64_t (*)(int64_t handle, const void* bytes, int64_t count);
using ZppDigestFinishFn = std::string (*)(int64_t handle);

struct ZPPDoc;
// Follows a reference met inside a dictionary being parsed (a referenced
// AcroForm), so the parser does not depend on the object layer above it.
using ZppFollowFn = int64_t (*)(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                                int64_t mustExist);

// One compiled pattern (0 when not compiled).
struct ZppRegex {
  pcre* code = nullptr;
  pcre_extra* extra = nullptr;
  explicit operator bool() const { return code != nullptr; }
};

struct ZPPParser {
  ZppRegex headerRegex, integerRegex, floatRegex, tailRegex, xrefRegex, xrefEntryRegex, zbTypeRegex;
  uint8_t ready = 0;
  const ZPPIOMethods* io = nullptr;
  ZPPIOMethods memIO;
  ZppDigestStartFn digestStart = nullptr;
  ZppDigestUpdateFn digestUpdate = nullptr;
  ZppDigestFinishFn digestFinish = nullptr;
  ZppFollowFn followReference = nullptr;  // set by ZPPInit
};

// Key of the cross-reference map: object number and generation ("12_0").
struct XrefKey {
  int64_t num = 0;
  int64_t gen = 0;
  std::string text() const { return std::to_string(num) + "_" + std::to_string(gen); }
};

using ZppBytes = std::vector<unsigned char>;

// Allocator of the dense rows: a large block is mapped with its pages
// present at once. Faulting in fresh pages one by one costs more than
// reading the rows that fill them.
template <class T>
struct PrefaultedAllocator {
  using value_type = T;
  PrefaultedAllocator() = default;
  template <class U>
  PrefaultedAllocator(const PrefaultedAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateRows(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { ReleaseRows(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PrefaultedAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const PrefaultedAllocator<U>&) const noexcept {
    return false;
  }
  static void* AllocateRows(size_t bytes);
  static void ReleaseRows(void* p, size_t bytes) noexcept;
};

// One row; kept small, as a file may list millions. The decoded body of an
// object stream is kept beside the rows (XrefMap::body).
struct ZPPXrefEntry {
  int64_t offset = 0;  // below 1: absent (also a free row)
  int32_t gen = 0;
  int32_t objStm = 0;  // type-2 rows: the holding object stream
  int32_t objIndex = 0;
  uint8_t owned = 0;         // 1 once its decoded body is stored
  uint16_t freeInTable = 0;  // 1 + the section whose table left it free (0: none)
};

// The decoded body of an object stream and its /First.
struct ZppObjStmBody {
  ZppBytes data;
  int64_t first = 0;
};

// The cross-reference map. A PDF section has one row per object number and a
// newer section's row replaces the older one whole (also a free row), so the
// map holds one entry per object number; the entry's generation completes its
// key ("N_G", "N_0" for objects inside an object stream). Rows of dense
// numbers sit in a vector indexed by number, outliers in a hash map.
class XrefMap {
 public:
  // The entry named by the key, or null when the row for that number has
  // another generation or there is none.
  ZPPXrefEntry* find(int64_t num, int64_t gen);
  ZPPXrefEntry* find(const XrefKey& key) { return find(key.num, key.gen); }
  // The row of an object number, whatever its generation.
  ZPPXrefEntry* row(int64_t num);
  // Inserts a row for the number unless one is there; returns it and whether
  // it is new.
  std::pair<ZPPXrefEntry*, bool> insert(int64_t num);
  // Makes room ahead for rows of the numbers start .. start + count - 1.
  // Rows already held may move: no entry pointer may be kept across it.
  void prepare(int64_t start, int64_t count);
  size_t size() const { return count_; }
  void clear();
  // The stored body of object stream num, or null.
  const ZppObjStmBody* body(int64_t num) const;
  void setBody(int64_t num, ZppBytes data, int64_t first);
  // Object numbers in ascending order with their rows.
  std::vector<std::pair<int64_t, const ZPPXrefEntry*>> sorted() const;

 private:
  std::vector<ZPPXrefEntry, PrefaultedAllocator<ZPPXrefEntry>> dense_;
  std::vector<uint8_t> used_;
  std::unordered_map<int64_t, ZPPXrefEntry> sparse_;
  std::unordered_map<int64_t, ZppObjStmBody> bodies_;
  size_t count_ = 0;
};

using ZppDict = std::map<std::string, std::string>;

// Reader working state: where the reader stands in the file and what the
// object being read has set so far.
struct ZppReaderState {
  ZPPStream input;
  ZPPStream* current = nullptr;
  std::unique_ptr<unsigned char[]> buffer;  // kZppBufferSize bytes
  std::vector<unsigned char> streamData;    // raw bytes of the last stream body read
  int64_t context = kCtxDefault;
  int64_t lastInt = 0;
  XrefKey currentKey;
  int64_t capture = 0;
  int64_t position = 0;
  uint8_t nested = 0;
  int64_t depth = 0;                   // nesting of arrays and dictionaries now open
  int64_t section = 0;                 // cross-reference section being read, 0 the newest
  uint8_t hybridStream = 0;            // reading the /XRefStm stream of a classic section
  int64_t rootSection = -1;            // section whose /Root was taken
  int64_t zbSection = -1;              // section whose /ZovaBill was taken
  std::vector<unsigned char> decoded;  // body of the stream just decoded
  uint8_t decodedReady = 0;
  int64_t decodedFirst = 0;
  int64_t inflatedTotal = 0;  // bytes inflated for this document so far
};

// What the writer needs: the running digest, the output and the tail it
// appends after the ZovaBill data.
struct ZppWriterState {
  int64_t outHandle = 0;
  int64_t digestHandle = 0;
  std::string digestText;
  uint8_t hashed = 0;
  int64_t zbdLength = 0;
  std::string tail;
  std::unique_ptr<unsigned char[]> rowBuffer;
  int64_t rowBufferLength = 0;
  std::string streamTail;
};

// The document's facts as the file states them: cross-references, trailer,
// catalog, AcroForm and the ZovaBill object.
struct ZppDocFacts {
  XrefMap xref;
  int64_t startxref = 0;
  int64_t trailerPos = 0;
  uint8_t isXrefStream = 0;
  int64_t w1 = 0, w2 = 0, w3 = 0;
  int64_t maxObject = 0;
  int64_t size = 0;
  int64_t sigFlags = -1;
  ZppDict trailer;
  int64_t catalogNum = 0, catalogGen = 0;
  ZppDict xrefStreamDict;
  ZppDict catalog;
  int64_t acroFormNum = 0, acroFormGen = 0;
  ZppDict acroForm;
  int64_t zbNum = 0, zbGen = 0;
  ZppDict zbObject;
  int64_t contentsPos = 0, contentsLength = 0;
  uint8_t contentsInFile = 0;  // /Contents was read from the file itself, not an object stream
  int64_t acroFormSeen = 0, sigFlagsSeen = 0, zbdPresent = 0, appendOnly = 0;
  uint8_t zbdRead = 0;
  std::string zbd;
};

struct ZPPDoc {
  ZPPParser* parser = nullptr;
  uint8_t ready = 0, parsed = 0;
  int64_t lastError = 0;
  ZppReaderState reader;
  ZppWriterState writer;
  ZppDocFacts facts;
};

}  // namespace zf::sdk
