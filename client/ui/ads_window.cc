#include "ui/ads_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "app/ads_text.h"
#include "app/layout_math.h"
#include "common/files.h"
#include "common/log.h"
#include "common/transport.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

// How long one pass waits for events before it looks at the clock again.
constexpr int64_t kPassWaitMs = 10;

// What the window's gadgets reported since the last pass.
struct Noted {
  bool pictureClicked = false;
  bool buttonClicked = false;
  bool closeRequested = false;
};

class AdsEvents : public QObject {
 public:
  AdsEvents(Noted* noted, QObject* window, QObject* picture) : noted_(noted), window_(window), picture_(picture) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == window_ && event->type() == QEvent::Close) {
      // The window closes only when the countdown ends.
      noted_->closeRequested = true;
      event->ignore();
      return true;
    }
    if (object == window_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      noted_->closeRequested = true;
      return true;
    }
    if (object == picture_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      noted_->pictureClicked = true;
    return false;
  }

 private:
  Noted* noted_;
  QObject* window_;
  QObject* picture_;
};

}  // namespace

void RunAdsWindow(const std::string& adsText, const std::string& providerName) {
  const float scale = GetScreenScale();
  const AdsText ads = ParseAdsText(adsText, scale);
  if (zf::FileSize(ads.picturePath).value_or(0) < 1) {
    ZF_LOG(zf::kCrit, "ERROR: Ads image is not available (missing '" + ads.picturePath + "').");
    return;
  }
  ZF_LOG(zf::kVerb, "Ads image is '" + ads.picturePath + "'.");
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;

  WindowLayout& layout = SharedWindowLayout();
  QPointer<QDialog> window =
      OpenScaledWindow(layout, 10, 10, 500, 380, Lang(Text::PrivateTitle),
                       kWindowTool | kWindowCentred | kWindowFixedSize | kWindowStayOnTop | kWindowHidden, nullptr);
  if (window.isNull()) return;
  window->setObjectName("adsWindow");
  SetWindowBackground(window, 0xFFFFFF);
  layout.window = window;

  QImage picture(QString::fromStdString(ads.picturePath));
  if (picture.isNull()) ZF_LOG(zf::kWarn, "ads picture cannot be read: " + ads.picturePath);
  if (!picture.isNull() && scale != 1.0f)
    picture = picture.scaled(static_cast<int>(ScaleCoordinate(picture.width(), scale)),
                             static_cast<int>(ScaleCoordinate(picture.height(), scale)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
  QLabel* image = CreateScaledImage(layout, window, 0, 40, 500, 300, picture);
  image->setObjectName("picture");
  image->setMouseTracking(true);
  QPushButton* button = CreateScaledButton(layout, window, 180, 350, 140, 22, "please wait");
  button->setObjectName("button");
  button->setEnabled(false);
  QLabel* notice =
      CreateScaledText(layout, window, 10, 5, 480, 30, LangVars(Text::FreeServiceSupplied, "PROVIDER", providerName));
  notice->setObjectName("notice");
  notice->setStyleSheet("background-color: white;");

  Noted noted;
  AdsEvents filter(&noted, window, image);
  window->installEventFilter(&filter);
  image->installEventFilter(&filter);
  QObject::connect(button, &QPushButton::clicked, window, [&noted] { noted.buttonClicked = true; });

  window->show();
  window->raise();
  window->activateWindow();

  Clock& clock = CurrentClock();
  const std::string mainTitle = Lang(Text::PrivateTitle);
  // One phase: `seconds` of countdown on the button with the caption text.
  auto runPhase = [&](int64_t seconds, Text captionId, bool closable) {
    const int64_t start = clock.NowMs();
    int64_t shown = 0;
    noted = Noted();
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (window.isNull()) return;
      const int64_t now = clock.NowMs();
      const int64_t remaining = seconds - (now - start) / 1000;
      if (remaining != shown) {
        button->setText(QString::fromStdString(LangVars(captionId, "SEC", std::to_string(remaining))));
        shown = remaining;
      }
      const QPoint at = image->mapFromGlobal(QCursor::pos());
      const int hit = HitAdsLink(ads.links, at.x(), at.y());
      const std::string title = hit < 0 ? mainTitle
                                        : LangVars(Text::ClickToOpenLink, "LINK",
                                                   zf::GetURLPartEx(ads.links[static_cast<size_t>(hit)].Url, "/WS/"));
      if (window->windowTitle().toStdString() != title) window->setWindowTitle(QString::fromStdString(title));
      if (noted.pictureClicked && hit >= 0) OpenAdsLink(ads.links[static_cast<size_t>(hit)].Url);
      if (closable && (noted.buttonClicked || noted.closeRequested)) return;
      // Anything else, a close request while waiting included, is dropped.
      noted = Noted();
      clock.SleepMs(kPassWaitMs);
      const int64_t after = clock.NowMs();
      if (after - start > seconds * 1000 || after < start) return;
    }
  };

  runPhase(3, Text::PleaseWaitSeconds, false);
  if (!window.isNull()) {
    button->setEnabled(true);
    button->setText(QString::fromStdString(Lang(Text::Ok)));
    runPhase(20, Text::OkSeconds, true);
  }
  if (!window.isNull()) {
    window->removeEventFilter(&filter);
    delete window.data();
  }
}

}  // namespace zc
