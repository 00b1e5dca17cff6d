#include "state/handles.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#else
#define ZF_POISON(p, n) ((void)(p), (void)(n))
#endif

#include "common/errors.h"
#include "common/log.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

using OwnedRecord = std::unique_ptr<void, RecordDeleter>;

// Handle values: addresses inside blocks that are kept for the life of the
// process and never read or written, handed out one after another. So a
// value is never given out twice, never names anything else (such as a
// caller's text where either may stand), and tells by itself whether it was
// ever given out.
class HandleValues {
 public:
  // A value not given out before; throws std::bad_alloc.
  const void* Next() {
    if (current_ == nullptr || used_ == kPerBlock) {
      char* block = static_cast<char*>(::operator new(kBlockBytes));
      try {
        blocks_.emplace(reinterpret_cast<uintptr_t>(block), block);
      } catch (...) {
        ::operator delete(block);
        throw;
      }
      ZF_POISON(block, kBlockBytes);
      current_ = block;
      used_ = 0;
    }
    return current_ + kStep * used_++;
  }

  bool Given(const void* value) const {
    const auto v = reinterpret_cast<uintptr_t>(value);
    auto it = blocks_.upper_bound(v);
    if (it == blocks_.begin()) return false;
    --it;
    const uintptr_t offset = v - it->first;
    if (offset >= kBlockBytes || offset % kStep != 0) return false;
    return it->second != current_ || offset / kStep < used_;
  }

 private:
  static constexpr size_t kStep = alignof(std::max_align_t);
  static constexpr size_t kPerBlock = 4096;
  static constexpr size_t kBlockBytes = kStep * kPerBlock;
  std::map<uintptr_t, char*> blocks_;  // by start address
  char* current_ = nullptr;
  size_t used_ = 0;
};

struct RecordEntry {
  HandleKind kind;
  const void* handle;
  OwnedRecord record;
  const void* holder = nullptr;  // the record that holds it, if any
  bool live = true;
  // Outermost exports, on any thread, that looked its handle (or that of a
  // record it holds) up and have not returned yet: a released record is
  // freed once the last one returns.
  int users = 0;
  // The thread that frees it (BeginRelease) until it is released.
  std::thread::id closer;
};

struct LiveHandleEntry {
  HandleKind kind;
  void* record;
};

// Records are kept while live or in use, handles while live: a freed handle
// is known by its value.
struct Registry {
  std::unordered_map<const void*, RecordEntry> records;      // by record address
  std::unordered_map<const void*, LiveHandleEntry> handles;  // by handle value
  HandleValues values;
};

std::mutex g_mutex;
// Told when an export of a record that a thread frees returns.
std::condition_variable g_idle;
// Outlives static destructors.
Registry& R() {
  static auto* r = new Registry();
  return *r;
}

thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>>* t_pending = nullptr;
// Records whose handles the thread's outermost export looked up.
thread_local std::vector<const void*>* t_used = nullptr;

// Frees a released record outside the lock (its destructor releases its own
// records), or, inside a callback of an export, once the outermost returns.
void Destroy(OwnedRecord record) {
  std::shared_ptr<void> shared(std::move(record));
  ReleaseWhenIdle([shared]() mutable { shared.reset(); });
}

// Called with the lock held: another thread frees the record.
bool ClosedToThisThread(const RecordEntry& entry) {
  return entry.closer != std::thread::id() && entry.closer != std::this_thread::get_id();
}

// Called with the lock held: the holder of a live record, or null (set when
// this thread is refused the record: another thread frees it or its holder).
RecordEntry* HolderOf(const RecordEntry& entry, bool* refused) {
  *refused = ClosedToThisThread(entry);
  if (entry.holder == nullptr) return nullptr;
  auto it = R().records.find(entry.holder);
  if (it == R().records.end() || !it->second.live || ClosedToThisThread(it->second)) {
    *refused = true;
    return nullptr;
  }
  return &it->second;
}

// Called with the lock held: the record of a live handle stays in memory
// until the outermost export of the thread returns.
void NoteUse(RecordEntry& entry, const void* record) {
  if (t_depth == 0) return;
  if (t_used == nullptr) t_used = new std::vector<const void*>();
  t_used->push_back(record);
  ++entry.users;
}

// At the end of the thread's outermost export: a record released meanwhile
// that no other export uses is freed (outside the lock) now.
void EndUses() noexcept {
  const std::unique_ptr<std::vector<const void*>> used(t_used);
  t_used = nullptr;
  if (!used) return;
  for (const void* record : *used) {
    OwnedRecord owned(nullptr, nullptr);  // made before the lock: freed after it
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = R().records.find(record);
    if (it == R().records.end()) continue;
    --it->second.users;
    if (it->second.closer != std::thread::id()) g_idle.notify_all();
    if (it->second.users > 0 || it->second.live) continue;
    owned = std::move(it->second.record);
    R().records.erase(it);
  }
}

void RunPending() {
  while (t_pending != nullptr && !t_pending->empty()) {
    std::function<void()> release = std::move(t_pending->back());
    t_pending->pop_back();
    try {
      release();
    } catch (...) {
    }
  }
  delete t_pending;
  t_pending = nullptr;
}

}  // namespace

void RefuseHandle(HandleKind kind, bool null) {
  const bool session = kind == HandleKind::Session;
  const char* proc = session ? "isValidSession" : "isValidOpObj";
  const char* text = null ? (session ? "*sess not set" : "*obj not set")
                          : (session ? "*sess not a session object" : "*obj not an op object");
  ZF_LOGP(kCrit, proc, text);
  throw SdkError(null ? kErrMissingParameter : kErrInvalidParameter, text);
}

bool AdoptRecord(void* record, HandleKind kind, RecordDeleter destroy, const void* holder) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry& r = R();
  if (holder != nullptr) {
    auto it = r.records.find(holder);
    if (it == r.records.end() || !it->second.live) return false;
  }
  try {
    const void* handle = r.values.Next();
    r.handles.emplace(handle, LiveHandleEntry{kind, record});
    try {
      // The record is taken only once both entries are in: a failed insert
      // leaves it the caller's.
      auto it = r.records
                    .emplace(record, RecordEntry{kind, handle, OwnedRecord(nullptr, destroy), holder, true, 0,
                                                 std::thread::id()})
                    .first;
      it->second.record.reset(record);
    } catch (...) {
      r.handles.erase(handle);
      throw;
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool ReleaseRecord(const void* record) {
  OwnedRecord owned(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Registry& r = R();
    auto it = r.records.find(record);
    if (it == r.records.end() || !it->second.live || ClosedToThisThread(it->second)) return false;
    it->second.live = false;
    r.handles.erase(it->second.handle);
    // Exports of other threads still at work on it free it when they return.
    if (it->second.users > 0) return true;
    owned = std::move(it->second.record);
    r.records.erase(it);
  }
  Destroy(std::move(owned));
  return true;
}

bool BeginRelease(const void* record) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto it = R().records.find(record);
  if (it == R().records.end() || !it->second.live || it->second.closer != std::thread::id()) return false;
  RecordEntry& entry = it->second;
  // The outer exports of this thread (the free may come from a callback)
  // return only after it.
  const int own = t_used == nullptr ? 0 : static_cast<int>(std::count(t_used->begin(), t_used->end(), record));
  // Inside a callback, the outer export of this thread holds records that a
  // free on another thread may wait for: waiting for that thread's calls
  // could close a circle, so the free is refused instead.
  if (t_depth > 1 && entry.users > own) return false;
  // Live, and only this thread may release it now: the entry stays.
  entry.closer = std::this_thread::get_id();
  g_idle.wait(lock, [&] { return entry.users <= own; });
  return true;
}

bool IsLiveRecord(const void* record, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = R().records.find(record);
  return it != R().records.end() && it->second.live && it->second.kind == kind;
}

void RequireLiveRecord(const void* record, HandleKind kind) {
  if (record == nullptr || !IsLiveRecord(record, kind)) RefuseHandle(kind, record == nullptr);
}

void* HandleOf(const void* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = R().records.find(record);
  return it == R().records.end() || !it->second.live ? nullptr : const_cast<void*>(it->second.handle);
}

void* LiveRecord(const void* handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = R().handles.find(handle);
  if (it == R().handles.end() || it->second.kind != kind) return nullptr;
  RecordEntry& entry = R().records.at(it->second.record);
  bool refused = false;
  RecordEntry* holder = HolderOf(entry, &refused);
  if (refused) return nullptr;
  NoteUse(entry, it->second.record);
  // Whoever reads a held record may read its holder.
  if (holder != nullptr) NoteUse(*holder, entry.holder);
  return it->second.record;
}

void* RequireLiveHandle(const void* handle, HandleKind kind) {
  void* record = handle == nullptr ? nullptr : LiveRecord(handle, kind);
  if (record == nullptr) RefuseHandle(kind, handle == nullptr);
  return record;
}

bool IsFreedHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!R().values.Given(handle)) return false;
  auto it = R().handles.find(handle);
  if (it == R().handles.end()) return true;
  bool refused = false;
  HolderOf(R().records.at(it->second.record), &refused);
  return refused;
}

ExportScope::ExportScope() noexcept { ++t_depth; }

ExportScope::~ExportScope() {
  if (--t_depth == 0) {
    // Releases may run exports' inner code again; they count as one more level.
    ++t_depth;
    EndUses();
    RunPending();
    --t_depth;
  }
}

void ReleaseWhenIdle(std::function<void()> release) {
  if (t_depth <= 1) {
    release();
    return;
  }
  if (t_pending == nullptr) t_pending = new std::vector<std::function<void()>>();
  t_pending->push_back(std::move(release));
}

}  // namespace zf::sdk
