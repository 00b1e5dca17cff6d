// The environment of every client window test: a private HOME, TMPDIR and
// XDG_RUNTIME_DIR (made before the QApplication, removed at exit), the
// offscreen platform at 96 dots per inch, one QApplication per process (ended
// by the programs' main, support/window_test_main.cc), and
// recording or scripted stand-ins for the three seams (dialogs, launcher, a
// manual clock that moves only when the code under test waits).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "services/client_context.h"
#include "support/application_end.h"
#include "support/test_context.h"
#include "services/seams.h"
#include "support/seam_fakes.h"
#include "ui/window_layout.h"

namespace zc_test {

// Private folders for the process, set before anything reads them.
class PrivateFolders {
 public:
  static PrivateFolders& Get() {
    static PrivateFolders folders;
    return folders;
  }
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string tmp() const { return root_ + "/tmp"; }

 private:
  PrivateFolders() {
    std::string t = "/tmp/zc_client_test_XXXXXX";
    if (mkdtemp(t.data()) == nullptr) return;
    root_ = t;
    for (const char* sub : {"/home", "/tmp", "/runtime"}) std::filesystem::create_directories(root_ + sub);
    std::filesystem::permissions(root_ + "/runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home().c_str(), 1);
    setenv("TMPDIR", tmp().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen screen reports 96 dots per inch: screen factor 1.
    setenv("QT_FONT_DPI", "96", 0);
  }
  ~PrivateFolders() {
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  std::string root_;
};

inline QApplication*& TestApplicationSlot() {
  static QApplication* app = nullptr;
  return app;
}

// The process's QApplication, created on first use.
inline QApplication& TestApplication() {
  PrivateFolders::Get();
  static int argc = 1;
  static char name[] = "zclient_test";
  static char* argv[] = {name, nullptr};
  QApplication*& app = TestApplicationSlot();
  if (app == nullptr) {
    zc::ConfigureWindowSystem();
    app = new QApplication(argc, argv);
  }
  return *app;
}

// Ends the process's QApplication and what it holds, after the last test.
inline void EndTestApplication() {
  EndApplication(TestApplicationSlot());
  TestApplicationSlot() = nullptr;
}

// The fixture: the three seams replaced for the test, restored after it.
class ClientTestEnv : public ::testing::Test {
 protected:
  ClientTestEnv() {
    TestApplication();
    zc::SetClock(&clock);
    zc::SetDialogs(&dialogs);
    zc::SetLauncher(&launcher);
  }
  ~ClientTestEnv() override {
    zc::SetClock(nullptr);
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
  }
  ManualClock clock;
  RecordingDialogs dialogs;
  RecordingLauncher launcher;
  // The test's context, handed to the code under test; it lives as long as
  // the test's process (one process per test).
  zc::ClientContext& context = zctest::TestContext();
};

}  // namespace zc_test
