// Cross-reference sections and the trailer: finding the last section from the
// end of the file, walking the /Prev chain and loading every object's place
// into the document's map.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

int64_t zpp_Parsetail(ZPPDoc* doc);
int64_t zpp_Parsetrailer(ZPPDoc* doc);
// The subsections after an "xref" keyword already read; stops in front of
// "trailer".
int64_t zpp_ParseXrefTable(ZPPDoc* doc);
// The cross-reference stream object at the current position.
int64_t zpp_ParseXrefDict(ZPPDoc* doc);
// Stores the rows of a decoded cross-reference stream of length bytes.
int64_t zpp_ParseXrefStream(ZPPDoc* doc, const unsigned char* data, int64_t length, const std::string& index);

}  // namespace zf::sdk
