// The window gallery: every window of the client rendered with fixture data
// into PNG files, so a reviewer can look at them. A window joins with one
// registration in any source file of the gallery program:
//
//   ZC_GALLERY(message_dialog) {
//     ... open the window, then ctx.Save("message_dialog", widget);
//   }
//
// (a new source file joins the program with
// target_sources(zclient_gallery PRIVATE gallery/<file>.cc) in tests/client).
// The program runs every registration once in each language of the client's
// catalog, at the screen factor it was started with (QT_FONT_DPI 96 or 144),
// and checks that each registration saved at least one picture and none is
// blank. On a window system (Xvfb) every picture also comes as the screen
// shows it, read the way xwd reads the screen, and the two must agree.
#pragma once
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "support/seam_fakes.h"

namespace zc_gallery {

class GalleryContext {
 public:
  GalleryContext(std::string folder, std::string language)
      : folder_(std::move(folder)), language_(std::move(language)) {}
  // Saves the widget's window as "<name>.png" and, on a window system, the
  // screen where the window is as "<name>.screen.png".
  void Save(const std::string& name, QWidget* widget);
  void SaveImage(const std::string& name, const QImage& image);
  // A folder for fixture files of this run.
  std::string FixtureFolder() const;
  const std::vector<std::string>& saved() const { return saved_; }
  // The language of this run ("en", "de", ...), its texts already loaded.
  const std::string& language() const { return language_; }
  // Windows whose screen picture differs from what they drew.
  const std::vector<std::string>& screenProblems() const { return screenProblems_; }
  // Texts that do not fit their gadgets.
  const std::vector<std::string>& fitProblems() const { return fitProblems_; }
  // The seams during a registration: a manual clock and recording dialogs
  // and launcher.
  zc_test::ManualClock clock;
  zc_test::RecordingDialogs dialogs;
  zc_test::RecordingLauncher launcher;

 private:
  std::string folder_;
  std::string language_;
  std::vector<std::string> saved_;
  std::vector<std::string> screenProblems_;
  std::vector<std::string> fitProblems_;
};

using GalleryFunction = void (*)(GalleryContext&);
bool RegisterGallery(const char* name, GalleryFunction function);

// Runs `step` on the visible top-level widget with that object name as soon
// as a modal loop shows it.
void WhenShown(const QString& objectName, std::function<void(QWidget*)> step);

// Saves the tool tip that hovering over `gadget` shows, then hides it.
void SaveToolTip(GalleryContext& ctx, const std::string& name, QWidget* gadget);
// Clicks `button` of the active window with the configuration dialog
// registered as start-up registers it (over the active window) and saves
// the dialog it opens.
void SaveConfigDialogFrom(GalleryContext& ctx, const std::string& name, QWidget* button);

// The part `area` of the screen (all of it for a null area) as the X tools
// read it (xwd -root: window by window, by visual and colormap), cut to the
// screen; a null image off a window system, without xwd, when xwd fails or
// takes longer than `waitMs`, or off the screen, and then `*why` (when given)
// says which.
QImage ReadScreen(const QRect& area = QRect(), std::string* why = nullptr, int waitMs = 30000);

// A window held against the screen.
struct ScreenComparison {
  QImage shown;         // the screen where the window is; null when never read
  std::string problem;  // "" when the screen shows the window as it drew it
};
// Reads the screen where the window is until it shows `drawn`, what the
// window drew, or `waitMs` have passed; before each new try the window is
// drawn again (`redraw`), since the screen may lag behind it. A screen that
// cannot be read is read again, kScreenReads times in all, and then is a
// problem: a window left unchecked must not pass for a checked one.
ScreenComparison CompareWithScreen(QWidget* window, QImage drawn, const std::function<QImage()>& redraw, int waitMs);
constexpr int kScreenReads = 3;
// The share (0..1) of the pixels of `drawn` that `shown` shows otherwise.
double DifferentShare(const QImage& drawn, const QImage& shown);

}  // namespace zc_gallery

#define ZC_GALLERY(name)                                         \
  static void gallery_##name(::zc_gallery::GalleryContext& ctx); \
  [[maybe_unused]] static const bool gallery_registered_##name = \
      ::zc_gallery::RegisterGallery(#name, &gallery_##name);     \
  static void gallery_##name(::zc_gallery::GalleryContext& ctx)
