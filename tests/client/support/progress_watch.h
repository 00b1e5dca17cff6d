// The client's progress procedures, each followed by a note of what the
// progress window shows right after it ran: "<procedure>: <bar value>
// '<status text>'", " hidden" when the window is not visible, or
// "<procedure>: no window".
#pragma once
#include <QLabel>
#include <QProgressBar>
#include <string>
#include <vector>

#include "ui/progress_window.h"

namespace zc_test {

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
