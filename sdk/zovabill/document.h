// Setting up the parser and opening a document: the records' lifecycle.
#pragma once
#include <cstdint>

#include "zovabill/records.h"

namespace zf::sdk {

// The caller puts its I/O table (and, if it wants, its digest callbacks) into
// the parser first. 0, 77 or 99.
uint8_t ZPPInit(ZPPParser* parser);
// Sets the document up over the input handle and parses it.
uint8_t ZPPInitDoc(ZPPDoc* doc, ZPPParser* parser, int64_t input);
int64_t zpp_open(ZPPDoc* doc);
void ZPPFree(ZPPParser* parser);
void ZPPFreeDoc(ZPPDoc* doc);

}  // namespace zf::sdk
