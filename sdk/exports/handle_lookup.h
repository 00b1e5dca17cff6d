// The one check of a caller's handle, made at the boundary before the record
// is touched: the live record of that kind, or SdkError 64 (null) or 77
// (freed, foreign or another kind) for the trap to report; and the handle a
// caller gets for a record.
#pragma once
#include "session/op_obj.h"
#include "session/session.h"
#include "state/handles.h"
#include "zovafy2.h"

namespace zf::sdk {

inline SessionObj& LookupSession(ZfSession handle) {
  return *static_cast<SessionObj*>(RequireLiveHandle(handle, HandleKind::Session));
}

inline OpObj& LookupOp(ZfOp handle) { return *static_cast<OpObj*>(RequireLiveHandle(handle, HandleKind::Op)); }

// The live record of that kind, or null with no code and no log line: for
// exports that leave anything else alone or read it as other input.
inline SessionObj* FindSession(const void* handle) {
  return static_cast<SessionObj*>(LiveRecord(handle, HandleKind::Session));
}

inline OpObj* FindOp(const void* handle) { return static_cast<OpObj*>(LiveRecord(handle, HandleKind::Op)); }

inline ZfSession SessionHandle(const SessionObj* session) { return static_cast<ZfSession>(HandleOf(session)); }

inline ZfOp OpHandle(const OpObj* op) { return static_cast<ZfOp>(HandleOf(op)); }

}  // namespace zf::sdk
