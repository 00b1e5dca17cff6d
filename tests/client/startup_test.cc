// The mode dispatch and the session preamble, with the SDK's entry points on
// the fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/mode_dispatch.h"
#include "app/session_preamble.h"
#include "app/window_procedures.h"
#include "client_test_env.h"
#include "common/log.h"
#include "common/utf.h"
#include "fake_sdk.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/settings.h"

namespace startup_test {
namespace {

struct DispatchCase {
  const char* name;
  std::vector<std::string> args;
  zc::Mode mode;
  int64_t fileListStart;
  // Options the dispatch sets (legacy forms, a file as first argument).
  std::vector<std::pair<std::string, std::string>> options;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, ChoosesTheFirstMatchingMode) {
  zc::ParamMap map;
  zc::ParseCommandLine(map, GetParam().args);
  const zc::ModeChoice choice = zc::SelectMode(map);
  EXPECT_EQ(static_cast<int>(choice.mode), static_cast<int>(GetParam().mode));
  EXPECT_EQ(choice.fileListStart, GetParam().fileListStart);
  for (const auto& [key, value] : GetParam().options) EXPECT_EQ(map[key], value) << key;
}

using zc::Mode;
INSTANTIATE_TEST_SUITE_P(
    Modes, Dispatch,
    ::testing::Values(
        DispatchCase{"create", {"-M", "-o", "x.zgf", "a.txt"}, Mode::kCreate, 1, {}},
        DispatchCase{"create_wins_over_decrypt", {"-D", "-M"}, Mode::kCreate, 1, {}},
        DispatchCase{"compose_prefill", {"-P", "-i", "body.txt", "a.txt"}, Mode::kComposePrefill, 0, {}},
        DispatchCase{"decrypt", {"-D", "-i", "m.zgf"}, Mode::kReader, 0, {{"i", "m.zgf"}}},
        DispatchCase{"extract", {"-E", "-i", "m.zgf", "-o", "out"}, Mode::kExtract, 0, {}},
        DispatchCase{"config", {"-C"}, Mode::kConfigDialog, 0, {}},
        DispatchCase{"config_for_mail_client", {"-C", "thunderbird"}, Mode::kConfigDialog, 0, {}},
        DispatchCase{"get_configuration", {"-G", "-U", "https://p"}, Mode::kGetConfiguration, 0, {}},
        DispatchCase{"invite", {"-I"}, Mode::kInvite, 0, {}},
        DispatchCase{"transaction_info", {"-R", "-i", "1;2"}, Mode::kTransactionInfo, 0, {}},
        DispatchCase{"help", {"-h"}, Mode::kUsage, 0, {}}, DispatchCase{"question_mark", {"-?"}, Mode::kUsage, 0, {}},
        // "1" is compared whole: a value is not the flag.
        DispatchCase{"decrypt_with_a_value_is_not_decrypt", {"-Dyes"}, Mode::kCompose, 0, {}},
        DispatchCase{"nothing", {}, Mode::kCompose, 0, {}},
        DispatchCase{"blank_first_argument", {"   "}, Mode::kCompose, 0, {}},
        DispatchCase{"file_alone", {"  /home/u/m.zgf  "}, Mode::kReader, 0, {{"i", "/home/u/m.zgf"}}},
        DispatchCase{"legacy_create",
                     {"/CREATE", "o.zgf", "b.txt", "Subj", "a@x", "5", "att1", "att2"},
                     Mode::kCreate,
                     7,
                     {{"o", "o.zgf"}, {"i", "b.txt"}, {"s", "Subj"}, {"r", "a@x"}, {"d", "5"}}},
        DispatchCase{"legacy_open", {"/OPEN", "m.zgf"}, Mode::kReader, 0, {{"i", "m.zgf"}}},
        DispatchCase{"legacy_config", {"/CONFIG"}, Mode::kConfigDialog, 0, {}},
        DispatchCase{"legacy_extract", {"/EXTRACT", "m.zgf", "dir"}, Mode::kExtract, 0, {{"i", "m.zgf"}, {"o", "dir"}}},
        DispatchCase{"legacy_compose",
                     {"/COMPOSE", "b.txt", "Subj", "a@x", "2", "att"},
                     Mode::kComposePrefill,
                     6,
                     {{"i", "b.txt"}, {"s", "Subj"}, {"r", "a@x"}, {"d", "2"}}},
        DispatchCase{"legacy_invite", {"/INVITE"}, Mode::kInvite, 0, {}},
        // Legacy words are compared whole and with case: this one is a file name.
        DispatchCase{"legacy_word_in_lower_case", {"/open"}, Mode::kReader, 0, {{"i", "/open"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class Preamble : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    context.settings = zc::ClientSettings{};
    zc::ClientSettings& s = context.settings;
    s.zovafyServer = "https://provider.localhost";
    s.zovafyProviderData = "signed-data";
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafySenderName = "Alice";
    s.configChecksum = "CHK1";
    context.session = nullptr;
    zc::SetWindowProcedures({});
  }
  ClientTestEnv env_;
};

TEST_F(Preamble, EachCallerRunsItsSteps) {
  fakesdk::State& fake = fakesdk::state();
  fake.username = "alice";
  fake.checksum = "CHK1";
  fake.displayAds = 1;
  struct Case {
    const char* caller;
    zc::PreambleOptions options;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> base = {"zovafyNewSession", "zovafySetAppData", "zovafySetProgressCallbacks",
                                         "zovafySetProxy",   "zovafyLogin",      "zovafyGetUsername"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"reader",
       {zc::kPreambleReader},
       with({"zovafyGetRealUsername", "zovafyGetConfigCheckSum", "zovafyDisplayAds", "zovafyGetAds"})},
      {"create", {zc::kPreambleCreate}, with({"zovafyGetRealUsername", "zovafyGetConfigCheckSum"})},
      {"payment", {zc::kPreamblePayment}, with({"zovafyGetConfigCheckSum"})},
      {"extract", {zc::kPreambleExtract}, with({"zovafyDisplayAds", "zovafyGetAds"})},
      {"config_dialog",
       {zc::kPreambleConfigDialog},
       {"zovafyNewSession", "zovafySetAppData", "zovafySetProxy", "zovafyLogin", "zovafyGetUsername"}},
      {"portal",
       {zc::kPreamblePortal, true, true},
       {"zovafyNewSession", "zovafySetProxy", "zovafySetAppData", "zovafyLogin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    fake.calls.clear();
    context.session = nullptr;
    const zc::PreambleResult r = zc::RunSessionPreamble(context, c.options);
    EXPECT_EQ(r.failedStep, zc::PreambleFailure::kNone);
    EXPECT_NE(r.session, nullptr);
    EXPECT_EQ(fakesdk::CallNames(), c.calls);
    // Only the portal keeps its session to itself.
    EXPECT_EQ(context.session, c.options.ownSession ? nullptr : r.session);
  }
  EXPECT_EQ(fake.calls.front(), "zovafyNewSession|https://provider.localhost|signed-data|alice|alice-secret|");
}

TEST_F(Preamble, SessionAndLoginFailuresStopWithTheSdkCode) {
  fakesdk::state().newSessionFails = true;
  fakesdk::state().newSessionError = 81;
  zc::PreambleResult r = zc::RunSessionPreamble(context, zc::kPreambleReader);
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kNewSession);
  EXPECT_EQ(r.error, 81);
  EXPECT_EQ(fakesdk::CallNames(), std::vector<std::string>{"zovafyNewSession"});

  fakesdk::Reset();
  fakesdk::state().loginResult = 0;
  fakesdk::state().loginError = 10;
  r = zc::RunSessionPreamble(context, zc::kPreambleReader);
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kLogin);
  EXPECT_EQ(r.error, 10);
  EXPECT_EQ(fakesdk::CallNames().back(), "zovafyLogin");
  EXPECT_EQ(context.settings.zovafyUsername, "alice");
}

// The step that failed is no step bit: comparing the two does not compile.
template <typename A, typename B, typename = void>
struct Comparable : std::false_type {};
template <typename A, typename B>
struct Comparable<A, B, std::void_t<decltype(std::declval<A>() == std::declval<B>())>> : std::true_type {};
static_assert(!Comparable<decltype(zc::PreambleResult::failedStep), zc::PreambleStep>::value);
static_assert(!Comparable<decltype(zc::PreambleResult::failedStep), int>::value);

TEST_F(Preamble, IdentityFileOnlyWhenItHoldsSomething) {
  const std::string identity = zc::IdentityFilePath();
  for (const std::string content : {"", "identity"}) {
    WriteTextFile(identity, content);
    fakesdk::Reset();
    zc::RunSessionPreamble(context, zc::kStepIdentity | zc::kStepNewSession);
    EXPECT_EQ(fakesdk::state().calls.at(0),
              "zovafyNewSession|https://provider.localhost|signed-data|alice|alice-secret|" +
                  (content.empty() ? std::string() : identity));
  }
}

TEST_F(Preamble, LoginValuesRefreshAndAds) {
  fakesdk::State& fake = fakesdk::state();
  fake.username = "alice@example.localhost";
  fake.realName = "Alice Example";
  fake.checksum = "CHK2";
  fake.configuration = "{\"providerName\":\"p\"}";
  fake.displayAds = 1;
  fake.ads = "IMAGE_URL|https://ads.localhost/a.png";
  fake.setProxyResult = 0;
  std::string shownAds;
  zc::WindowProcedures windows;
  windows.displayAds = [&shownAds](zc::ClientContext&, const std::string& text) { shownAds = text; };
  zc::SetWindowProcedures(windows);
  std::string log;
  zf::Logger_EnsureInit();
  zf::SetLogLevel(zf::kVerb);
  zf::Logger_SetCallback(&zf::ProcessLogger(), [&log](const std::string& l) { log += l + "\n"; });

  const zc::PreambleResult r = zc::RunSessionPreamble(context, zc::kPreambleReader);
  zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
  zf::SetLogLevel(0);

  // A refused proxy is only a warning.
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kNone);
  EXPECT_THAT(log, testing::HasSubstr("WARNING: Can not set proxy! Check your values."));
  EXPECT_EQ(context.settings.zovafyUsername, "alice@example.localhost");
  EXPECT_EQ(context.settings.zovafySenderName, "Alice Example");
  // The changed checksum fetched the configuration without credentials.
  bool fetched = false;
  for (const std::string& call : fake.calls)
    if (call == "zovafyGetConfiguration|||https://provider.localhost|||") fetched = true;
  EXPECT_TRUE(fetched);
  EXPECT_THAT(log,
              testing::HasSubstr("Detected new provider configuration (different config checksums). Start update..."));
  EXPECT_EQ(shownAds, "IMAGE_URL|https://ads.localhost/a.png");
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("alice-secret")));
}

TEST(ProgressCallbacks, RecordHoldsTheRegisteredProcedures) {
  static int started = 0;
  ZfProgressCallbacks procedures{};
  procedures.start = +[]() -> int64_t { return ++started, 0; };
  procedures.end = +[](int64_t) {};
  zc::SetProgressProcedures(procedures);
  ZfProgressCallbacks* record = zc::ClientProgressCallbacks();
  zc::InitProgressCallbacks(record);
  EXPECT_EQ(record->start, procedures.start);
  EXPECT_EQ(record->progress, nullptr);
  EXPECT_EQ(record->end, procedures.end);
  // The SDK keeps the address: it is the same record every time.
  EXPECT_EQ(zc::ClientProgressCallbacks(), record);
}

// The SDK's status texts go to the context of the running mode, then on to
// the window's procedure. The end of a compose is kept there: where the
// file is, or which file was not written and why (a path may hold ": "),
// or a registered message's ids, where it is kept and why. The window's
// line never shows the path the SDK was given (one of the client's own
// working places, such as a folder's descriptor under /proc).
TEST(ProgressCallbacks, StatusTextsReachTheRunningModeAndTheWindow) {
  static std::vector<std::string> shown;
  ZfProgressCallbacks procedures{};
  procedures.statusText = +[](int64_t, const uint16_t* text) {
    shown.push_back(zf::Utf16zToUtf8(reinterpret_cast<const char16_t*>(text)));
  };
  zc::SetProgressProcedures(procedures);
  ZfProgressCallbacks* record = zc::ClientProgressCallbacks();
  zc::InitProgressCallbacks(record);
  zc::ClientContext running, other;
  zc::SetProgressContext(&running);
  using Outcome = zc::ClientContext::ComposedFile::Outcome;
  const struct {
    std::string text, line;
    Outcome outcome;
    std::string path, reason, ids;
  } cases[] = {
      {"creating zovafy-file...", "creating zovafy-file...", Outcome::kNone, "", "", ""},
      {"zovafy-file saved: /x/m_12.zgf", "zovafy-file saved", Outcome::kSaved, "/x/m_12.zgf", "", ""},
      {"zovafy-file kept, registration not confirmed: /proc/self/fd/13/zovafy_pending_a.zgf",
       "zovafy-file kept, registration not confirmed", Outcome::kKept, "/proc/self/fd/13/zovafy_pending_a.zgf", "", ""},
      {"zovafy-file registered, kept under its pending name: 12|34: /x/a: b/zovafy_pending_a.zgf: Read-only file "
       "system",
       "zovafy-file registered, kept under its pending name", Outcome::kRegisteredKept, "/x/a: b/zovafy_pending_a.zgf",
       "Read-only file system", "12|34"},
      {"zovafy-file not written: /x/a: b.zgf: No space left on device",
       "zovafy-file not written: No space left on device", Outcome::kNotWritten, "/x/a: b.zgf",
       "No space left on device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    running.composedFile = {};
    shown.clear();
    const std::u16string units = zf::Utf8ToUtf16(c.text);
    record->statusText(0, reinterpret_cast<const uint16_t*>(units.c_str()));
    EXPECT_EQ(shown, std::vector<std::string>{c.line});
    EXPECT_EQ(running.composedFile.outcome, c.outcome);
    EXPECT_EQ(running.composedFile.path, c.path);
    EXPECT_EQ(running.composedFile.reason, c.reason);
    EXPECT_EQ(running.composedFile.ids, c.ids);
    EXPECT_EQ(other.composedFile.outcome, Outcome::kNone);
  }
  zc::SetProgressContext(nullptr);
  zc::SetProgressProcedures({});
}

}  // namespace
}  // namespace startup_test
