// The output of a document: bytes written to its output handle, and input
// copied through the document digest on the way.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

// Feeds count bytes from the current position through the digest and, unless
// noOutput is set, to the output. 0, or 99 on a short read or write.
int64_t zpp_writeInToOut(ZPPDoc* doc, int64_t count, int64_t noOutput);
// Writes the text when flag is non-zero; never digests. 0 or 99.
int64_t zpp_writeString(ZPPDoc* doc, const std::string& text, int64_t flag);
// Writes the bytes to the output; never digests. 0, or 99 on a short write.
int64_t zpp_writeBytes(ZPPDoc* doc, const void* bytes, int64_t count);

}  // namespace zf::sdk
