// Binds the client's entry points to the fake exports linked into the test.
#include "fake_sdk.h"
#include "services/sdk_binding.h"

namespace fakesdk {

void BindFakeSdk() {
#define ZF_EXPORT(name, ret, params, client) zc::sdk::name = &::name;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
}

}  // namespace fakesdk
