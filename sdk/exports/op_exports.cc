// Release of op objects.
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "session/op_obj.h"

using namespace zf;
using namespace zf::sdk;

ZF_API int64_t zovafyCleanup(ZfOp op) {
  return Trap<int64_t>("zovafyCleanup", 0, [&]() -> int64_t {
    FreeOpObj(&LookupOp(op));
    SetLastError(kOk);
    EmptyResult();
    return 1;
  });
}
