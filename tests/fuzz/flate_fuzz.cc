// Flate inflation of arbitrary bytes, with a small output limit so bombs
// end quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/flate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t length = 0;
  int64_t code = 0;
  unsigned char* out = zf::MiniZip_flateDecode(data, static_cast<int64_t>(size), &length, &code, 1 << 20);
  std::free(out);
  std::string text;
  zf::FlateInflate(data, size, &text, 4096);
  return 0;
}
