// A private user folder, the real SDK, both loggers at level 5 into one file
// that is searched for every secret the test named once the test is over,
// and recording dialog and launcher seams.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "services/client_context.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"
#include "temp_dir.h"

namespace zctest {

struct ShownMessage {
  std::string title;
  std::string text;
};

class RecordingDialogs : public zc::Dialogs {
 public:
  void Message(const std::string& title, const std::string& text, zc::DialogIcon) override {
    shown.push_back({title, text});
  }
  zc::Answer Ask(const std::string& title, const std::string& text, const std::vector<zc::Answer>&,
                 zc::Answer defaultAnswer, zc::DialogIcon) override {
    shown.push_back({title, text});
    return defaultAnswer;
  }
  std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string Folder(const std::string&, const std::string&) override { return {}; }
  std::string Input(const std::string&, const std::string&, const std::string&, bool, bool* ok) override {
    *ok = false;
    return {};
  }
  std::vector<ShownMessage> shown;
};

// Records what would be started and starts nothing.
class RecordingLauncher : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>&) override {
    started.push_back(argv);
    return true;
  }
  int Run(const std::vector<std::string>& argv, std::string*, const std::vector<std::string>&, size_t) override {
    started.push_back(argv);
    return -1;
  }
  std::vector<std::vector<std::string>> started;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ClientStateTest : public ::testing::Test {
 protected:
  static constexpr const char* kLogProbe = "level-5 logging is on for this test";

  // The SDK of the build tree, bound once for the whole process.
  static bool BindBuiltSdk() {
    static const bool bound = zc::BindSdkExports(dlopen(ZOVAFY2_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL));
    return bound;
  }

  void SetUp() override {
    ASSERT_TRUE(BindBuiltSdk()) << dlerror();
    ASSERT_FALSE(home_.path().empty());
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("ZOVAFYTEMP");
    ASSERT_EQ(zf::GetAppDataDir(), UserDir());  // made here, 0700
    log_ = home_ / "client.log";
    zf::SetLogFilePath(log_);
    zf::SetLogLevel(zf::kVerb);
    const std::u16string sdkLog = zc::SdkText(log_);
    zc::sdk::zovafySetLogFilePath(sdkLog.c_str());
    zc::sdk::zovafySetLogLevel(zf::kVerb);
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&launcher_);
    machineCode_ = zc::cryptoGetMachineCodeStr();
    ASSERT_EQ(machineCode_.size(), 64u);
    Secret(machineCode_);
    ctx_.deviceKey = machineCode_;
    ZF_LOG(zf::kVerb, kLogProbe);
  }

  void TearDown() override {
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    zf::SetLogLevel(zf::kLogOff);
    zc::sdk::zovafySetLogLevel(0);
    const std::string log = ReadBytes(log_);
    EXPECT_NE(log.find(kLogProbe), std::string::npos) << "the level-5 log was not written";
    for (const std::string& s : secrets_)
      EXPECT_EQ(log.find(s), std::string::npos) << "a secret reached the log: " << s;
  }

  // A value that must never appear in the log.
  void Secret(const std::string& value) { secrets_.push_back(value); }

  std::string UserDir() const { return home_.path() + "/.zovafy/"; }
  std::string IniPath() const { return UserDir() + "zovafy_client.ini"; }

  // The test's own context, handed to the code under test.
  zc::ClientContext ctx_;
  TempDir home_;
  std::string log_;
  std::string machineCode_;
  std::vector<std::string> secrets_;
  RecordingDialogs dialogs_;
  RecordingLauncher launcher_;
};

}  // namespace zctest
