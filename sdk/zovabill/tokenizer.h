// Text readers on a document: white space and comments, tokens, lines,
// integers; and the numeric conversions the reader uses.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

void zpp_skipWhitespace(ZPPDoc* doc);
// Bytes up to the next delimiter; sets lastError. A token longer than the
// read buffer is refused (empty, 99).
std::string zpp_readToken(ZPPDoc* doc);
// One line with its terminating LF or CR; sets lastError.
std::string zpp_readLine(ZPPDoc* doc);
// The same into a caller's string (which keeps its capacity between lines).
void zpp_readLineInto(ZPPDoc* doc, std::string& line);
// Up to length bytes (at most the read buffer), ending early at a NUL.
std::string zpp_readString(ZPPDoc* doc, int64_t length, int64_t seekFlag, int64_t offset);
// An unsigned decimal integer; sets lastError.
int64_t zpp_readNextInt(ZPPDoc* doc);

// Exactly the bytes [from, to) of the current stream, NUL bytes included; the
// position ends at to. False on a short read.
bool zpp_readRaw(ZPPDoc* doc, int64_t from, int64_t to, std::string& out);

// The leading digits of text in the base (2 to 16); saturates at INT64_MAX.
int64_t zpp_strToIntBase(const std::string& text, int64_t base);
std::string zpp_bytesToHex(const unsigned char* bytes, int64_t count, const std::string& separator);
// A name as written (without the "/") with its "#xx" escapes decoded.
std::string zpp_decodeName(const std::string& spelled);
// Big-endian value of 0 to 8 bytes.
uint64_t zpp_getBigEndian(const unsigned char* bytes, int64_t count);

// A whole text as a non-negative decimal integer (PDF white space around it
// allowed); false when it is anything else or does not fit.
bool zpp_parseUnsigned(const std::string& text, int64_t& value);

}  // namespace zf::sdk
