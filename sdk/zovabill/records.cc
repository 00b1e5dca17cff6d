#include "zovabill/records.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace zf::sdk {

namespace {
constexpr size_t kMappedRows = size_t{1} << 20;  // bytes from which a block is mapped
}

template <class T>
void* PrefaultedAllocator<T>::AllocateRows(size_t bytes) {
  if (bytes < kMappedRows) return ::operator new(bytes);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

template <class T>
void PrefaultedAllocator<T>::ReleaseRows(void* p, size_t bytes) noexcept {
  if (bytes < kMappedRows)
    ::operator delete(p);
  else
    ::munmap(p, bytes);
}

template struct PrefaultedAllocator<ZPPXrefEntry>;

ZPPXrefEntry* XrefMap::row(int64_t num) {
  if (num >= 0 && num < static_cast<int64_t>(dense_.size()))
    return used_[static_cast<size_t>(num)] != 0 ? &dense_[static_cast<size_t>(num)] : nullptr;
  auto it = sparse_.find(num);
  return it == sparse_.end() ? nullptr : &it->second;
}

ZPPXrefEntry* XrefMap::find(int64_t num, int64_t gen) {
  ZPPXrefEntry* e = row(num);
  return e != nullptr && e->gen == gen ? e : nullptr;
}

std::pair<ZPPXrefEntry*, bool> XrefMap::insert(int64_t num) {
  if (num >= 0 && num < static_cast<int64_t>(dense_.size())) {
    const auto i = static_cast<size_t>(num);
    const bool isNew = used_[i] == 0;
    if (isNew) {
      used_[i] = 1;
      ++count_;
    }
    return {&dense_[i], isNew};
  }
  auto [it, isNew] = sparse_.try_emplace(num);
  if (isNew) ++count_;
  return {&it->second, isNew};
}

void XrefMap::prepare(int64_t start, int64_t count) {
  if (start < 0 || count <= 0) return;
  const int64_t end = start + count;
  if (end <= static_cast<int64_t>(dense_.size())) return;
  // Dense only while the numbers are: a lone row at a huge number stays in
  // the hash map.
  if (end > 4 * (static_cast<int64_t>(count_) + count) + 65536) return;
  dense_.resize(static_cast<size_t>(end));
  used_.resize(static_cast<size_t>(end), 0);
  for (auto it = sparse_.begin(); it != sparse_.end();) {
    if (it->first < end) {
      dense_[static_cast<size_t>(it->first)] = std::move(it->second);
      used_[static_cast<size_t>(it->first)] = 1;
      it = sparse_.erase(it);
    } else {
      ++it;
    }
  }
}

void XrefMap::clear() {
  dense_.clear();
  used_.clear();
  sparse_.clear();
  bodies_.clear();
  count_ = 0;
}

const ZppObjStmBody* XrefMap::body(int64_t num) const {
  auto it = bodies_.find(num);
  return it == bodies_.end() ? nullptr : &it->second;
}

void XrefMap::setBody(int64_t num, ZppBytes data, int64_t first) {
  ZppObjStmBody& b = bodies_[num];
  b.data = std::move(data);
  b.first = first;
}

std::vector<std::pair<int64_t, const ZPPXrefEntry*>> XrefMap::sorted() const {
  std::vector<std::pair<int64_t, const ZPPXrefEntry*>> out;
  out.reserve(count_);
  for (size_t i = 0; i < dense_.size(); ++i)
    if (used_[i] != 0) out.emplace_back(static_cast<int64_t>(i), &dense_[i]);
  const size_t denseRows = out.size();
  for (const auto& [num, entry] : sparse_) out.emplace_back(num, &entry);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(denseRows), out.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(denseRows), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace zf::sdk
