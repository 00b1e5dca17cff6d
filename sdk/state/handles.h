// Registry of live session and op handles. It makes and frees the records;
// callers hold the record's address, and every export looks it up here before
// touching the record, so a freed, foreign or stale pointer is refused
// instead of read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

namespace zf::sdk {

enum class HandleKind { Session, Op };

using RecordDeleter = void (*)(void*);

// Registers a new record as a live handle of that kind; the registry owns it
// from then on. False (the record still the caller's) when out of memory.
bool AdoptHandle(void* record, HandleKind kind, RecordDeleter destroy) noexcept;

// A new record of type T, registered and owned by the registry until
// ReleaseHandle; null when out of memory.
template <class T>
T* CreateHandle(HandleKind kind) noexcept {
  T* record = nullptr;
  try {
    record = new T();
  } catch (...) {
    return nullptr;
  }
  if (!AdoptHandle(record, kind, [](void* p) { delete static_cast<T*>(p); })) {
    delete record;
    return nullptr;
  }
  return record;
}

// The handle is refused from now on (its address stays known as freed) and
// its record is freed: now, or, inside a callback of an export that may still
// hold it, once the outermost export of the thread returns. A handle that is
// not live is left alone.
void ReleaseHandle(const void* handle);

bool IsLiveHandle(const void* handle, HandleKind kind);
// True for the address of a record that was freed (and not reused since).
bool IsFreedHandle(const void* handle);

// Checks a handle once: returns for a live one of that kind; else throws
// SdkError 64 (null) or 77 (freed, foreign or another kind) after a CRIT line.
void RequireLiveHandle(const void* handle, HandleKind kind);

// Slots for the records behind handles. A slot is never given back to the C
// library, so a freed handle never turns into some other allocation (such
// as a caller's text) and is only reused by a record of the same kind.
void* AcquireHandleSlot(std::size_t size) noexcept;
void ReleaseHandleSlot(void* slot, std::size_t size) noexcept;

template <class T>
struct HandleStorage {
  static void* operator new(std::size_t) {
    void* p = AcquireHandleSlot(sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return AcquireHandleSlot(sizeof(T)); }
  static void operator delete(void* p) noexcept { ReleaseHandleSlot(p, sizeof(T)); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseHandleSlot(p, sizeof(T)); }
};

// Export nesting on the calling thread: a progress callback may call back
// into the library while an outer export still works on a record.
class ExportScope {
 public:
  ExportScope() noexcept;
  ~ExportScope();
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
};

// Runs release now, or, inside a callback of an export that may still hold
// the record, once the outermost export of the thread returns.
void ReleaseWhenIdle(std::function<void()> release);

}  // namespace zf::sdk
