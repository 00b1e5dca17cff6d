// Where streamed bytes go: the stages of composing (zip, cipher, file) are
// chained through this so that no stage needs a whole part at once.
#pragma once
#include <cstddef>

namespace zf::sdk {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken; the chain is then unusable.
  virtual bool Write(const void* data, size_t length) = 0;
};

}  // namespace zf::sdk
