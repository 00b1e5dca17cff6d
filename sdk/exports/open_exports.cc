// Opening a secure message file.
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "messages/message_open.h"
#include "session/op_obj.h"
#include "session/session.h"

using namespace zf;
using namespace zf::sdk;

ZF_API ZfOp zovafyDecryptContainer(ZfSession session, ZfText containerPath) {
  return Trap<ZfOp>("zovafyDecryptContainer", nullptr, [&] {
    OpObj* op = zfDecryptContainer(LookupSession(session), ArgText(containerPath));
    SetLastError(kOk);
    return OpHandle(op);
  });
}
