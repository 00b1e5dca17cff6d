#include "common/secret.h"

#include <string.h>

namespace zf {

void WipeText(std::string& text) {
  // explicit_bzero is not dropped as a dead store before the memory goes.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace zf
