// The handle registry makes and frees the records behind handles.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "state/handles.h"

using namespace zf::sdk;

namespace handles_test {
namespace {

struct Probe {
  int* destroyed = nullptr;
  ~Probe() {
    if (destroyed != nullptr) ++*destroyed;
  }
};

TEST(HandleRegistry, ReleaseRefusesTheHandleAndFreesTheRecordOnce) {
  int destroyed = 0;
  Probe* p = CreateRecord<Probe>(HandleKind::Op);
  ASSERT_NE(p, nullptr);
  p->destroyed = &destroyed;
  void* handle = HandleOf(p);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(handle, static_cast<void*>(p)) << "a handle is not the record's address";
  EXPECT_EQ(LiveRecord(handle, HandleKind::Op), p);
  EXPECT_EQ(LiveRecord(handle, HandleKind::Session), nullptr) << "another kind";
  EXPECT_EQ(LiveRecord(p, HandleKind::Op), nullptr) << "the record's address is no handle";
  EXPECT_TRUE(IsLiveRecord(p, HandleKind::Op));
  EXPECT_FALSE(IsLiveRecord(p, HandleKind::Session));
  EXPECT_FALSE(IsFreedHandle(handle));

  ReleaseRecord(p);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(LiveRecord(handle, HandleKind::Op), nullptr);
  EXPECT_TRUE(IsFreedHandle(handle));
  ReleaseRecord(p);  // a stale record: nothing freed twice
  EXPECT_EQ(destroyed, 1);
}

TEST(HandleRegistry, ReleaseInsideACallbackWaitsForTheOutermostExport) {
  int destroyed = 0;
  Probe* p = CreateRecord<Probe>(HandleKind::Op);
  ASSERT_NE(p, nullptr);
  p->destroyed = &destroyed;
  void* handle = HandleOf(p);
  {
    ExportScope outer;
    {
      ExportScope inner;  // an export called from the outer one's callback
      ReleaseRecord(p);
      EXPECT_EQ(LiveRecord(handle, HandleKind::Op), nullptr) << "refused at once";
      EXPECT_FALSE(IsLiveRecord(p, HandleKind::Op));
    }
    EXPECT_EQ(destroyed, 0) << "the outer export may still read the record";
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(HandleRegistry, ARecordReleasedByAnotherThreadOutlivesTheExportsUsingIt) {
  int destroyed = 0;
  Probe* p = CreateRecord<Probe>(HandleKind::Op);
  ASSERT_NE(p, nullptr);
  p->destroyed = &destroyed;
  void* handle = HandleOf(p);
  {
    ExportScope reading;  // an export at work on the record
    ASSERT_EQ(LiveRecord(handle, HandleKind::Op), p);
    std::thread([&] {
      ExportScope cleaning;  // another thread's export releases it
      EXPECT_TRUE(ReleaseRecord(p));
      EXPECT_FALSE(ReleaseRecord(p)) << "released once";
    }).join();
    EXPECT_EQ(destroyed, 0) << "the reading export still holds it";
    EXPECT_EQ(LiveRecord(handle, HandleKind::Op), nullptr) << "refused to later calls";
    EXPECT_FALSE(IsLiveRecord(p, HandleKind::Op));
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(HandleRegistry, AFreedHandleIsNeverLiveAgain) {
  // Records of one kind made and freed in turn, some kept: each gets a
  // handle never given before, while the records' memory is reused.
  std::set<void*> given;
  std::vector<Probe*> kept;
  for (int i = 0; i < 5000; ++i) {  // more than one block of handle values
    for (HandleKind kind : {HandleKind::Session, HandleKind::Op}) {
      Probe* p = CreateRecord<Probe>(kind);
      ASSERT_NE(p, nullptr);
      void* handle = HandleOf(p);
      ASSERT_TRUE(given.insert(handle).second) << "handle given twice after " << i;
      if (i % 100 == 0) {
        kept.push_back(p);
      } else {
        ReleaseRecord(p);
      }
    }
  }
  for (void* handle : given) {
    const bool live =
        LiveRecord(handle, HandleKind::Session) != nullptr || LiveRecord(handle, HandleKind::Op) != nullptr;
    EXPECT_EQ(IsFreedHandle(handle), !live);
  }
  for (Probe* p : kept) ReleaseRecord(p);
  for (void* handle : given) {
    EXPECT_EQ(LiveRecord(handle, HandleKind::Session), nullptr);
    EXPECT_EQ(LiveRecord(handle, HandleKind::Op), nullptr);
    EXPECT_TRUE(IsFreedHandle(handle));
  }
  int local = 0;
  EXPECT_FALSE(IsFreedHandle(&local)) << "never given";
  EXPECT_FALSE(IsFreedHandle(nullptr));
}

}  // namespace
}  // namespace handles_test
