// The binding of the SDK by name and the copying text wrappers. This test
// runs with nothing on the loader path, so the library itself is missing.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "fake_sdk.h"
#include "services/sdk_binding.h"

namespace sdk_binding_test {
namespace {

// Captures the process logger's lines at the given level.
class LogCapture {
 public:
  explicit LogCapture(int64_t level) {
    zf::Logger_EnsureInit();
    zf::SetLogLevel(level);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { lines_.push_back(line); });
  }
  ~LogCapture() {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(0);
  }
  std::string Text() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::vector<std::string> lines_;
};

int BoundEntryPoints() {
  int n = 0;
#define ZF_EXPORT(name, ret, params, client) n += zc::sdk::name != nullptr ? 1 : 0;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
  return n;
}

TEST(SdkBinding, MissingLibraryIs75WithItsLogLine) {
  LogCapture log(zf::kCrit);
  EXPECT_EQ(zc::LoadLibZovafy(), 75);
  EXPECT_FALSE(zc::SdkLoaded());
  EXPECT_THAT(log.Text(), testing::HasSubstr("CRIT: LoadLibZovafy(sdk_binding.cc:")) << log.Text();
  EXPECT_THAT(log.Text(), testing::HasSubstr("Cannot use libzovafy2.so. Please download the latest program version and "
                            "re-install."));
  EXPECT_EQ(BoundEntryPoints(), 0);
  // Nothing open: unloading says so, every time.
  EXPECT_FALSE(zc::UnloadLibZovafy());
  EXPECT_FALSE(zc::UnloadLibZovafy());
}

TEST(SdkBinding, LibraryLackingOneExportLeavesNothingBound) {
  LogCapture log(zf::kCrit);
  void* full = dlopen(STUB_SDK_FULL, RTLD_NOW | RTLD_LOCAL);
  void* lacking = dlopen(STUB_SDK_LACKING, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(full, nullptr) << dlerror();
  ASSERT_NE(lacking, nullptr) << dlerror();

  ASSERT_TRUE(zc::BindSdkExports(full));
  EXPECT_EQ(BoundEntryPoints(), 57);

  // A later bind to an incomplete library must not leave the earlier
  // entry points behind either.
  EXPECT_FALSE(zc::BindSdkExports(lacking));
  EXPECT_EQ(BoundEntryPoints(), 0);
  EXPECT_THAT(log.Text(), testing::HasSubstr("lacks the export zovafySendEmail")) << log.Text();
  dlclose(lacking);
  dlclose(full);
}

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
  }
};

TEST_F(Wrappers, TwoTextResultsInARowStayIntact) {
  fakesdk::state().version = "fake sdk 2.5";
  fakesdk::state().username = "alice@example.localhost";
  ZfSession session = zc::sdk::zovafyNewSession(nullptr, nullptr, nullptr, nullptr, nullptr);

  // The fixture behaves like the SDK: the second text call overwrites the
  // first one's buffer.
  ZfText raw = zc::sdk::zovafyVersion();
  ASSERT_EQ(zc::sdk::zovafyGetUsername(session), raw);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(raw)), u"alice@example.localhost");

  const std::string version = zc::zovafyVersionStr();
  const std::string user = zc::zovafyGetUsernameStr(session);
  const std::string hash = zc::cryptoHashOfStringStr("sha-256", "x");
  EXPECT_EQ(version, "fake sdk 2.5");
  EXPECT_EQ(user, "alice@example.localhost");
  EXPECT_EQ(hash, "HASH(x)");
}

TEST_F(Wrappers, TextsCrossAsUtf16BothWays) {
  const std::string text = "Grüße € \xF0\x9F\x98\x80 end";
  EXPECT_EQ(zc::cryptoHashOfStringStr("sha-256", text), "HASH(" + text + ")");
  const std::string sealed = zc::cryptoEncryptStr("ecb-aes-256", text, fakesdk::kMachineCode, "");
  EXPECT_EQ(zc::cryptoDecryptStr("ecb-aes-256", sealed, fakesdk::kMachineCode, ""), text);
}

TEST_F(Wrappers, NullResultsGiveTheEmptyText) {
  fakesdk::state().nullTexts = true;
  EXPECT_EQ(zc::zovafyVersionStr(), "");
  EXPECT_EQ(zc::zovafyGetConfigurationStr("a", "b", "c", "", "", ""), "");
  // No key built into the program: a missing machine code is no key at all.
  EXPECT_EQ(zc::cryptoGetMachineCodeStr(), "");
}

// ---- the handle holders

// The ends the holders made, in order.
std::vector<std::string>& Ends() {
  static std::vector<std::string> ends;
  return ends;
}

// Two handles of each kind; the holders never look inside them.
char gSlots[4];
ZfSession SessionHandle(int i) { return reinterpret_cast<ZfSession>(&gSlots[i]); }
ZfOp OpHandle(int i) { return reinterpret_cast<ZfOp>(&gSlots[2 + i]); }
std::string Which(const void* handle) { return std::to_string(static_cast<const char*>(handle) - gSlots); }

// What each holder holds and the one call its end makes.
struct SessionKind {
  using Holder = zc::SdkSession;
  static ZfSession Handle(int i) { return SessionHandle(i); }
  static std::string End(int i) { return "zovafyFreeSession " + std::to_string(i); }
};
struct LoginKind {
  using Holder = zc::SdkLogin;
  static ZfSession Handle(int i) { return SessionHandle(i); }
  static std::string End(int i) { return "zovafyLogout " + std::to_string(i); }
};
struct OpKind {
  using Holder = zc::SdkOp;
  static ZfOp Handle(int i) { return OpHandle(i); }
  static std::string End(int i) { return "zovafyCleanup " + std::to_string(i + 2); }
};

class HolderCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    Ends().clear();
    free_ = zc::sdk::zovafyFreeSession;
    logout_ = zc::sdk::zovafyLogout;
    cleanup_ = zc::sdk::zovafyCleanup;
    zc::sdk::zovafyFreeSession = [](ZfSession s) -> int64_t {
      Ends().push_back("zovafyFreeSession " + Which(s));
      return 0;
    };
    zc::sdk::zovafyLogout = [](ZfSession s) -> int64_t {
      Ends().push_back("zovafyLogout " + Which(s));
      return 1;
    };
    zc::sdk::zovafyCleanup = [](ZfOp op) -> int64_t {
      Ends().push_back("zovafyCleanup " + Which(op));
      return 1;
    };
  }
  void TearDown() override {
    zc::sdk::zovafyFreeSession = free_;
    zc::sdk::zovafyLogout = logout_;
    zc::sdk::zovafyCleanup = cleanup_;
  }

 private:
  decltype(zc::sdk::zovafyFreeSession) free_ = nullptr;
  decltype(zc::sdk::zovafyLogout) logout_ = nullptr;
  decltype(zc::sdk::zovafyCleanup) cleanup_ = nullptr;
};

template <class Kind>
class Holder : public HolderCalls {};
using Kinds = ::testing::Types<SessionKind, LoginKind, OpKind>;
TYPED_TEST_SUITE(Holder, Kinds);

TYPED_TEST(Holder, EndsOnceWhenItGoesOrWhenToldAndNeverAfterRelease) {
  using H = typename TypeParam::Holder;
  { const H h(TypeParam::Handle(0)); }
  {
    H h(TypeParam::Handle(1));
    h.End();
    h.End();
    EXPECT_EQ(h.get(), nullptr);
  }
  { const H empty; }
  {
    H h(TypeParam::Handle(0));
    EXPECT_EQ(h.Release(), TypeParam::Handle(0));
  }
  EXPECT_EQ(Ends(), (std::vector<std::string>{TypeParam::End(0), TypeParam::End(1)}));
}

TYPED_TEST(Holder, MovingHandsTheEndOnAndEndsWhatWasHeldBefore) {
  using H = typename TypeParam::Holder;
  {
    H first(TypeParam::Handle(0));
    H second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    H third(TypeParam::Handle(1));
    third = std::move(second);  // ends handle 1 now
    EXPECT_EQ(Ends(), std::vector<std::string>{TypeParam::End(1)});
  }
  EXPECT_EQ(Ends(), (std::vector<std::string>{TypeParam::End(1), TypeParam::End(0)}));
}

// The modes declare the op holder before the login: the op object is
// cleaned up after the logout, on every way out.
TEST_F(HolderCalls, AnOpHolderDeclaredFirstEndsAfterTheLogout) {
  {
    zc::SdkOp op;
    const zc::SdkLogin login(SessionHandle(0));
    op = zc::SdkOp(OpHandle(0));
  }
  EXPECT_EQ(Ends(), (std::vector<std::string>{"zovafyLogout 0", "zovafyCleanup 2"}));
}

}  // namespace
}  // namespace sdk_binding_test
