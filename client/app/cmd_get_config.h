// The get-configuration mode (-G) and the transaction-information mode (-R):
// data of a provider fetched into a result file for other programs.
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"

namespace zc {

// The provider's configuration (by -U, or by the lookup of -e and -p) into
// the file -o. 0 after saving; else the SDK's code or 69.
int64_t zovafyCommandlineGetConfiguration(ClientContext& ctx);
// The states of the transactions -i, asked of the settings' provider over
// its older plain query interface, into the file -o. True after saving,
// false after any failure; a failure never leaves a result file at -o.
bool zovafyCommandlineGetTransactionInfo(ClientContext& ctx);

// The -i value as the query takes it: blanks removed, ";" and "_" read as ",".
std::string NormaliseTransactionIds(const std::string& ids);
// True for decimal ids joined by single commas: nothing else may reach the
// query.
bool IsTransactionIdList(const std::string& ids);

}  // namespace zc
