// The handle registry makes and frees the records behind handles.
#include <gtest/gtest.h>

#include <atomic>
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

// An op is held by its session: an export reading the op keeps the session
// in memory as well, when another thread releases both.
TEST(HandleRegistry, AReaderOfAHeldRecordKeepsItsHolder) {
  int destroyed[2] = {0, 0};
  Probe* holder = CreateRecord<Probe>(HandleKind::Session);
  ASSERT_NE(holder, nullptr);
  holder->destroyed = &destroyed[0];
  Probe* held = CreateRecord<Probe>(HandleKind::Op, holder);
  ASSERT_NE(held, nullptr);
  held->destroyed = &destroyed[1];
  {
    ExportScope reading;
    ASSERT_EQ(LiveRecord(HandleOf(held), HandleKind::Op), held);
    std::thread([&] {
      ExportScope freeing;
      EXPECT_TRUE(ReleaseRecord(held));
      EXPECT_TRUE(ReleaseRecord(holder));
    }).join();
    EXPECT_EQ(destroyed[0], 0) << "the holder was freed under the reader";
    EXPECT_EQ(destroyed[1], 0);
  }
  EXPECT_EQ(destroyed[0], 1);
  EXPECT_EQ(destroyed[1], 1);
  int other = 0;
  EXPECT_EQ(CreateRecord<Probe>(HandleKind::Op, &other), nullptr) << "a holder that is not live";
}

// A thread that begins freeing a record is the only one that may: the
// record's handle and those of the records it holds are refused to other
// threads at once, while its own thread still reaches them; it goes on once
// the exports of other threads that use them have returned.
TEST(HandleRegistry, BeginReleaseClaimsTheRecordAndWaitsForOtherThreads) {
  int destroyed[2] = {0, 0};
  Probe* holder = CreateRecord<Probe>(HandleKind::Session);
  ASSERT_NE(holder, nullptr);
  holder->destroyed = &destroyed[0];
  Probe* held = CreateRecord<Probe>(HandleKind::Op, holder);
  ASSERT_NE(held, nullptr);
  held->destroyed = &destroyed[1];
  void* holderHandle = HandleOf(holder);
  void* heldHandle = HandleOf(held);
  std::atomic<bool> reading{false}, readerDone{false}, begun{false};
  std::thread reader([&] {
    ExportScope scope;
    EXPECT_EQ(LiveRecord(heldHandle, HandleKind::Op), held);
    reading = true;
    while (!readerDone) std::this_thread::yield();
    EXPECT_FALSE(begun) << "the free went on while an export read";
  });
  while (!reading) std::this_thread::yield();
  std::thread freeing([&] {
    ExportScope scope;
    ASSERT_EQ(LiveRecord(holderHandle, HandleKind::Session), holder);
    EXPECT_TRUE(BeginRelease(holder));
    begun = true;
    EXPECT_EQ(LiveRecord(heldHandle, HandleKind::Op), held) << "the freeing thread reaches them";
    EXPECT_FALSE(BeginRelease(holder)) << "claimed once";
    EXPECT_TRUE(ReleaseRecord(held));
    EXPECT_TRUE(ReleaseRecord(holder));
  });
  // Claimed: refused here from now on, though still live.
  while (LiveRecord(holderHandle, HandleKind::Session) != nullptr) std::this_thread::yield();
  EXPECT_EQ(LiveRecord(heldHandle, HandleKind::Op), nullptr);
  EXPECT_TRUE(IsFreedHandle(holderHandle));
  EXPECT_TRUE(IsFreedHandle(heldHandle));
  EXPECT_TRUE(IsLiveRecord(holder, HandleKind::Session));
  EXPECT_FALSE(BeginRelease(holder));
  EXPECT_FALSE(ReleaseRecord(holder)) << "another thread frees it";
  EXPECT_FALSE(begun);
  readerDone = true;
  reader.join();
  freeing.join();
  EXPECT_TRUE(begun);
  EXPECT_EQ(destroyed[0], 1);
  EXPECT_EQ(destroyed[1], 1);
  EXPECT_TRUE(IsFreedHandle(holderHandle));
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
