#include "services/param_map.h"

namespace zc {

const std::string& ParamMap::operator[](const std::string& key) const {
  static const std::string kEmpty;
  const auto it = values_.find(key);
  return it == values_.end() ? kEmpty : it->second;
}

}  // namespace zc
