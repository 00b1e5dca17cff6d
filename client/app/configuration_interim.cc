// Interim configuration completion (applies nothing); a later change
// replaces this file.
#include "app/configuration.h"

#include "common/log.h"

namespace zc {

int64_t CheckConfiguration() { return 0; }

int64_t ProcessNewConfiguration(const std::string& configuration) {
  ZF_LOG(zf::kInfo, "New provider configuration received (" + std::to_string(configuration.size()) +
                        " characters); this build does not apply it.");
  return 0;
}

}  // namespace zc
