// The incremental update that makes a PDF an e-invoice PDF: the input copied
// unchanged, then the rewritten Catalog and AcroForm (marked append-only for
// signatures), the data-block object and a new cross-reference section.
// Everything but the data-block text goes through the document digest.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

// Copies the input and writes the update up to "/Contents ("; keeps the rest
// for ZPPWriteZBD and finishes the digest. 0; 78 when the document already
// has a data block; 99 when it was not parsed, no data-block length was set,
// it was hashed before, or reading, writing or digesting failed.
uint8_t ZPPHash(ZPPDoc* doc);
// Writes the data block and the rest of the update. 0; 77 when the text's
// length is not the announced one (nothing written); 99 when not hashed or a
// write failed.
uint8_t ZPPWriteZBD(ZPPDoc* doc, const std::string& zbd);

// The low count bytes of value at destination, most significant first.
void zpp_putBigEndian(uint64_t value, unsigned char* destination, int64_t count);

}  // namespace zf::sdk
