// The get-configuration mode (-G) and the transaction-information mode (-R).
#pragma once
#include <cstdint>

namespace zc {

int64_t zovafyCommandlineGetConfiguration();
int64_t zovafyCommandlineGetTransactionInfo();

}  // namespace zc
