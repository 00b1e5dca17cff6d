// On a display of its own: the gallery's check of a window against the
// screen never lets a window pass unchecked when the screen cannot be read,
// and reads again when a read fails once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "gallery/gallery.h"
#include "support/window_test_env.h"

namespace gallery_screen_test {
namespace {

namespace fs = std::filesystem;

// An "xwd" first on PATH for the test's time: a shell script that counts its
// runs in a file beside it and then does what `body` says.
class FakeXwd {
 public:
  explicit FakeXwd(const std::string& body) {
    std::string tmpl = fs::temp_directory_path().string() + "/fake_xwd_XXXXXX";
    folder_ = mkdtemp(tmpl.data());
    realXwd_ = QStandardPaths::findExecutable("xwd").toStdString();
    const std::string script = folder_ + "/xwd";
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << folder_ << "/runs'\n"
                          << "REAL_XWD='" << realXwd_ << "'\nRUNS=$(wc -l < '" << folder_ << "/runs')\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakeXwd() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  int runs() const {
    std::ifstream in(folder_ + "/runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  const std::string& realXwd() const { return realXwd_; }

 private:
  std::string folder_;
  std::string oldPath_;
  std::string realXwd_;
};

struct Case {
  const char* name;
  const char* script;   // after RUNS and REAL_XWD are set
  bool passes;          // the window counts as checked and shown
  int reads;            // runs of xwd
  const char* problem;  // part of the problem text when it does not pass
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenCheck : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenCheck, AnUnreadableScreenIsAProblemAfterItWasReadAgain) {
  const Case& c = GetParam();
  zc_test::TestApplication();
  QLabel window("A window whose screen is read");
  window.resize(320, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
  QTest::qWait(200);
  const FakeXwd xwd(c.script);
  if (xwd.realXwd().empty()) GTEST_SKIP() << "xwd not installed";
  const auto draw = [&] { return window.grab().toImage(); };
  const zc_gallery::ScreenComparison seen = zc_gallery::CompareWithScreen(&window, draw(), draw, 5000);
  EXPECT_EQ(xwd.runs(), c.reads);
  if (c.passes) {
    EXPECT_EQ(seen.problem, "");
    EXPECT_FALSE(seen.shown.isNull());
  } else {
    EXPECT_NE(seen.problem.find(c.problem), std::string::npos) << seen.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ScreenCheck,
    ::testing::Values(Case{"Fails", "exit 1", false, zc_gallery::kScreenReads, "could not be read"},
                      Case{"WritesNothing", "exit 0", false, zc_gallery::kScreenReads, "could not be read"},
                      Case{"FailsOnce", "[ \"$RUNS\" -gt 1 ] && exec \"$REAL_XWD\" \"$@\"\nexit 1", true, 2, ""},
                      Case{"Works", "exec \"$REAL_XWD\" \"$@\"", true, 1, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ScreenRead, AReadThatTakesTooLongEndsAndSaysSo) {
  zc_test::TestApplication();
  const FakeXwd xwd("exec sleep 30");
  std::string why;
  const QImage image = zc_gallery::ReadScreen(QRect(0, 0, 10, 10), &why, 300);
  EXPECT_TRUE(image.isNull());
  EXPECT_NE(why.find("took longer"), std::string::npos) << why;
}

}  // namespace
}  // namespace gallery_screen_test
