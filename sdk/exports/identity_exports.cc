// The identity-file export: wipe and delete a file.
#include "common/errors.h"
#include "frame.h"
#include "identity/identity.h"

using namespace zf;
using namespace zf::sdk;

ZF_API int64_t zovafyRemoveIdentityFile(ZfText path) {
  return Trap<int64_t>("zovafyRemoveIdentityFile", 0, [&]() -> int64_t {
    const int64_t code = WipeIdentityFile(ArgText(path));
    if (code != 0) {
      SetLastError(code);
      return 0;
    }
    return 1;  // the last error is left as it was
  });
}
