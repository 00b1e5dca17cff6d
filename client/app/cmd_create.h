// The create mode (-M, "/CREATE"): a secure e-mail message file from the
// command line.
#pragma once
#include <cstdint>

namespace zc {

int64_t zovafyCommandlineCreate();

}  // namespace zc
