#include "state/handles.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZF_POISON(p, n) ((void)(p), (void)(n))
#define ZF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "common/errors.h"
#include "common/log.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

using OwnedRecord = std::unique_ptr<void, RecordDeleter>;

struct Entry {
  HandleKind kind;
  bool live;
  OwnedRecord record;  // null once released
};

std::mutex g_mutex;
// Both outlive static destructors.
std::unordered_map<const void*, Entry>& Registry() {
  static auto* r = new std::unordered_map<const void*, Entry>();
  return *r;
}
std::map<std::size_t, std::vector<void*>>& FreeSlots() {
  static auto* s = new std::map<std::size_t, std::vector<void*>>();
  return *s;
}

thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>>* t_pending = nullptr;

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

bool AdoptHandle(void* record, HandleKind kind, RecordDeleter destroy) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    // A reused slot replaces the entry of the record freed there. The record
    // is taken only once the entry is in: a failed insert leaves it the
    // caller's.
    auto it = Registry().insert_or_assign(record, Entry{kind, true, OwnedRecord(nullptr, destroy)}).first;
    it->second.record.reset(record);
  } catch (...) {
    return false;
  }
  return true;
}

void ReleaseHandle(const void* handle) {
  OwnedRecord record(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find(handle);
    if (it == Registry().end() || !it->second.live) return;
    it->second.live = false;
    record = std::move(it->second.record);
  }
  // Freed outside the lock: a record's destructor releases its own handles.
  std::shared_ptr<void> owned(std::move(record));
  ReleaseWhenIdle([owned]() mutable { owned.reset(); });
}

bool IsLiveHandle(const void* handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Registry().find(handle);
  return it != Registry().end() && it->second.live && it->second.kind == kind;
}

bool IsFreedHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Registry().find(handle);
  return it != Registry().end() && !it->second.live;
}

void RequireLiveHandle(const void* handle, HandleKind kind) {
  const bool session = kind == HandleKind::Session;
  const char* proc = session ? "isValidSession" : "isValidOpObj";
  const char* text = nullptr;
  int64_t code = kOk;
  if (handle == nullptr) {
    code = kErrMissingParameter;
    text = session ? "*sess not set" : "*obj not set";
  } else if (!IsLiveHandle(handle, kind)) {
    code = kErrInvalidParameter;
    text = session ? "*sess not a session object" : "*obj not an op object";
  } else {
    return;
  }
  ZF_LOGP(kCrit, proc, text);
  throw SdkError(code, text);
}

void* AcquireHandleSlot(std::size_t size) noexcept {
  void* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = FreeSlots().find(size);
    if (it != FreeSlots().end() && !it->second.empty()) {
      slot = it->second.back();
      it->second.pop_back();
    }
  }
  if (slot == nullptr) return ::operator new(size, std::nothrow);
  ZF_UNPOISON(slot, size);
  return slot;
}

void ReleaseHandleSlot(void* slot, std::size_t size) noexcept {
  if (slot == nullptr) return;
  ZF_POISON(slot, size);
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    FreeSlots()[size].push_back(slot);
  } catch (...) {
    // Without room in the list the slot stays unused: still never reused
    // for anything else.
  }
}

ExportScope::ExportScope() noexcept { ++t_depth; }

ExportScope::~ExportScope() {
  if (--t_depth == 0) {
    // Releases may run exports' inner code again; they count as one more level.
    ++t_depth;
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
