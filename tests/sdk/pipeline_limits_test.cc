// Extraction under the limits of the process it runs in, each case in a
// child process: memory that runs out on the pipeline's own threads (in this
// program every allocation through operator new can be made to fail on any
// thread but the test's own), an address space too small for the usual
// decrypting threads, and a user allowed few threads. The extraction writes
// the part whole, or ends with 70 and writes nothing; the process goes on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/errors.h"
#include "exports/frame.h"
#include "messages/message_open.h"
#include "messages/message_parse.h"
#include "session/op_obj.h"
#include "session/session.h"
#include "state/thread_state.h"
#include "child_process.h"
#include "crypto_support.h"
#include "zgf_support.h"
#include "zovafy2.h"

namespace {

std::atomic<bool> failOnOtherThreads{false};
const pthread_t testThread = pthread_self();

bool FailHere() {
  return failOnOtherThreads.load(std::memory_order_relaxed) && !pthread_equal(pthread_self(), testThread);
}

void* Allocate(size_t n) {
  if (FailHere()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

// The replacements hand out and take back memory of malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace zf;
using namespace zf::sdk;

class PipelineLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    zovafySetSingleByteEncoded(1);
    // Several read steps of text that zipping shrinks, still several steps
    // once zipped (a part of one step is decrypted without threads).
    uint64_t noise = 1;
    char hex[17];
    while (text_.size() < 900000) {
      noise = noise * 6364136223846793005u + 1442695040888963407u;
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(noise));
      text_ += "line " + std::to_string(text_.size()) + " of an attachment " + hex + "\n";
    }
  }
  // A message whose one entry is this text with the given JSON members (it
  // is also the body).
  zgf::Made Make(const std::string& members) {
    return zgf::Make("{\"key\":\"" + zf::test::kTestKey + "\",\"iv\":\"" + zf::test::kTestIV +
                         "\",\"body\":null,\"bodyFilename\":\"a.txt\",\"attachments\":[{\"name\":\"a.txt\","
                         "\"hex\":\"" +
                         zf::test::ToHex(text_) + "\"" + members + "}]}",
                     dir_ / "m.zgf");
  }
  // In a child: the message opened into a new op object with its key.
  static OpObj* Open(const zgf::Made& m) {
    OpObj* op = newOpObj(zfNewSession("", "", "", "", ""));
    std::string digest;
    if (CodeOf([&] { LoadMessageFile(op, m.path, &digest); }) != kOk) return nullptr;
    op->containerKey = m.key;
    return op;
  }
  // Checks what an extraction to dest gave: the text, or 70 and no file.
  void ExpectExtracted(const zf::test::ChildResult& child, int64_t result) {
    ASSERT_TRUE(child.exited) << child.Describe();
    EXPECT_EQ(child.answers[0], result);
    if (result == 0) {
      EXPECT_EQ(child.answers[1], kErrUserHome);
      EXPECT_FALSE(zgf::fs::exists(dest_));
    } else {
      EXPECT_EQ(child.answers[1], 12345);
      EXPECT_TRUE(zgf::ReadFile(dest_) == text_);
    }
    EXPECT_TRUE(zgf::Listing(dir_.path(), ".zovafy-").empty());
    zgf::fs::remove(dest_);
  }

  // The extraction of entry 1 as its export runs it: a failure passes the
  // boundary's trap into the last error.
  int64_t ExtractTrapped(OpObj& op) {
    return Trap<int64_t>("zovafyParseExtractFile", 0, [&]() -> int64_t {
      zfParseExtractFile(op, 1, dest_);
      return 1;
    });
  }

  zgf::Scratch dir_;
  const std::string dest_ = dir_ / "a.txt";
  std::string text_;
};

// Every thread of the pipeline out of memory: the decrypting threads and the
// writing thread report it without allocating, and the extraction ends with
// 70. Writing to a file needs no memory on the writing thread.
TEST_F(PipelineLimits, ThreadsOutOfMemoryEndTheExtractionWithItsCode) {
  struct Case {
    const char* what;
    std::string members;  // JSON members of the entry besides name and content
    bool body;            // read as the body (into memory) or written to a file
    int64_t result;       // of the extraction; 0 fails with 70
  };
  const Case cases[] = {
      {"decrypting threads, zipped part", ",\"zip\":true", false, 0},
      {"decrypting threads, part not zipped", "", false, 0},
      {"decrypting threads, body", "", true, 0},
      {"writing thread, body in memory", ",\"zip\":true,\"encrypt\":false", true, 0},
      {"writing thread, file", ",\"zip\":true,\"encrypt\":false", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = Make(c.members);
    ExpectExtracted(zf::test::RunInChild(2,
                                         [&]() -> std::vector<int64_t> {
                                           OpObj* op = Open(m);
                                           if (op == nullptr) return {-2, -2};
                                           SetLastError(12345);
                                           failOnOtherThreads = true;
                                           const int64_t result =
                                               c.body ? Trap<int64_t>("zovafyParseBody", 0,
                                                                      [&]() -> int64_t { return zfParseBody(*op) == text_; })
                                                      : ExtractTrapped(*op);
                                           failOnOtherThreads = false;
                                           return {result, zovafyLastError()};
                                         }),
                    c.result);
  }
}

// An address space with room for few or no decrypting threads of their own
// (each may take an allocator arena): the steps are decrypted on as many as
// fit, or on the caller's thread, and the part reads whole. (Not under the
// address sanitizer, which reserves its shadow memory up front.)
TEST_F(PipelineLimits, SmallAddressSpaceStillExtracts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
  const zgf::Made m = Make(",\"zip\":true");
  for (rlim_t room : {rlim_t{64} << 20, rlim_t{300} << 20}) {
    SCOPED_TRACE(std::to_string(room >> 20) + " MB");
    ExpectExtracted(zf::test::RunInChild(2,
                                         [&]() -> std::vector<int64_t> {
                                           if (!zf::test::LimitAddressSpace(room)) return {-1, -1};
                                           OpObj* op = Open(m);
                                           if (op == nullptr) return {-2, -2};
                                           SetLastError(12345);
                                           return {ExtractTrapped(*op), zovafyLastError()};
                                         }),
                    1);
  }
}

// A user allowed few threads (RLIMIT_NPROC): what cannot run on a thread of
// its own runs on the caller's, and the part reads whole.
TEST_F(PipelineLimits, FewThreadsStillExtract) {
  const zgf::Made m = Make(",\"zip\":true");
  for (rlim_t extra : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(extra) + " threads");
    ExpectExtracted(zf::test::RunInChild(2,
                                         [&]() -> std::vector<int64_t> {
                                           if (!zf::test::LimitThreads(extra, {dir_.path()})) return {-1, -1};
                                           OpObj* op = Open(m);
                                           if (op == nullptr) return {-2, -2};
                                           SetLastError(12345);
                                           return {ExtractTrapped(*op), zovafyLastError()};
                                         }),
                    1);
  }
}

}  // namespace
