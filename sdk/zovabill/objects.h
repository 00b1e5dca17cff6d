// Indirect objects: resolving a reference to the dictionary it names, in the
// file or inside an object stream.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

// With mustExist 0 an object that cannot be found is not a failure.
int64_t zpp_parseReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation, int64_t mustExist);
int64_t zpp_parseUncompressedReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                                       int64_t mustExist);

}  // namespace zf::sdk
