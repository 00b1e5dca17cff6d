// The composer's op object and the registration procedure, linked from the
// SDK's objects against the test provider: what the op object holds after a
// compose, the progress reported, and the registration's own checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "exports/frame.h"
#include "state/handles.h"
#include "messages/compose.h"
#include "messages/transaction.h"
#include "protocol/login.h"
#include "protocol/request_testing.h"
#include "progress_events.h"
#include "provider_control.h"
#include "session/session.h"

// Declared by hand so the test can call this export directly.
extern "C" int64_t zovafySetCACertFile(ZfText path);

namespace compose_op_test {
namespace {

using e2e::json;
using e2e::Provider;

using namespace zf::sdk;

// The composer as the exports run it: a failure becomes the last error, a
// registered message clears it.
template <class... A>
OpObj* Compose(A&&... args) {
  // SetLastError(0) runs only if zfComposeContainer returns. On failure Trap yields nullptr and
  // the failure stays as the last error.
  return Trap<OpObj*>("compose", nullptr, [&] {
    OpObj* op = zfComposeContainer(std::forward<A>(args)...);
    SetLastError(0);
    return op;
  });
}

// Percent and status events, in the order the compose reports them; cleared in SetUp.
std::vector<std::string> g_events;
void OnProgress(int64_t, int64_t percent) { progress_events::AddPercent(g_events, std::to_string(percent)); }
// The status text arrives as zero-terminated UTF-16 and is stored as UTF-8.
void OnStatus(int64_t, const uint16_t* text) {
  g_events.push_back(zf::Utf16zToUtf8(reinterpret_cast<const char16_t*>(text)));
}
// Only the progress and status slots are filled; the first and last are null.
const ZfProgressCallbacks kCallbacks = {nullptr, &OnProgress, &OnStatus, nullptr};

// Replaces the rate-limit wait, so the "ratelimit" fault in RegistrationChecksAndRetries returns
// at once.
void NoWait(int64_t) {}

int64_t LastError() { return CurrentThreadState().lastError; }

class ComposeOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkTempDir's path ends in a separator, so files are named by appending; the last character is
    // cut before removal.
    home_ = zf::mkTempDir("compose-op-home-");
    ::setenv("HOME", home_.c_str(), 1);
    zovafySetCACertFile(zf::Utf8ToUtf16(e2e::CaFile()).c_str());
  }
  static void TearDownTestSuite() { zf::whackFile(home_.substr(0, home_.size() - 1)); }
  void SetUp() override {
    Provider::Get().Reset();
    SetRateLimitWait(&NoWait);
    dir_ = zf::mkTempDir("compose-op-");
    session_ = zfNewSession(Provider::Get().URL(), e2e::KeyFile("provider_data_2.txt"), "erika", "erika-secret",
                            e2e::KeyPath("user_7.zif"));
    ASSERT_NE(session_, nullptr);
    zfLogin(session_);
    // Callbacks are attached after login, so g_events holds only what a compose reports.
    session_->progressCallbacks = &kCallbacks;
    g_events.clear();
  }
  void TearDown() override {
    // Restores the default wait, so the stub does not outlive the test.
    SetRateLimitWait(nullptr);
    if (session_ != nullptr) zfFreeSession(session_);
    zf::whackFile(dir_.substr(0, dir_.size() - 1));
  }
  std::string Source(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
    return dir_ + name;
  }
  json Transactions() { return Provider::Get().Call("GET", "transactions").at("transactions"); }

  static inline std::string home_;
  std::string dir_;
  SessionObj* session_ = nullptr;
};

TEST_F(ComposeOp, HoldsKeyHashIdsAndUploadEntries) {
  const std::string pdf = Source("a.pdf", std::string(600, 'p'));
  const json list = {{pdf, {{"upload", true}, {"meta", {"x", 1, "y"}}}}};
  // Recipients come mixed with ", " and ";", and the subject carries a CRLF. The op must hold them
  // normalised to ";" and with the break removed.
  OpObj* op = Compose(session_, dir_ + "m.zgf", list.dump(), "body",
                      "b@example.localhost, c@example.localhost;d@example.localhost", "Sub\r\nject", "", "", "", 3, "");
  ASSERT_NE(op, nullptr) << LastError();
  ASSERT_EQ(Transactions().size(), 1u);
  const json t = Transactions()[0];
  std::string tids;
  for (const json& id : t["tids"]) tids += (tids.empty() ? "" : "|") + id.get<std::string>();
  // Three recipients give three ids, so two "|" separators, matching the provider's tids.
  EXPECT_EQ(zf::CountString(op->tids, "|"), 2);
  EXPECT_EQ(op->tids, tids);
  EXPECT_EQ(op->containerKey, t["containerKey"]);
  EXPECT_EQ(op->containerHash, t["containerHash"]);
  EXPECT_EQ(op->path, dir_ + "m.zgf");
  EXPECT_EQ(op->subject, "Subject");
  EXPECT_EQ(op->recipients, "b@example.localhost;c@example.localhost;d@example.localhost");
  EXPECT_EQ(op->cipher, "cbc-aes-256");
  EXPECT_EQ(op->iv.size(), 32u);
  ASSERT_EQ(op->uploadEntries.size(), 1u);
  EXPECT_EQ(op->uploadEntries[0].displayName, "a.pdf");
  // The meta list {"x", 1, "y"} keeps only its strings.
  EXPECT_EQ(op->uploadEntries[0].meta, (std::vector<std::string>{"x", "y"}));  // texts only
  EXPECT_EQ(session_->opList, std::vector<OpObj*>{op});
  EXPECT_EQ(g_events, (std::vector<std::string>{
                          "25", "check for obligatory attachments...", "30", "creating zovafy-file...", "35",
                          "zovafy-file created", "50", "prepare transaction...", "55", "start transaction (connecting)",
                          "90", "transaction sent successfully", "zovafy-file saved: " + dir_ + "m.zgf"}));
  // The registration gets the normalised recipients and the cleaned subject.
  EXPECT_EQ(t["subject"], "Subject");
}

TEST_F(ComposeOp, MessageKeyNeverReachesTheLog) {
  const std::string path = dir_ + "compose.log";
  // Level 5 logging into a file, switched off again before any check.
  zf::SetLogLevel(5);
  zf::SetLogFilePath(path);
  const json list = {{Source("a.pdf", std::string(600, 'p')), {{"upload", true}}}};
  OpObj* op = Compose(session_, dir_ + "m.zgf", list.dump(), "body", "b@example.localhost", "s", "", "", "", 1, "");
  zf::SetLogFilePath("");
  zf::SetLogLevel(0);
  ASSERT_NE(op, nullptr) << LastError();
  const std::string log = e2e::ReadFile(path);
  EXPECT_THAT(log, testing::HasSubstr("containerKey:["));
  EXPECT_THAT(log, testing::HasSubstr("Handling tid: "));
  // Both keys are 64 characters long. Neither they nor even their first 16 characters may appear
  // in the log.
  for (const std::string& secret : {op->containerKey.str(), session_->login.sessionKey.str()}) {
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(secret)));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(secret.substr(0, 16))));
  }
}

TEST_F(ComposeOp, FailedComposeFreesItsOpObject) {
  // The provider's error code and description become the last error and its text.
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "error"}, {"code", 44}, {"desc", "no payments"}});
  EXPECT_EQ(Compose(session_, dir_ + "m.zgf", "", "b", "b@example.localhost", "s", "", "", "", 1, ""), nullptr);
  EXPECT_EQ(LastError(), 44);
  EXPECT_EQ(CurrentThreadState().lastErrorText, "no payments");
  EXPECT_TRUE(session_->opList.empty());
  EXPECT_EQ(g_events.back(), "start transaction failed");
  // Protocol "B" registers e-invoice PDFs only: the composer refuses it.
  EXPECT_EQ(Compose(session_, dir_ + "m.zgf", "", "b", "b@example.localhost", "s", "", "B", "", 1, ""), nullptr);
  EXPECT_EQ(LastError(), 77);
  // Without a connection the compose fails with 66; connected is set back afterwards.
  session_->login.connected = 0;
  EXPECT_EQ(Compose(session_, dir_ + "m.zgf", "", "b", "b@example.localhost", "s", "", "", "", 1, ""), nullptr);
  EXPECT_EQ(LastError(), 66);
  session_->login.connected = 1;
  EXPECT_TRUE(session_->opList.empty());
  // No failed compose leaves an op in the session or a container file on disk.
  EXPECT_TRUE(zf::GetPathKind(dir_ + "m.zgf") == zf::PathKind::kMissing);
}

TEST_F(ComposeOp, RegistrationChecksAndRetries) {
  // Built by hand, not through a compose, so it is freed explicitly at the end.
  OpObj* op = newOpObj(session_);
  ASSERT_NE(op, nullptr);
  op->containerKey = std::string(64, 'A');
  op->containerHash = std::string(64, 'B');
  op->recipients = "b@example.localhost";
  op->subject = "s";
  op->path = Source("m.zgf", "x");
  struct Case {
    std::string name, protocol, comm, path;
    int64_t code;
  } cases[] = {
      {"missing file", "", "", dir_ + "none.zgf", 60}, {"empty file", "", "", Source("empty.zgf", ""), 60},
      {"protocol X", "X", "", op->path, 77},           {"lower-case protocol", "p", "", op->path, 77},
      {"bad sender address", "", "x@", op->path, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keep = op->path;
    op->path = c.path;
    // None of these cases may reach the provider; 465 checks that no newTransaction request was
    // sent.
    const std::string tids =
        Trap<std::string>("test", std::string(), [&] { return zfInitTransaction(op, c.comm, 1, c.protocol, "", ""); });
    EXPECT_EQ(tids, "");
    EXPECT_EQ(LastError(), c.code);
    // Restores the valid path so later cases fail only on their own field.
    op->path = keep;
  }
  EXPECT_TRUE(Provider::Get().Requests("newTransaction").empty());

  // "B" is accepted here; a rate limit is waited out.
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "ratelimit"}, {"times", 2}});
  // As the compose exports run it: the registration's success clears the last error.
  const std::string tids = Trap<std::string>("test", std::string(), [&] {
    // Two rate-limited answers precede a success, so three requests are logged. NoWait makes the
    // retries immediate.
    std::string ids = zfInitTransaction(op, "erika@example.localhost", 0, "B", "", "");
    SetLastError(0);
    return ids;
  });
  // One id, a decimal number as providers issue them.
  EXPECT_EQ(tids.find_first_not_of("0123456789"), std::string::npos) << tids;
  EXPECT_FALSE(tids.empty()) << LastError();
  EXPECT_EQ(LastError(), 0);
  const json regs = Provider::Get().Requests("newTransaction");
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[2]["inner"]["protocol"], "B");
  // The 0 passed as the third argument arrives as days 0.
  EXPECT_EQ(regs[2]["inner"]["days"], 0);
  EXPECT_EQ(Transactions()[0]["containerKey"], op->containerKey);
  EXPECT_EQ(Transactions()[0]["identityHash"].get<std::string>().size(), 64u);
  FreeOpObj(op);
}

}  // namespace
}  // namespace compose_op_test
