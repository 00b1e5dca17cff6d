// The handle registry makes and frees the records behind handles.
#include <gtest/gtest.h>

#include "state/handles.h"

using namespace zf::sdk;

namespace handles_test {
namespace {

struct Probe : HandleStorage<Probe> {
  int* destroyed = nullptr;
  ~Probe() {
    if (destroyed != nullptr) ++*destroyed;
  }
};

TEST(HandleRegistry, ReleaseRefusesTheHandleAndFreesTheRecordOnce) {
  int destroyed = 0;
  Probe* p = CreateHandle<Probe>(HandleKind::Op);
  ASSERT_NE(p, nullptr);
  p->destroyed = &destroyed;
  EXPECT_TRUE(IsLiveHandle(p, HandleKind::Op));
  EXPECT_FALSE(IsLiveHandle(p, HandleKind::Session)) << "another kind";
  EXPECT_FALSE(IsFreedHandle(p));

  ReleaseHandle(p);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsLiveHandle(p, HandleKind::Op));
  EXPECT_TRUE(IsFreedHandle(p));
  ReleaseHandle(p);  // a stale handle: nothing freed twice
  EXPECT_EQ(destroyed, 1);
}

TEST(HandleRegistry, ReleaseInsideACallbackWaitsForTheOutermostExport) {
  int destroyed = 0;
  Probe* p = CreateHandle<Probe>(HandleKind::Op);
  ASSERT_NE(p, nullptr);
  p->destroyed = &destroyed;
  {
    ExportScope outer;
    {
      ExportScope inner;  // an export called from the outer one's callback
      ReleaseHandle(p);
      EXPECT_FALSE(IsLiveHandle(p, HandleKind::Op)) << "refused at once";
    }
    EXPECT_EQ(destroyed, 0) << "the outer export may still read the record";
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(HandleRegistry, AReusedSlotIsLiveAgainForItsNewRecord) {
  Probe* first = CreateHandle<Probe>(HandleKind::Op);
  ASSERT_NE(first, nullptr);
  const void* address = first;
  ReleaseHandle(first);
  Probe* second = CreateHandle<Probe>(HandleKind::Op);
  ASSERT_NE(second, nullptr);
  // Slots of one size are reused; whichever it got, it is live and not freed.
  EXPECT_TRUE(IsLiveHandle(second, HandleKind::Op));
  EXPECT_FALSE(IsFreedHandle(second));
  EXPECT_EQ(IsFreedHandle(address), second != address);
  ReleaseHandle(second);
}

}  // namespace
}  // namespace handles_test
