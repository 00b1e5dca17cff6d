// The client's status dialog for a failure: an ErrorMessages code (or -1
// with a client text as the message) and two values for its placeholders.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

int64_t MessageDialog(int64_t code, const std::string& message, const std::string& value1,
                      const std::string& value2);

}  // namespace zc
