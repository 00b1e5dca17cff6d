// One opened message used by several threads at once, as a caller that
// breaks the one-thread-per-session rule would: every read gives its correct
// result, also on an op not read before (its header index and pool of
// decrypting threads are made once), and a cleanup or the session's free
// meanwhile refuses only the reads that start after it; of two threads that
// free one session at once, one frees it; two calls whose callbacks free
// each other's session both end. (Also run by the ThreadSanitizer build, so
// it stays a program of its own.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "exports/handle_lookup.h"
#include "messages/message_open.h"
#include "session/op_obj.h"
#include "session/session.h"
#include "state/sdk_error.h"
#include "bounded_child.h"
#include "zgf_support.h"
#include "zovafy2.h"

using namespace zf;
using namespace zf::sdk;

namespace shared_op_test {
namespace {

const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const char kIV[] = "0F0E0D0C0B0A09080706050403020100";

using zgf::Bytes;
using zgf::Hex;

// Runs body(i) for i = 0 .. n-1 on n threads that start together.
void RunTogether(int n, const std::function<void(int)>& body) {
  std::atomic<int> waiting{n};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// A message of the body and the parts (every second one zipped), at path.
template <size_t N>
zgf::Made MessageWithParts(const std::string& body, const std::string (&parts)[N], const std::string& path) {
  std::string attachments;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) attachments += ",";
    attachments += "{\"name\":\"p" + std::to_string(i) + "\",\"hex\":\"" + Hex(parts[i]) + "\"" +
                   (i % 2 == 1 ? ",\"zip\":true" : "") + "}";
  }
  return zgf::Make(std::string("{\"key\":\"") + kKey + "\",\"iv\":\"" + kIV + "\",\"body\":\"" + body +
                       "\",\"attachments\":[" + attachments + "]}",
                   path);
}

class SharedOp : public ::testing::Test {
 protected:
  void SetUp() override {
    zovafySetSingleByteEncoded(1);
    session_ = zfNewSession("", "", "", "", "");
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    if (session_ != nullptr) zfFreeSession(session_);
  }

  // A new op with the file loaded and its message key, as an open leaves it.
  ZfOp Opened(const zgf::Made& m) { return Opened(session_, m); }
  ZfOp Opened(SessionObj* session, const zgf::Made& m) {
    OpObj* op = newOpObj(session);
    EXPECT_NE(op, nullptr);
    std::string digest;
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, m.path, &digest); }), kOk);
    op->containerKey = m.key;
    return OpHandle(op);
  }

  SessionObj* session_ = nullptr;
  zgf::Scratch dir_;
};

TEST_F(SharedOp, ThreadsUsingAFreshOpAtOnce) {
  // Parts of several read steps (128 KB each), so that every extraction
  // decrypts on the op's threads.
  const size_t step = size_t{128} << 10;
  const std::string parts[] = {Bytes(2 * step + 100, 1), Bytes(2 * step + 7, 2), Bytes(2 * step, 3),
                               Bytes(step + 5000, 4)};
  const zgf::Made m = MessageWithParts("shared body", parts, dir_ / "shared.zgf");
  // Each thread makes one call: an extraction of a part (two of them the
  // same part, to files of their own), the body, or the op's cleanup. A read
  // that starts after the cleanup is refused (77) and writes nothing.
  constexpr int kThreads = 7;
  const int kParts = static_cast<int>(std::size(parts));
  enum Call { kExtract, kBody, kCleanup };
  struct Case {
    const char* what;
    bool cleanup;  // the last thread cleans up
  };
  const Case cases[] = {{"reads only", false}, {"reads and a cleanup", true}};
  for (const Case& c : cases) {
    auto call = [&](int i) {
      return c.cleanup && i == kThreads - 1 ? kCleanup : i % (kParts + 1) == kParts ? kBody : kExtract;
    };
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      const ZfOp op = Opened(m);
      int64_t results[kThreads] = {};
      int64_t codes[kThreads] = {};
      std::string bodies[kThreads];
      auto out = [&](int i) { return dir_ / ("out" + std::to_string(round) + "_" + std::to_string(i)); };
      std::atomic<int> started{0};
      RunTogether(kThreads, [&](int i) {
        if (call(i) == kCleanup) {
          // Once the reads are on their way: some under way, some not yet.
          while (started.load() < kThreads - 1) std::this_thread::yield();
          results[i] = zovafyCleanup(op);
          codes[i] = zovafyLastError();
          return;
        }
        started.fetch_add(1);
        if (call(i) == kBody) {
          const ZfText body = zovafyParseBody(op);
          bodies[i] = body != nullptr ? static_cast<const char*>(body) : "";
          results[i] = bodies[i].empty() ? 0 : 1;
        } else {
          results[i] = zovafyParseExtractFile(op, i % (kParts + 1) + 2, out(i).c_str());
        }
        codes[i] = zovafyLastError();
      });
      for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        if (results[i] == 0 && c.cleanup && call(i) != kCleanup) {
          EXPECT_EQ(codes[i], kErrInvalidParameter);
          EXPECT_FALSE(zgf::fs::exists(out(i)));
          continue;
        }
        EXPECT_EQ(results[i], 1) << "code " << codes[i];
        EXPECT_EQ(codes[i], kOk);
        if (call(i) == kBody) {
          EXPECT_EQ(bodies[i], "shared body");
        } else if (call(i) == kExtract) {
          EXPECT_TRUE(zgf::ReadFile(out(i)) == parts[i % (kParts + 1)]);
        }
        zgf::fs::remove(out(i));
      }
      EXPECT_EQ(zovafyCleanup(op), c.cleanup ? 0 : 1);
    }
  }
}

// What the progress callbacks saw, on any thread, in order.
std::mutex g_eventsMutex;
std::vector<std::string> g_events;
void Note(const std::string& event) {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  g_events.push_back(event);
}
const ZfProgressCallbacks kRecording = {nullptr, [](int64_t, int64_t) { Note("progress"); }, nullptr,
                                        [](int64_t) { Note("end"); }};

class SharedSession : public SharedOp {};

// The session of an op is freed while other threads read the op: each read
// gives its correct result (the session's values in the body included) or,
// once the free has begun, 77 and no file; the free succeeds, and the
// caller's progress, when the login's progress runs, is never called after
// its end.
TEST_F(SharedSession, FreedWhileThreadsReadItsOp) {
  // Over a megabyte of parts, so that extraction steps the progress.
  const size_t step = size_t{128} << 10;
  const std::string parts[] = {Bytes(3 * step + 11, 5), Bytes(3 * step, 6), Bytes(3 * step + 900, 7),
                               Bytes(3 * step + 3, 8)};
  const zgf::Made m = MessageWithParts("Hi [USERNAME]", parts, dir_ / "freed.zgf");
  // Threads 0 to 3 extract a part each, thread 4 reads the body, thread 5
  // frees the session once the others are on their way.
  constexpr int kReaders = 5;
  constexpr int kBody = 4;
  for (const bool progress : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(progress ? "progress running" : "no progress") + ", round " + std::to_string(round));
      SessionObj* s = zfNewSession("", "", "", "", "");
      ASSERT_NE(s, nullptr);
      s->userName = "reader";
      if (progress) {
        // Logged in as far as the reads and the free's logout go; the
        // disconnect finds nobody listening.
        s->providerURL = "https://127.0.0.1:1";
        s->login.connected = 1;
        s->login.progressStarted = true;
        s->progressCallbacks = &kRecording;
      }
      const ZfSession session = SessionHandle(s);
      const ZfOp op = Opened(s, m);
      g_events.clear();
      int64_t results[kReaders + 1] = {};
      int64_t codes[kReaders + 1] = {};
      std::string body;
      auto out = [&](int i) { return dir_ / ("freed" + std::to_string(round) + "_" + std::to_string(i)); };
      std::atomic<int> started{0};
      RunTogether(kReaders + 1, [&](int i) {
        if (i == kReaders) {
          while (started.load() < kReaders) std::this_thread::yield();
          results[i] = zovafyFreeSession(session);
          codes[i] = zovafyLastError();
          return;
        }
        started.fetch_add(1);
        if (i == kBody) {
          const ZfText text = zovafyParseBody(op);
          body = text != nullptr ? static_cast<const char*>(text) : "<null>";
          results[i] = body.empty() ? 0 : 1;
        } else {
          results[i] = zovafyParseExtractFile(op, i + 2, out(i).c_str());
        }
        codes[i] = zovafyLastError();
      });
      EXPECT_EQ(results[kReaders], 0) << "code " << codes[kReaders];
      for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        if (results[i] == 0) {
          EXPECT_EQ(codes[i], kErrInvalidParameter);
          EXPECT_FALSE(zgf::fs::exists(out(i)));
          continue;
        }
        EXPECT_EQ(results[i], 1) << "code " << codes[i];
        EXPECT_EQ(codes[i], kOk);
        if (i == kBody) {
          EXPECT_EQ(body, "Hi reader");
        } else {
          EXPECT_TRUE(zgf::ReadFile(out(i)) == parts[i]);
          zgf::fs::remove(out(i));
        }
      }
      // Freed: both handles are refused from now on.
      EXPECT_EQ(zovafyFreeSession(session), 1);
      EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
      EXPECT_EQ(zovafyCleanup(op), 0);
      EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
      if (progress) {
        const auto end = std::find(g_events.begin(), g_events.end(), "end");
        ASSERT_NE(end, g_events.end()) << "the free's logout ends the progress";
        EXPECT_EQ(std::distance(end, g_events.end()), 1) << "the progress was called after its end";
      } else {
        EXPECT_TRUE(g_events.empty());
      }
    }
  }
}

// Two threads free one session (with an op) at once, many times over:
// exactly one is told it freed the session, the other is refused with 77.
TEST_F(SharedSession, TwoThreadsFreeingItAtOnce) {
  const zgf::Made m = zgf::Make(std::string("{\"key\":\"") + kKey + "\",\"iv\":\"" + kIV +
                                    "\",\"body\":\"twice\",\"attachments\":[{\"name\":\"a\",\"hex\":\"00\"}]}",
                                dir_ / "twice.zgf");
  for (int round = 0; round < 64; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SessionObj* s = zfNewSession("", "", "", "", "");
    ASSERT_NE(s, nullptr);
    const ZfSession session = SessionHandle(s);
    const ZfOp op = Opened(s, m);
    int64_t results[2] = {-1, -1};
    int64_t codes[2] = {-1, -1};
    RunTogether(2, [&](int i) {
      results[i] = zovafyFreeSession(session);
      codes[i] = zovafyLastError();
    });
    const int freed = results[0] == 0 ? 0 : 1;
    EXPECT_EQ(results[freed], 0);
    EXPECT_EQ(results[1 - freed], 1) << "both were told the session is freed";
    EXPECT_EQ(codes[1 - freed], kErrInvalidParameter);
    EXPECT_EQ(zovafyCleanup(op), 0);
    EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
    if (HasFailure()) break;
  }
}

// The two calls of CallbacksFreeingEachOthers: each one's progress callback,
// at its first report, frees what the other call works on, once both calls
// are there, and stays in its call until both frees are over.
enum class Frees { kSession, kOp };
Frees g_frees = Frees::kSession;
std::atomic<int> g_inCallback{0};
std::atomic<int> g_freed{0};
thread_local ZfSession t_otherSession = nullptr;
thread_local ZfOp t_otherOp = nullptr;
thread_local bool t_freeing = false;
thread_local int64_t t_freeResult = -1;
thread_local int64_t t_freeCode = -1;

// Both threads reach the step, or the bound passes.
void MeetWithin(std::atomic<int>& count, int seconds) {
  count.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (count.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

void FreeTheOthers(int64_t, int64_t) {
  if (t_freeing) return;
  t_freeing = true;
  MeetWithin(g_inCallback, 10);
  t_freeResult = g_frees == Frees::kSession ? zovafyFreeSession(t_otherSession) : zovafyCleanup(t_otherOp);
  t_freeCode = zovafyLastError();
  MeetWithin(g_freed, 10);
}
const ZfProgressCallbacks kFreeingTheOthers = {nullptr, &FreeTheOthers, nullptr, nullptr};

// Two threads extract from ops of two sessions, and each one's progress
// callback frees the other's session (or op) while both calls are under
// way. A free inside a call that would wait for another thread's call is
// refused, so neither waits for the other: both are refused (77) and both
// extractions end well; the sessions are freed afterwards. A cleanup waits
// for no call: each op goes, and the extraction on it ends with 77 and no
// file. (A child process with a bound: a hang fails the test.)
TEST_F(SharedSession, CallbacksFreeingEachOthers) {
  const size_t step = size_t{128} << 10;
  // Over a megabyte, so that extraction steps the progress.
  const std::string parts[] = {Bytes(9 * step + 11, 9)};
  const zgf::Made m = MessageWithParts("crossed", parts, dir_ / "crossed.zgf");
  struct Case {
    const char* what;
    Frees frees;
    int64_t freeResult, freeCode;        // of each callback's free
    int64_t extractResult, extractCode;  // of each thread's extraction
    int64_t laterResult;                 // of freeing the thread's own session or op afterwards
  };
  const Case cases[] = {
      {"sessions", Frees::kSession, 1, kErrInvalidParameter, 1, kOk, 0},
      {"ops", Frees::kOp, 1, kOk, 0, kErrInvalidParameter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = dir_ / (std::string(c.what) + ".report");
    auto out = [&](int i) { return dir_ / (std::string(c.what) + std::to_string(i)); };
    const int status = zf::test::RunInChildWithin(60, [&] {
      g_frees = c.frees;
      SessionObj* s[2] = {};
      ZfSession sessions[2] = {};
      ZfOp ops[2] = {};
      for (int i = 0; i < 2; ++i) {
        s[i] = zfNewSession("", "", "", "", "");
        if (s[i] == nullptr) return 2;
        // Logged in as far as the extraction's progress goes; a later
        // logout finds nobody listening.
        s[i]->providerURL = "https://127.0.0.1:1";
        s[i]->login.connected = 1;
        s[i]->login.progressStarted = true;
        s[i]->progressCallbacks = &kFreeingTheOthers;
        sessions[i] = SessionHandle(s[i]);
        ops[i] = Opened(s[i], m);
      }
      int64_t lines[2][5] = {};
      RunTogether(2, [&](int i) {
        t_otherSession = sessions[1 - i];
        t_otherOp = ops[1 - i];
        lines[i][0] = zovafyParseExtractFile(ops[i], 2, out(i).c_str());
        lines[i][1] = zovafyLastError();
        lines[i][2] = t_freeResult;
        lines[i][3] = t_freeCode;
        lines[i][4] = zgf::fs::exists(out(i)) ? (zgf::ReadFile(out(i)) == parts[0] ? 1 : 2) : 0;
      });
      std::ofstream file(report);
      for (int i = 0; i < 2; ++i) {
        for (int64_t v : lines[i]) file << v << ' ';
        file << (c.frees == Frees::kSession ? zovafyFreeSession(sessions[i]) : zovafyCleanup(ops[i])) << '\n';
      }
      return file.good() ? 0 : 3;
    });
    if (status != 0) {
      ADD_FAILURE() << (status == zf::test::kChildTimedOut ? "still running after 60 s: the frees wait for each other"
                                                           : "the child failed: " + std::to_string(status));
      continue;
    }
    std::ifstream file(report);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("thread " + std::to_string(i));
      int64_t extractResult = -1, extractCode = -1, freeResult = -1, freeCode = -1, written = -1, later = -1;
      ASSERT_TRUE(file >> extractResult >> extractCode >> freeResult >> freeCode >> written >> later);
      EXPECT_EQ(freeResult, c.freeResult);
      EXPECT_EQ(freeCode, c.freeCode);
      EXPECT_EQ(extractResult, c.extractResult);
      EXPECT_EQ(extractCode, c.extractCode);
      EXPECT_EQ(written, c.extractResult == 1 ? 1 : 0) << "1: the part, 0: no file, 2: other bytes";
      EXPECT_EQ(later, c.laterResult);
    }
  }
}

}  // namespace
}  // namespace shared_op_test
