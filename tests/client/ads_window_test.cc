// The ads window: the text parser, the countdown and its two phases on a
// manual clock, closing refused while waiting, and links opened only for
// web addresses through the launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <set>

#include "app/ads_text.h"
#include "common/log.h"
#include "services/client_texts.h"
#include "support/window_test_env.h"
#include "ui/ads_window.h"

namespace ads_window_test {
namespace {

TEST(AdsText, Parse) {
  struct Case {
    std::string text;
    float scale;
    std::string path;
    std::vector<zc::AdsLink> links;
  };
  const Case cases[] = {
      {"", 1.0f, "", {}},
      {"/c/ad.png", 1.0f, "/c/ad.png", {}},  // no "|": no areas
      {"/c/ad.png|", 1.0f, "/c/ad.png", {}},
      {"/c/ad.png|https://a.example/x;10;20;100;50", 1.0f, "/c/ad.png", {{"https://a.example/x", 10, 20, 100, 50}}},
      // Scaled and rounded half to even: 12.5 → 12, 37.5 → 38.
      {"p|u;10;30;100;50", 1.25f, "p", {{"u", 12, 38, 125, 62}}},
      {"p|u;10;30;100;50", 1.5f, "p", {{"u", 15, 45, 150, 75}}},
      {"p|u;10;30;100;50", 2.0f, "p", {{"u", 20, 60, 200, 100}}},
      // Right edge beyond 500, bottom beyond 300: never hit.
      {"p|u;450;10;51;10|v;0;250;10;51|w;0;0;500;300",
       1.0f,
       "p",
       {{"u", 450, 10, 0, 10}, {"v", 0, 250, 10, 0}, {"w", 0, 0, 500, 300}}},
      // Not numbers count 0, negatives are kept unless the edge falls before 0.
      {"p|u;x;;7a;-5|v;-20;-20;30;10", 1.0f, "p", {{"u", 0, 0, 7, 0}, {"v", -20, -20, 30, 0}}},
      // Huge values cannot overflow.
      {"p|u;99999999999999999999999;1;1;1", 1.0f, "p", {{"u", 1000000000, 1, 0, 1}}},
      // The first empty field ends the list.
      {"p|u;1;1;2;2||v;1;1;2;2", 1.0f, "p", {{"u", 1, 1, 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.scale));
    const zc::AdsText ads = zc::ParseAdsText(c.text, c.scale);
    EXPECT_EQ(ads.picturePath, c.path);
    ASSERT_EQ(ads.links.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(ads.links[i].Url, c.links[i].Url);
      EXPECT_EQ(ads.links[i].X, c.links[i].X);
      EXPECT_EQ(ads.links[i].Y, c.links[i].Y);
      EXPECT_EQ(ads.links[i].Width, c.links[i].Width);
      EXPECT_EQ(ads.links[i].Height, c.links[i].Height);
    }
  }
}

TEST(AdsText, HitIsStrictAndTheLastAreaWins) {
  const std::vector<zc::AdsLink> links = {{"a", 10, 10, 100, 50}, {"b", 50, 20, 100, 50}, {"c", 0, 0, 0, 300}};
  struct Case {
    int x, y, hit;
  };
  const Case cases[] = {{20, 20, 0},   {10, 20, -1}, {60, 30, 1}, {109, 59, 1}, {140, 69, 1},
                        {150, 30, -1}, {30, 60, -1}, {0, 0, -1},  {5, 100, -1}};
  for (const Case& c : cases) EXPECT_EQ(zc::HitAdsLink(links, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(AdsText, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://ads.example/x?y=1", true},
      {"HTTP://ads.example", true},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"httpx://a", false},
      {"mailto:a@b.c", false},
      {"ads.example/x", false},
      {"https://a.example/x y", false},
      {"https://a.example/\n-x", false},
      {"", false},
  };
  zc_test::RecordingLauncher launcher;
  zc::SetLauncher(&launcher);
  for (const Case& c : cases) {
    EXPECT_EQ(zc::IsOpenableAdsLink(c.url), c.opens) << c.url;
    EXPECT_EQ(zc::OpenAdsLink(c.url), c.opens) << c.url;
  }
  zc::SetLauncher(nullptr);
  ASSERT_EQ(launcher.started.size(), 2u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", "https://ads.example/x?y=1"}));
}

class AdsWindow : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    picture_ = zc_test::PrivateFolders::Get().tmp() + "/ad.png";
    QImage image(500, 300, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 240));
    ASSERT_TRUE(image.save(QString::fromStdString(picture_)));
    // Every wait of the window records what it shows, then runs the script.
    clock.onSleep = [this](int64_t now) {
      QWidget* w = Window();
      if (w == nullptr) return;
      auto* button = w->findChild<QPushButton*>("button");
      const std::string caption = button->text().toStdString();
      if (captions.empty() || captions.back() != caption) captions.push_back(caption);
      titles.insert(w->windowTitle().toStdString());
      if (!buttonEnabledSeen && button->isEnabled()) buttonEnabledSeen = true;
      if (script) script(now - start, w);
    };
    start = clock.now;
  }
  static QWidget* Window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "adsWindow" && w->isVisible()) return w;
    return nullptr;
  }
  std::string picture_;
  int64_t start = 0;
  std::vector<std::string> captions;
  std::set<std::string> titles;
  bool buttonEnabledSeen = false;
  std::function<void(int64_t, QWidget*)> script;
};

TEST_F(AdsWindow, CountsDownBothPhasesAndClosesByItself) {
  zc::RunAdsWindow(picture_, "Test <Provider>");
  EXPECT_EQ(captions, (std::vector<std::string>{"Please wait (3)...",
                                                "Please wait (2)...",
                                                "Please wait (1)...",
                                                "Please wait (0)...",
                                                "OK (20)",
                                                "OK (19)",
                                                "OK (18)",
                                                "OK (17)",
                                                "OK (16)",
                                                "OK (15)",
                                                "OK (14)",
                                                "OK (13)",
                                                "OK (12)",
                                                "OK (11)",
                                                "OK (10)",
                                                "OK (9)",
                                                "OK (8)",
                                                "OK (7)",
                                                "OK (6)",
                                                "OK (5)",
                                                "OK (4)",
                                                "OK (3)",
                                                "OK (2)",
                                                "OK (1)",
                                                "OK (0)"}));
  // 3 s of waiting and 20 s of closing, on the manual clock only.
  EXPECT_GT(clock.now - start, 23000);
  EXPECT_LT(clock.now - start, 23100);
  EXPECT_EQ(titles, (std::set<std::string>{"zovamail private"}));
  EXPECT_EQ(Window(), nullptr);
}

TEST_F(AdsWindow, CloseAndButtonIgnoredWhileWaitingThenOk) {
  std::string notice;
  bool openAt2500 = false;
  script = [&](int64_t t, QWidget* w) {
    if (t == 500) notice = w->findChild<QLabel*>("notice")->text().toStdString();
    if (t == 1000) w->close();
    if (t == 1500) QTest::keyClick(w, Qt::Key_Escape);
    if (t == 2000) QTest::mouseClick(w->findChild<QPushButton*>("button"), Qt::LeftButton);
    if (t == 2500) openAt2500 = w->isVisible();
    if (t == 8000) QTest::mouseClick(w->findChild<QPushButton*>("button"), Qt::LeftButton);
  };
  zc::RunAdsWindow(picture_ + "|", "Test <Provider>");
  EXPECT_TRUE(openAt2500);
  EXPECT_EQ(notice, "This free of charge service is supplied to you by Test <Provider> and zovafy.");
  EXPECT_TRUE(buttonEnabledSeen);
  // Ended by the OK click at 8 s, not by the countdown.
  EXPECT_GE(clock.now - start, 8000);
  EXPECT_LT(clock.now - start, 8100);
  EXPECT_EQ(captions.back(), "OK (16)");
}

TEST_F(AdsWindow, CloseRequestEndsTheClosingPhase) {
  script = [](int64_t t, QWidget* w) {
    if (t == 4000) w->close();
  };
  zc::RunAdsWindow(picture_, "p");
  EXPECT_LT(clock.now - start, 4100);
  EXPECT_EQ(Window(), nullptr);
}

TEST_F(AdsWindow, ClockGoingBackEndsAPhase) {
  bool jumped = false;
  script = [this, &jumped](int64_t t, QWidget*) {
    if (t == 1000 && !jumped) {
      jumped = true;
      clock.now -= 5000;
    }
  };
  zc::RunAdsWindow(picture_, "p");
  // Both phases ended at once: the waiting one went back, the closing one
  // started after it and ran its 20 s.
  EXPECT_EQ(captions.front(), "Please wait (3)...");
  ASSERT_GE(captions.size(), 2u);
  EXPECT_EQ(captions[1], "OK (20)");
}

TEST_F(AdsWindow, LinksUnderThePointerSetTheTitleAndOpenWebAddressesOnly) {
  const std::string text = picture_ + "|https://one.example/a;10;10;100;100|file:///etc/passwd;200;10;100;100";
  std::set<std::string> seen;
  script = [&](int64_t t, QWidget* w) {
    auto* image = w->findChild<QLabel*>("picture");
    auto click = [image](int x, int y) {
      QCursor::setPos(image->mapToGlobal(QPoint(x, y)));
      QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
      QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    };
    if (t == 500) QCursor::setPos(image->mapToGlobal(QPoint(50, 50)));
    if (t == 600) seen.insert(w->windowTitle().toStdString());
    if (t == 700) click(50, 50);
    if (t == 800) click(250, 50);
    if (t == 900) click(150, 200);  // outside every area
    if (t == 1000) QCursor::setPos(image->mapToGlobal(QPoint(400, 250)));
    if (t == 1100) seen.insert(w->windowTitle().toStdString());
    if (t == 4000) w->close();
  };
  zc::RunAdsWindow(text, "p");
  EXPECT_EQ(seen, (std::set<std::string>{"Click to open one.example", "zovamail private"}));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", "https://one.example/a"}));
}

TEST_F(AdsWindow, MissingOrEmptyPictureShowsNothing) {
  const std::string empty = zc_test::PrivateFolders::Get().tmp() + "/empty.png";
  std::ofstream(empty).close();
  std::vector<std::string> lines;
  zf::Logger_SetCallback(&zf::ProcessLogger(), [&lines](const std::string& l) { lines.push_back(l); });
  zf::Logger_EnsureInit();
  zf::SetLogLevel(5);
  for (const std::string& text : {std::string(), std::string("/nonexistent/ad.png|u;1;1;1;1"), empty}) {
    clock.now = start;
    zc::RunAdsWindow(text, "p");
    EXPECT_EQ(clock.now, start) << "no window, no waiting";
  }
  zf::SetLogLevel(0);
  zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
  std::vector<std::string> errors;
  for (const std::string& l : lines)
    if (l.find("ERROR: Ads image is not available") != std::string::npos) errors.push_back(l);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[0], testing::HasSubstr("(missing '')."));
  EXPECT_THAT(errors[1], testing::HasSubstr("(missing '/nonexistent/ad.png')."));
}

TEST_F(AdsWindow, UnreadablePictureStillCountsDown) {
  const std::string junk = zc_test::PrivateFolders::Get().tmp() + "/junk.png";
  std::ofstream(junk) << "not a picture";
  zc::RunAdsWindow(junk, "p");
  EXPECT_GT(clock.now - start, 23000);
}

}  // namespace
}  // namespace ads_window_test
