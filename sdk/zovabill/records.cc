#include "zovabill/records.h"

#include <algorithm>

namespace zf::sdk {

ZPPXrefEntry* XrefMap::find(int64_t num, int64_t gen) {
  auto it = rows_.find(num);
  if (it == rows_.end() || it->second.gen != gen) return nullptr;
  return &it->second;
}

ZPPXrefEntry* XrefMap::row(int64_t num) {
  auto it = rows_.find(num);
  return it == rows_.end() ? nullptr : &it->second;
}

std::pair<ZPPXrefEntry*, bool> XrefMap::insert(int64_t num) {
  auto [it, isNew] = rows_.try_emplace(num);
  return {&it->second, isNew};
}

std::vector<std::pair<int64_t, const ZPPXrefEntry*>> XrefMap::sorted() const {
  std::vector<std::pair<int64_t, const ZPPXrefEntry*>> out;
  out.reserve(rows_.size());
  for (const auto& [num, entry] : rows_) out.emplace_back(num, &entry);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace zf::sdk
