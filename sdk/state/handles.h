// Registry of live session and op records and the handles callers hold for
// them. It makes and frees the records. A handle is a value of its own, not
// the record's address, and no value is given out twice in a process: a
// freed handle stays refused even once another record takes its memory, and
// every export turns a handle into its record here before touching it, so a
// freed, foreign or stale handle is refused instead of read. A record may be
// held by another (an op by its session): an export that looks the held one
// up keeps its holder in memory too, and a holder being freed refuses both.
#pragma once
#include <functional>

namespace zf::sdk {

enum class HandleKind { Session, Op };

using RecordDeleter = void (*)(void*);

// Registers a new record as live, with a new handle of that kind, held by
// holder when one is given (a record of the registry that outlives it); the
// registry owns it from then on. False (the record still the caller's) when
// out of memory or the holder is not live.
bool AdoptRecord(void* record, HandleKind kind, RecordDeleter destroy, const void* holder = nullptr) noexcept;

// A new record of type T, registered and owned by the registry until
// ReleaseRecord; null when out of memory or the holder is not live.
template <class T>
T* CreateRecord(HandleKind kind, const void* holder = nullptr) noexcept {
  T* record = nullptr;
  try {
    record = new T();
  } catch (...) {
    return nullptr;
  }
  if (!AdoptRecord(record, kind, [](void* p) { delete static_cast<T*>(p); }, holder)) {
    delete record;
    return nullptr;
  }
  return record;
}

// The record and its handle are refused from now on, and the record is
// freed once no export works on it any more: now, or once the outermost
// export of each thread that looked its handle up (or, inside a callback, of
// this thread) returns. False, with nothing done, for a record that is not
// live (also when another thread released it first) or that another thread
// is freeing (BeginRelease).
bool ReleaseRecord(const void* record);

// For a record whose freeing has work to do before ReleaseRecord: claims it
// for the calling thread, so that exactly one of two threads freeing it at
// once goes on. From now on its handle and those of the records it holds are
// refused to every other thread (this thread's callbacks still reach them),
// and the call returns once no export of another thread uses any of them.
// False, with nothing done, for a record that is not live or that a call
// (of any thread) is already freeing, and inside a callback (an export
// nested in another of this thread) while exports of other threads use it:
// that wait could close a circle of threads waiting for each other.
bool BeginRelease(const void* record);

// Inside the library, records are known by their address; these say whether
// one is still live (also while a thread frees it, until it is released).
bool IsLiveRecord(const void* record, HandleKind kind);
// Returns for a live record of that kind; else throws SdkError 64 (null) or
// 77 (freed or another kind) after the same CRIT line as RequireLiveHandle.
void RequireLiveRecord(const void* record, HandleKind kind);
// Throws SdkError 64 (null) or 77 after the CRIT line of a refused handle.
[[noreturn]] void RefuseHandle(HandleKind kind, bool null);

// The handle a caller gets for a live record (null for one that is not live).
void* HandleOf(const void* record);
// The live record of that kind behind a caller's handle, or null (also
// while another thread frees it or its holder). Inside an export the record
// and its holder stay in memory until the thread's outermost export returns,
// even when another thread releases them meanwhile.
void* LiveRecord(const void* handle, HandleKind kind);
// Checks a caller's handle once: the live record of that kind (kept as
// LiveRecord keeps it); else throws SdkError 64 (null) or 77 (freed, foreign
// or another kind) after a CRIT line.
void* RequireLiveHandle(const void* handle, HandleKind kind);
// True for a handle that was given out and whose record was freed since, or
// that another thread is freeing.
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
