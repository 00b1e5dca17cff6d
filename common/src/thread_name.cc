#include "common/thread_name.h"

namespace zf {
namespace {
thread_local std::string t_name;
}

const std::string& CurrentThreadName() { return t_name; }
void SetCurrentThreadName(std::string name) { t_name = std::move(name); }

}  // namespace zf
