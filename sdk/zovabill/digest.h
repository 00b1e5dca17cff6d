// The document digest and the data block (ZBD) of an e-invoice PDF: reading
// the block, hashing the file around it, the status codes of a data block and
// the default digest operations of a parser.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

// Data-block status codes.
enum ZbdStatus : uint8_t {
  ZBD_NONE = 20,
  ZBD_CORRUPT = 21,
  ZBD_INVALID = 22,
  ZBD_VALID = 23,
};

// 20, 21 or 23; reads the data block and computes the digest of the file.
uint8_t ZPPParseZBD(ZPPDoc* doc);
// The document digest once ZPPParseZBD or ZPPHash computed it, else the empty
// text with lastError 99.
std::string ZPPGetHash(ZPPDoc* doc);
// The data block once read, else the empty text with lastError 99.
std::string ZPPGetZBD(ZPPDoc* doc);
const char* zpp_statusText(int64_t code);
// The length the data block will have; the writer holds room for exactly it.
void ZPPSetDigestLength(ZPPDoc* doc, int64_t length);
// Adds the text's bytes to the document digest; writes nothing.
void zpp_hashString(ZPPDoc* doc, const std::string& text);

// Defaults of a parser with empty digest slots: SHA-1, hex text.
int64_t zpp_defaultDigestStart(int64_t ignored);
int64_t zpp_defaultDigestUpdate(int64_t handle, const void* bytes, int64_t count);
std::string zpp_defaultDigestFinish(int64_t handle);

}  // namespace zf::sdk
