// Release of op objects.
#include "exports/frame.h"
#include "state/handles.h"
#include "messages/op_obj.h"

using namespace zf;
using namespace zf::sdk;

ZF_API int64_t zovafyCleanup(ZfOp op) {
  return Trap<int64_t>("zovafyCleanup", 0, [&]() -> int64_t {
    if (!isValidOpObj(op)) return 0;
    FreeOpObj(reinterpret_cast<OpObj*>(op));
    SetLastError(kOk);
    EmptyResult();
    return 1;
  });
}
