// The one check of a caller's handle, made at the boundary before the record
// is touched: the live record of that kind, or SdkError 64 (null) or 77
// (freed, foreign or another kind) for the trap to report.
#pragma once
#include "session/op_obj.h"
#include "session/session.h"
#include "state/handles.h"
#include "zovafy2.h"

namespace zf::sdk {

inline SessionObj& LookupSession(ZfSession handle) {
  RequireLiveHandle(handle, HandleKind::Session);
  return *reinterpret_cast<SessionObj*>(handle);
}

inline OpObj& LookupOp(ZfOp handle) {
  RequireLiveHandle(handle, HandleKind::Op);
  return *reinterpret_cast<OpObj*>(handle);
}

// The live record of that kind, or null with no code and no log line: for
// exports that leave anything else alone or read it as other input.
inline SessionObj* FindSession(const void* handle) {
  return IsLiveHandle(handle, HandleKind::Session) ? static_cast<SessionObj*>(const_cast<void*>(handle)) : nullptr;
}

inline OpObj* FindOp(const void* handle) {
  return IsLiveHandle(handle, HandleKind::Op) ? static_cast<OpObj*>(const_cast<void*>(handle)) : nullptr;
}

}  // namespace zf::sdk
