// The one check of a caller's handle, made at the boundary before the record
// is touched: the live record of that kind, or SdkError 64 (null) or 77
// (freed, foreign or another kind) for the trap to report.
#pragma once
#include "messages/op_obj.h"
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

}  // namespace zf::sdk
