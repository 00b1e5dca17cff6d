#include "services/param_map.h"

#include <algorithm>

namespace zc {

const std::string& ParamMap::operator[](const std::string& key) const {
  static const std::string kEmpty;
  const auto it = values_.find(key);
  return it == values_.end() ? kEmpty : it->second;
}

bool ParamMap::IsUnfinished(const std::string& key) const {
  return std::find(unfinished_.begin(), unfinished_.end(), key) != unfinished_.end();
}

}  // namespace zc
