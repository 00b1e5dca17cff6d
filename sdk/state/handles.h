// Registry of live session and op records and the handles callers hold for
// them. It makes and frees the records. A handle is a value of its own, not
// the record's address, and no value is given out twice in a process: a
// freed handle stays refused even once another record takes its memory, and
// every export turns a handle into its record here before touching it, so a
// freed, foreign or stale handle is refused instead of read.
#pragma once
#include <functional>

namespace zf::sdk {

enum class HandleKind { Session, Op };

using RecordDeleter = void (*)(void*);

// Registers a new record as live, with a new handle of that kind; the
// registry owns it from then on. False (the record still the caller's) when
// out of memory.
bool AdoptRecord(void* record, HandleKind kind, RecordDeleter destroy) noexcept;

// A new record of type T, registered and owned by the registry until
// ReleaseRecord; null when out of memory.
template <class T>
T* CreateRecord(HandleKind kind) noexcept {
  T* record = nullptr;
  try {
    record = new T();
  } catch (...) {
    return nullptr;
  }
  if (!AdoptRecord(record, kind, [](void* p) { delete static_cast<T*>(p); })) {
    delete record;
    return nullptr;
  }
  return record;
}

// The record and its handle are refused from now on, and the record is
// freed once no export works on it any more: now, or once the outermost
// export of each thread that looked its handle up (or, inside a callback, of
// this thread) returns. False, with nothing done, for a record that is not
// live (also when another thread released it first).
bool ReleaseRecord(const void* record);

// Inside the library, records are known by their address; these say whether
// one is still live.
bool IsLiveRecord(const void* record, HandleKind kind);
// Returns for a live record of that kind; else throws SdkError 64 (null) or
// 77 (freed or another kind) after the same CRIT line as RequireLiveHandle.
void RequireLiveRecord(const void* record, HandleKind kind);

// The handle a caller gets for a live record (null for one that is not live).
void* HandleOf(const void* record);
// The live record of that kind behind a caller's handle, or null. Inside an
// export the record stays in memory until the thread's outermost export
// returns, even when another thread releases it meanwhile.
void* LiveRecord(const void* handle, HandleKind kind);
// Checks a caller's handle once: the live record of that kind (kept as
// LiveRecord keeps it); else throws SdkError 64 (null) or 77 (freed, foreign
// or another kind) after a CRIT line.
void* RequireLiveHandle(const void* handle, HandleKind kind);
// True for a handle that was given out and whose record was freed since.
bool IsFreedHandle(const void* handle);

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
