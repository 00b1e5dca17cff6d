// Calls of procedures that throw SdkError, read as code and result: the
// result with *code 0, or on a failure the error's code in *code and its text
// as the result (the empty text, or the crypto library's error text where
// the procedure throws it). A call without a result gives the empty text.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "state/sdk_error.h"

namespace zf::test {

template <class F>
auto Caught(int64_t* code, F&& call) {
  using R = decltype(call());
  try {
    if constexpr (std::is_void_v<R>) {
      call();
      *code = 0;
      return std::string();
    } else {
      R result = call();
      *code = 0;
      return result;
    }
  } catch (const zf::sdk::SdkError& e) {
    *code = e.code;
    if constexpr (std::is_void_v<R> || std::is_same_v<R, std::string>) {
      return std::string(e.message);
    } else {
      return R{};
    }
  }
}

}  // namespace zf::test
