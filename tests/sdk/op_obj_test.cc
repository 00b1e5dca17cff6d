// Op objects inside a session's list and their release through zovafyCleanup.
#include <gtest/gtest.h>

#include <memory>

#include "common/errors.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "state/handles.h"
#include "session/op_obj.h"
#include "session/session.h"
#include "zovafy2.h"

using namespace zf;
using namespace zf::sdk;

namespace op_obj_test {
namespace {

class OpObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = CreateRecord<SessionObj>(HandleKind::Session);
    ASSERT_NE(session_, nullptr);
    zovafyLastError();
  }
  void TearDown() override {
    while (!session_->opList.empty()) FreeOpObj(session_->opList.front());
    ReleaseRecord(session_);
  }
  SessionObj* session_ = nullptr;
};

TEST_F(OpObjects, NewOpJoinsItsSessionsList) {
  OpObj* a = newOpObj(session_);
  OpObj* b = newOpObj(session_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->session, session_);
  EXPECT_EQ(a->fileSize, 0);
  EXPECT_TRUE(a->headBytes.empty());
  EXPECT_EQ(session_->opList, (std::vector<OpObj*>{a, b}));
  EXPECT_TRUE(IsLiveRecord(a, HandleKind::Op));
}

TEST_F(OpObjects, NewOpNeedsALiveSession) {
  // As the exports run it: a refusal becomes the last error.
  const auto guarded = [](SessionObj* s) { return Trap<OpObj*>("test", nullptr, [&] { return newOpObj(s); }); };
  EXPECT_EQ(guarded(nullptr), nullptr);
  EXPECT_EQ(zovafyLastError(), kErrMissingParameter);
  SessionObj notRegistered;
  EXPECT_EQ(guarded(&notRegistered), nullptr);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_TRUE(notRegistered.opList.empty());
}

TEST_F(OpObjects, CleanupUnlinksAndRefusesTheHandleAfterwards) {
  OpObj* a = newOpObj(session_);
  OpObj* b = newOpObj(session_);
  OpObj* c = newOpObj(session_);
  a->headBytes.assign(1000, 0x42);
  a->fileSize = 1000;
  a->containerKey = std::string(64, 'A');
  a->uploadEntries.push_back({"x.pdf", {"m1", "m2"}});
  const ZfOp handleB = OpHandle(b);
  zovafySetSingleByteEncoded(1);
  const void* previous = zovafyVersion();
  ASSERT_NE(*static_cast<const char*>(previous), 0);
  EXPECT_EQ(zovafyCleanup(handleB), 1);
  EXPECT_EQ(zovafyLastError(), 0);
  EXPECT_EQ(*static_cast<const char*>(previous), 0) << "the result text is emptied";
  zovafySetSingleByteEncoded(0);
  EXPECT_EQ(session_->opList, (std::vector<OpObj*>{a, c}));

  // The freed handle is gone: refused, not read, also once a new op may
  // take the freed record's memory.
  EXPECT_EQ(zovafyCleanup(handleB), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  OpObj* d = newOpObj(session_);
  EXPECT_NE(OpHandle(d), handleB);
  EXPECT_EQ(zovafyCleanup(handleB), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(session_->opList, (std::vector<OpObj*>{a, c, d}));

  EXPECT_EQ(zovafyCleanup(OpHandle(a)), 1);
  EXPECT_EQ(zovafyCleanup(OpHandle(c)), 1);
  EXPECT_EQ(zovafyCleanup(OpHandle(d)), 1);
  EXPECT_TRUE(session_->opList.empty());
}

TEST_F(OpObjects, CleanupRefusesWhatIsNotAnOp) {
  EXPECT_EQ(zovafyCleanup(nullptr), 0);
  EXPECT_EQ(zovafyLastError(), kErrMissingParameter);
  // A session handle is not an op handle, nor is a record's address or a
  // small foreign block.
  EXPECT_EQ(zovafyCleanup(reinterpret_cast<ZfOp>(SessionHandle(session_))), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  OpObj* op = newOpObj(session_);
  EXPECT_EQ(zovafyCleanup(reinterpret_cast<ZfOp>(op)), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  auto tiny = std::make_unique<char>('x');
  EXPECT_EQ(zovafyCleanup(reinterpret_cast<ZfOp>(tiny.get())), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
}

}  // namespace
}  // namespace op_obj_test
