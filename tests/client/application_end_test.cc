// The window test programs end their application before the process exits:
// a window left open with a web page in it, a page the application owns and
// the reader's profile go first, the profile after its pages, and the
// application is gone when the exit handlers run. Checked at exit, where a
// fault makes the program's exit status 1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/window_test_env.h"
#include "ui/reader/reader_web_view.h"

namespace application_end_test {
namespace {

std::vector<std::string>& Ended() {
  static std::vector<std::string> ended;
  return ended;
}

void RecordEnd(QObject* object, const std::string& name) {
  QObject::connect(object, &QObject::destroyed, [name] { Ended().push_back(name); });
}

std::string FaultAtExit() {
  if (QCoreApplication::instance() != nullptr) return "the application still exists";
  const std::vector<std::string>& ended = Ended();
  std::string order;
  for (const std::string& name : ended) order += (order.empty() ? "" : ", ") + name;
  const auto at = [&ended](const char* name) {
    return std::find(ended.begin(), ended.end(), name) - ended.begin();
  };
  if (ended.size() != 4 || at("application") != 3 || at("profile") != 2)
    return "ended in the order " + order + "; the pages, then the profile, then the application";
  return std::string();
}

void CheckAtExit() {
  const std::string fault = FaultAtExit();
  if (fault.empty()) return;
  std::fprintf(stderr, "At exit: %s.\n", fault.c_str());
  std::fflush(stderr);
  _exit(1);
}

TEST(TestProgramEnd, WindowsPagesAndProfileEndBeforeTheApplicationAndItBeforeExit) {
  QApplication& app = zc_test::TestApplication();
  Ended().clear();
  ASSERT_EQ(std::atexit(CheckAtExit), 0);
  RecordEnd(&app, "application");

  QWebEngineProfile* profile = zc::ReaderWebProfile();
  RecordEnd(profile, "profile");
  auto* view = new QWebEngineView;
  auto* page = new zc::ReaderWebPage(view);
  view->setPage(page);
  RecordEnd(page, "page in a window");
  auto* owned = new QWebEnginePage(profile, &app);
  RecordEnd(owned, "page of the application");

  // The engine runs: both pages have loaded, and the window is on the screen.
  QSignalSpy windowLoaded(page, &QWebEnginePage::loadFinished);
  QSignalSpy ownedLoaded(owned, &QWebEnginePage::loadFinished);
  page->loadAllowed(QUrl("about:blank"));
  owned->load(QUrl("about:blank"));
  view->show();
  ASSERT_TRUE(windowLoaded.count() > 0 || windowLoaded.wait(60000));
  ASSERT_TRUE(ownedLoaded.count() > 0 || ownedLoaded.wait(60000));
  EXPECT_TRUE(windowLoaded.first().first().toBool());
  EXPECT_TRUE(view->isVisible());
  // All of it stays for the program's main to end.
  EXPECT_TRUE(Ended().empty());
}

}  // namespace
}  // namespace application_end_test
