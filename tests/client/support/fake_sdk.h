// A fake of the SDK's 57 exports for the client's tests: scripted answers, a
// record of the calls, and text results in one per-thread buffer that the
// next text export overwrites, as the real library does. Unit tests point
// the client's entry points at it (BindFakeSdk); the test tree also builds it
// as a stub libzovafy2.so for whole-program runs, where the environment
// steers it (FAKE_SDK_CALLS names a file that receives one line per call,
// FAKE_SDK_NO_MACHINE_CODE=1 makes the machine code a null result).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakesdk {

struct State {
  bool newSessionFails = false;
  int64_t newSessionError = 64;
  int64_t loginResult = 1;
  int64_t loginError = 10;
  int64_t setProxyResult = 1;
  int64_t displayAds = 0;
  bool nullTexts = false;  // every text export returns a null pointer
  bool noMachineCode = false;
  std::string version = "fake sdk 1.0";
  std::string username;
  std::string realName;
  std::string checksum;
  std::string configuration;
  std::string ads;
  // Not empty: zovafyComposeZovamail writes this to its path (mode 0644,
  // replacing what is there, as the library does under the umask 022),
  // remembers the path in composedPath and answers with an op whose
  // transaction ids are transactionIds. Empty: it fails.
  std::string composedContent;
  std::string composedPath;
  std::string transactionIds;
  // Not 0: zovafyComposeZovamail writes the file all the same and then
  // fails with this code, as the library does when the compose's session
  // was freed after the registration came in.
  int64_t composeFailsAfterWrite = 0;
  // The status text zovafyComposeZovamail reports at its end through the
  // progress record it was given (ZF_STATUS_FILE_* of zovafy2.h): by default
  // "saved" with the path it wrote. When not empty, this text instead, with
  // "<PATH>" replaced by the path it wrote (or was given, when it writes
  // nothing); a compose that fails reports it all the same.
  std::string composeStatus;
  // Not empty: the name (in the given path's folder) that
  // zovafyComposeZovamail writes the file under and reports, as the library
  // does when another file took the given name meanwhile.
  std::string composedName;
  // Runs inside zovafyComposeZovamail once composedPath is set, before the
  // file is written ("write"), and inside zovafyGetTransactionIds ("ids"),
  // which the client asks once the file is there: a test changes the file
  // system at that moment.
  std::function<void(const std::string& moment)> during;
  // One entry per call: the export's name and its arguments joined by "|".
  std::vector<std::string> calls;
};

State& state();
void Reset();
// Only the export names of the recorded calls, in order.
std::vector<std::string> CallNames();

// The fake's cipher: reversible, and only with the same key.
std::string FakeEncrypt(const std::string& plain, const std::string& key);
// The machine code the fake answers with.
constexpr const char* kMachineCode = "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0";

// Points every zc::sdk entry point at the fake.
void BindFakeSdk();

}  // namespace fakesdk
