// Unpacking the one member of a zipped message part, read as a stream (the
// part is never stored whole): a plainly deflated file is inflated here with
// ISA-L, while another thread checks its CRC and writes it; every other member
// goes through libarchive. Only the data of a regular file is taken, never
// its name, type or permissions, and no more bytes than the caller allows.
#pragma once
#include <cstdint>

#include "messages/part_stream.h"

namespace zf::sdk {

// Writes the data of the first member of the zip archive read from in to
// out: a regular file that holds between 1 and maxBytes bytes, its CRC
// matching, written whole. Else throws SdkError 70 with the reason (out may
// then hold a part, which the caller discards).
void UnzipFirstEntry(PartStream& in, PartSink& out, int64_t maxBytes);

}  // namespace zf::sdk
