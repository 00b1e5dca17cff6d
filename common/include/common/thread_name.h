// The calling thread's name as shown in log lines and used in transfer-pool
// keys. Empty until someone names the thread.
#pragma once
#include <string>

namespace zf {

const std::string& CurrentThreadName();
void SetCurrentThreadName(std::string name);

}  // namespace zf
