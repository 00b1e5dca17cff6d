// Seam of the request path for tests: the wait between rate-limited posts.
#pragma once
#include <cstdint>

namespace zf::sdk {

using RateLimitWaitFn = void (*)(int64_t milliseconds);
// null restores the real wait.
void SetRateLimitWait(RateLimitWaitFn wait);

}  // namespace zf::sdk
