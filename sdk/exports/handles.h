// Registry of live session and op handles. Callers hold the record's address;
// every export looks it up here before touching the record, so a freed,
// foreign or stale pointer is refused instead of read.
#pragma once
#include <cstdint>

namespace zf::sdk {

enum class HandleKind { Session, Op };

void RegisterHandle(const void* handle, HandleKind kind);
void UnregisterHandle(const void* handle);
bool IsLiveHandle(const void* handle, HandleKind kind);

// 1 for a live session; else 0 with the thread's last error (64 null, 77 not
// a session), its text and a CRIT line.
int64_t isValidSession(const void* handle);
// The same for op objects.
int64_t isValidOpObj(const void* handle);

}  // namespace zf::sdk
