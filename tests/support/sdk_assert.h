// Assertions on SDK calls that succeed with 1 or a handle. On failure they
// print the call, then the last error's code and its text from the error
// catalog. The code comes from LastError() as the calling test defines it
// (through the loaded library or the thread's own record).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/catalog.h"

namespace zf_test {

inline bool SdkSucceeded(int64_t result) { return result == 1; }
inline bool SdkSucceeded(const void* handle) { return handle != nullptr; }

inline std::string LastErrorReport(int64_t code) {
  return "last error " + std::to_string(code) + ": " + zf::GetErrorMessage(code);
}

}  // namespace zf_test

#define ZF_SDK_CHECK_(call, fail)                                                    \
  if (const auto zf_sdk_result_ = (call); ::zf_test::SdkSucceeded(zf_sdk_result_)) { \
  } else                                                                             \
    fail() << #call << " failed; " << ::zf_test::LastErrorReport(LastError())

#define EXPECT_SDK_OK(call) ZF_SDK_CHECK_(call, ADD_FAILURE)
#define ASSERT_SDK_OK(call) ZF_SDK_CHECK_(call, GTEST_FAIL)
