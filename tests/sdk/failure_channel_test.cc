// The one failure channel below the exports: what inner calls throw is what
// the export boundary records, never a code left from an earlier call.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "exports/frame.h"
#include "common/errors.h"
#include "session/op_obj.h"
#include "messages/transaction.h"
#include "protocol/request.h"
#include "session/session.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "zovafy2.h"

using namespace zf;
using namespace zf::sdk;

namespace failure_channel_test {
namespace {

// The code and text of what f throws; -1 when it throws nothing.
template <class F>
SdkError Thrown(F&& f) {
  try {
    f();
  } catch (const SdkError& e) {
    return e;
  }
  return SdkError(-1);
}

TEST(FailureChannel, ThrownCodeReachesTheBoundary) {
  SessionObj* s = zfNewSession("", "", "", "", "");
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* what;
    std::function<void()> call;
    int64_t code;
  };
  const Case cases[] = {
      {"op of no session", [] { newOpObj(nullptr); }, kErrMissingParameter},
      {"user before provider", [&] { zfSetUser(s, "alice", "pw", ""); }, kErrInvalidLogin},
      {"unsigned provider data", [&] { zfSetProvider(s, "https://p.example", "bad"); }, kErrInternal},
      {"transaction of no op", [] { zfInitTransaction(nullptr, "", 0, "", "", ""); }, kErrMissingParameter},
  };
  for (const Case& c : cases) {
    // A code left from an earlier call must not travel on instead.
    SetLastError(74, "stale");
    const int64_t rc = Trap<int64_t>("probe", -1, [&] {
      c.call();
      return int64_t{0};
    });
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(CurrentThreadState().lastError, c.code) << c.what;
  }
  zfFreeSession(s);
}

TEST(FailureChannel, RequestPathBothContracts) {
  SessionObj* s = zfNewSession("", "", "", "", "");
  ASSERT_NE(s, nullptr);
  const std::pair<std::string, int64_t> cases[] = {
      {"http://127.0.0.1:1", 3},    // refused before any transfer
      {"https://127.0.0.1:1", 58},  // nothing listens on port 1 of the loopback
  };
  for (const auto& [url, code] : cases) {
    s->providerURL = url;
    EXPECT_EQ(Thrown([&] { getEncodedResponse(*s, "{\"op\":\"echo\"}", "echo", 0, 0, "", ""); }).code, code) << url;
    SetLastError(0);
    const int64_t rc = Trap<int64_t>("probe", -1, [&] {
      getEncodedResponse(*s, "{\"op\":\"echo\"}", "echo", 0, 0, "", "");
      return int64_t{0};
    });
    EXPECT_EQ(rc, -1) << url;
    EXPECT_EQ(CurrentThreadState().lastError, code) << url;
  }
  zfFreeSession(s);
}

// The last error's text goes with its code: a later failure without a text
// leaves none of an earlier one behind, however it is recorded.
TEST(FailureChannel, LastErrorTextGoesWithItsCode) {
  G().singleByteEncoded = 1;
  struct Case {
    const char* what;
    std::function<void()> fail;
    int64_t code;
  };
  const Case cases[] = {
      {"an export's own code", [] { cryptoEncrypt("ecb-aes-256", "x", "00", ""); }, kErrParameterLength},
      {"out of memory", [] { Trap<int64_t>("probe", 0, []() -> int64_t { throw std::bad_alloc(); }); },
       kErrOutOfMemory},
      {"a thrown code", [] { Trap<int64_t>("probe", 0, []() -> int64_t { throw SdkError(kErrNotConnected); }); },
       kErrNotConnected},
  };
  for (const Case& c : cases) {
    SetLastError(kErrInvalidLogin, "nope");
    c.fail();
    EXPECT_EQ(CurrentThreadState().lastError, c.code) << c.what;
    EXPECT_EQ(CurrentThreadState().lastErrorText, "") << c.what;
  }
  G().singleByteEncoded = 0;
}

}  // namespace
}  // namespace failure_channel_test
