// The one failure channel below the exports: codes recorded by callees that
// still report through the last error travel on as SdkError, and the request
// path's thrown code is what the export boundary records.
#include <gtest/gtest.h>

#include <string>

#include "exports/frame.h"
#include "protocol/request.h"
#include "session/session.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"

using namespace zf::sdk;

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

TEST(FailureChannel, RecordedErrorTravelsOn) {
  struct Case {
    int64_t recorded;
    std::string text;
    int64_t fallback;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {74, "refused", 99, 74, "refused"},
      // Nothing recorded: the fallback, without a stale text.
      {0, "stale", 60, 60, ""},
  };
  for (const Case& c : cases) {
    SetLastError(c.recorded, c.text);
    const SdkError e = Thrown([&] { ThrowRecordedError(c.fallback); });
    EXPECT_EQ(e.code, c.code) << c.recorded;
    EXPECT_EQ(e.message, c.message) << c.recorded;
  }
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

}  // namespace
