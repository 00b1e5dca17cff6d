// The one-time process set-up done with the first session: the clearing
// key selection and the admitted provider keys (ZF_CLKEYID, ZF_PLSKEYID),
// and the tables of built-in keys filled on first use.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// Runs once per process (later calls and later changes of the variables have
// no effect).
void InitGlobals();
// "6" or "7" once InitGlobals has run, else empty.
std::string ClearingKeyId();
// The clearing service's public key of that id, else empty.
std::string GlobalClearingKey();

// Fills the provider-key table (keys 1 to 4) and sets its loaded flag.
void GetProviderSigningKey();
// Key `index` of the table (loaded first when needed); empty outside 1..4.
std::string ProviderSigningKey(int64_t index);
// The built-in default identity text, cached on first use.
const std::string& GetDefaultIdentity();

}  // namespace zf::sdk
