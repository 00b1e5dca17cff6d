// Where a document's bytes come from: memory streams, buffered files and the
// byte primitives that read through the document's current stream.
#pragma once
#include <cstdint>
#include <string>

#include "common/hex_codec.h"
#include "zovabill/records.h"

namespace zf::sdk {

// Memory streams.
void zpp_initMemIO(ZPPIOMethods* table);
void memIO_seek(int64_t stream, int64_t offset);
int64_t memIO_read(int64_t stream, void* buffer, int64_t length);
int64_t memIO_write(int64_t stream, const void* buffer, int64_t length);
int64_t memIO_size(int64_t stream);
int64_t memIO_tell(int64_t stream);
ZPPMemStream* zpp_newMemStream(unsigned char* base, int64_t size);
ZPPMemStream* zpp_freeMemStream(ZPPMemStream* stream);

// Files: a descriptor with a read window, so the reader's byte-at-a-time
// reads cost no system call each. The handle of SdkFileIOTable is a SdkFile.
struct SdkFile;
// Opens a file for reading; null when it cannot be opened.
SdkFile* zpp_openFile(const std::string& path);
// Takes over a descriptor the caller opened (for reading or writing).
SdkFile* zpp_adoptFile(int fd);
// Closes the descriptor; false when closing reported an error.
bool zpp_closeFile(SdkFile* file);
inline int64_t zpp_fileHandle(SdkFile* file) { return reinterpret_cast<intptr_t>(file); }

// An output PDF: written under a temporary name beside its path and put in
// place only when complete, so a failure leaves no output; a path that names
// the input file is refused before anything is created.
class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput() { discard(); }
  // 0; 77 when path is the input file (also through a link); 69 when the
  // file cannot be created.
  int64_t create(const std::string& path, const SdkFile* input);
  int64_t handle() const { return zpp_fileHandle(file_); }
  // Closes the file and renames it to the path: 0, or 69 (nothing is left).
  int64_t commit();
  // Removes the unfinished file.
  void discard();

 private:
  SdkFile* file_ = nullptr;
  std::string path_, temp_;
};

void fileIO_seek(int64_t file, int64_t offset);
int64_t fileIO_read(int64_t file, void* buffer, int64_t length);
int64_t fileIO_write(int64_t file, const void* buffer, int64_t length);
int64_t fileIO_size(int64_t file);
int64_t fileIO_tell(int64_t file);
extern const ZPPIOMethods SdkFileIOTable;
// Nothing to set up: SdkFileIOTable is constant-initialised. Kept as the
// first step of the calling order.
void initFileIOMethods();

// Byte primitives on the document's current stream.
inline int zpp_readByte(ZPPDoc* doc) {
  const ZPPStream* s = doc->reader.current;
  unsigned char b;
  return s->io->read(s->handle, &b, 1) == 1 ? b : -1;
}
inline int64_t zpp_tell(ZPPDoc* doc) { return doc->reader.current->io->tell(doc->reader.current->handle); }
inline void zpp_seek(ZPPDoc* doc, int64_t offset) {
  doc->reader.current->io->seek(doc->reader.current->handle, offset < 0 ? 0 : offset);
}
inline void zpp_unreadByte(ZPPDoc* doc) {
  const int64_t pos = zpp_tell(doc);
  if (pos > 0) zpp_seek(doc, pos - 1);
}
inline int zpp_peekByte(ZPPDoc* doc) {
  const int b = zpp_readByte(doc);
  if (b >= 0) zpp_unreadByte(doc);
  return b;
}
inline bool zpp_isEOF(ZPPDoc* doc) { return zpp_tell(doc) >= doc->reader.current->size; }
// Reads up to length bytes at the position; returns the count.
inline int64_t zpp_readBytes(ZPPDoc* doc, void* buffer, int64_t length) {
  return doc->reader.current->io->read(doc->reader.current->handle, buffer, length);
}

// Character tests.
inline bool zpp_isEOL(int c) { return c == '\n' || c == '\r'; }
inline bool zpp_isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool zpp_isHexDigit(int c) { return zf::hex::DigitValue(static_cast<char32_t>(c)) >= 0; }
inline bool zpp_isDelimiter(int c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '<':
    case '>':
    case '(':
    case ')':
    case '/':
    case '[':
    case ']': return true;
    default: return false;
  }
}
// White space as the reader skips it: NUL, TAB, LF, FF, CR, space.
inline bool zpp_isWhite(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace zf::sdk
