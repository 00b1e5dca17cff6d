#include "session/op_obj.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "common/errors.h"
#include "common/log.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "session/session.h"

namespace zf::sdk {

bool SweptFolders::FirstTime(dev_t device, ino_t inode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return folders_.emplace(device, inode).second;
}

OpObj* newOpObj(SessionObj* session) {
  RequireLiveRecord(session, HandleKind::Session);
  // Held by its session: a reader of the op keeps the session in memory.
  OpObj* op = CreateRecord<OpObj>(HandleKind::Op, session);
  if (op == nullptr) {
    ZF_LOG(kCrit, "could'nt allocate new opObj");
    throw SdkError(kErrOutOfMemory, "could'nt allocate new opObj");
  }
  op->session = session;
  try {
    session->opList.push_back(op);
  } catch (...) {
    ReleaseRecord(op);
    ZF_LOG(kCrit, "could'nt allocate new opObj");
    throw SdkError(kErrOutOfMemory, "could'nt allocate new opObj");
  }
  return op;
}

void FreeOpObj(OpObj* op) {
  if (!IsLiveRecord(op, HandleKind::Op)) return;
  SessionObj* session = op->session;
  // Another thread may still read the op: its file, proofs and key go with
  // the record. Only the call that released it unlinks it.
  if (!ReleaseRecord(op) || session == nullptr) return;
  auto& list = session->opList;
  auto it = std::find(list.begin(), list.end(), op);
  if (it != list.end()) list.erase(it);
}

void FreeSessionOps(SessionObj* session) {
  const std::vector<OpObj*> ops = session->opList;
  for (OpObj* op : ops) FreeOpObj(op);
  session->opList.clear();
}

}  // namespace zf::sdk
