// The client's progress procedures, each followed by a note of what the
// progress window shows right after it ran: "<procedure>: <bar value>
// '<status text>'", " hidden" when the window is not visible, or
// "<procedure>: no window".
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <string>
#include <vector>

#include "services/sdk_binding.h"
#include "services/sdk_gui_texts.h"
#include "support/window_test_env.h"
#include "ui/progress_window.h"

namespace zc_test {

// The windows' application, and the SDK library of this build tree bound as
// the client binds it, trusting the test provider's CA; sdkGui in English.
inline void BindBuiltSdk(const char* library, const std::string& caFile) {
  TestApplication();
  void* handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_TRUE(zc::BindSdkExports(handle));
  const std::u16string ca = zc::SdkText(caFile);
  zc::sdk::zovafySetCACertFile(ca.c_str());
  zc::InitLanguageSdkGui("en");
}

inline std::vector<std::string> gSeen;

inline void Snapshot(const char* what) {
  QWidget* w = zc::CurrentProgressWindow();
  if (w == nullptr) {
    gSeen.push_back(std::string(what) + ": no window");
    return;
  }
  gSeen.push_back(std::string(what) + ": " + std::to_string(w->findChild<QProgressBar*>("bar")->value()) + " '" +
                  w->findChild<QLabel*>("status")->text().toStdString() + "'" + (w->isVisible() ? "" : " hidden"));
}

inline const ZfProgressCallbacks kClientProgress = zc::ProgressWindowCallbacks();
inline const ZfProgressCallbacks kWatched = {[] {
                                               const int64_t context = kClientProgress.start();
                                               Snapshot("start");
                                               return context;
                                             },
                                             [](int64_t c, int64_t p) {
                                               kClientProgress.progress(c, p);
                                               Snapshot("progress");
                                             },
                                             [](int64_t c, const uint16_t* t) {
                                               kClientProgress.statusText(c, t);
                                               Snapshot("status");
                                             },
                                             [](int64_t c) {
                                               kClientProgress.end(c);
                                               Snapshot("end");
                                             }};

}  // namespace zc_test
