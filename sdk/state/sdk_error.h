// The one way a failure travels inside the SDK: thrown where the reason is
// known, turned into the thread's last error at the export boundary.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zf::sdk {

struct SdkError : std::exception {
  SdkError(int64_t c, std::string m = std::string()) : code(c), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int64_t code;
  std::string message;
};

}  // namespace zf::sdk
