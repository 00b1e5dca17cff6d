// The client's built-in text table (ClientCatalog), looked up by id in the
// language it was loaded in. No windows here: the core uses it too.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// Loads the table in the language (the English texts when it has none); 0.
int64_t LoadClientCatalog(const std::string& language);
// The text of the id in the loaded language; the empty text for an id
// without a row.
std::string ClientText(int id);

}  // namespace zc
