// The extract mode (-E, "/EXTRACT"): a message file's parts into files.
#pragma once
#include <cstdint>

namespace zc {

int64_t zovafyCommandlineExtract();

}  // namespace zc
