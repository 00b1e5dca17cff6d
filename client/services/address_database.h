// The local address database "zovafy_db.dat" in the user folder.
#pragma once
#include <cstdint>

namespace zc {

// 1 when the database is open (opened now or before), 0 on failure.
int64_t InitClientDatabase();

}  // namespace zc
