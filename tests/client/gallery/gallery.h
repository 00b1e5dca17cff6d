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
// The program runs every registration once at the screen factor it was
// started with (QT_FONT_DPI 96 or 144 on the offscreen platform) and checks
// that each registration saved at least one picture and none is blank.
#pragma once
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "support/seam_fakes.h"

namespace zc_gallery {

class GalleryContext {
 public:
  explicit GalleryContext(std::string folder) : folder_(std::move(folder)) {}
  // Saves the widget's window as "<name>.png".
  void Save(const std::string& name, QWidget* widget);
  void SaveImage(const std::string& name, const QImage& image);
  // A folder for fixture files of this run.
  std::string FixtureFolder() const;
  const std::vector<std::string>& saved() const { return saved_; }
  // The seams during a registration: a manual clock and recording dialogs
  // and launcher.
  zc_test::ManualClock clock;
  zc_test::RecordingDialogs dialogs;
  zc_test::RecordingLauncher launcher;

 private:
  std::string folder_;
  std::vector<std::string> saved_;
};

using GalleryFunction = void (*)(GalleryContext&);
bool RegisterGallery(const char* name, GalleryFunction function);

// Runs `step` on the visible top-level widget with that object name as soon
// as a modal loop shows it.
void WhenShown(const QString& objectName, std::function<void(QWidget*)> step);

}  // namespace zc_gallery

#define ZC_GALLERY(name)                                         \
  static void gallery_##name(::zc_gallery::GalleryContext& ctx); \
  [[maybe_unused]] static const bool gallery_registered_##name = \
      ::zc_gallery::RegisterGallery(#name, &gallery_##name);     \
  static void gallery_##name(::zc_gallery::GalleryContext& ctx)
