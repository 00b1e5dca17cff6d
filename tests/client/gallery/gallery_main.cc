// The gallery program: gallery <output folder>. Renders every registered
// window at the current screen factor, then checks every picture.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdlib.h>
#include <unistd.h>

#include "common/catalog.h"
#include "gallery/gallery.h"
#include "services/client_texts.h"
#include "services/sdk_gui_texts.h"
#include "ui/window_layout.h"

namespace zc_gallery {
namespace {

struct Entry {
  const char* name;
  GalleryFunction function;
};

std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

std::string gFixtures;

// Not blank: more than one colour, and not everything the same as the corner.
bool Blank(const QImage& image) {
  if (image.isNull() || image.width() < 2 || image.height() < 2) return true;
  const QRgb corner = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != corner) return false;
  return true;
}

}  // namespace

bool RegisterGallery(const char* name, GalleryFunction function) {
  Registry().push_back({name, function});
  return true;
}

void GalleryContext::Save(const std::string& name, QWidget* widget) {
  QCoreApplication::processEvents();
  SaveImage(name, widget->window()->grab().toImage());
}

void GalleryContext::SaveImage(const std::string& name, const QImage& image) {
  const std::string path = folder_ + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  saved_.push_back(path);
}

std::string GalleryContext::FixtureFolder() const { return gFixtures; }

void WhenShown(const QString& objectName, std::function<void(QWidget*)> step) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, objectName, step] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->objectName() == objectName) {
        timer->stop();
        timer->deleteLater();
        step(w);
        return;
      }
    }
  });
  timer->start();
}

}  // namespace zc_gallery

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // A private home and temporary folder for the run.
  std::string root = "/tmp/zc_gallery_XXXXXX";
  if (mkdtemp(root.data()) == nullptr) return 2;
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/runtime");
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("TMPDIR", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Web views draw without OpenGL on the offscreen platform through Qt
  // Quick's software renderer, so the gallery needs no display; the
  // engine's sandbox cannot run as root.
  setenv("QT_QUICK_BACKEND", "software", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  zc_gallery::gFixtures = root;

  zc::ConfigureHighDpi();
  QApplication app(argc, argv);
  // As start-up does with the settings' default font.
  const QFont font("FreeSans", 10);
  QApplication::setFont(font);
  zc::SetLayoutFont(zc::SharedWindowLayout(), font);
  zf::InitErrorMessages("en");
  zc::LoadClientCatalog("en");
  zc::InitLanguageSdkGui("en");
  const std::string out = argv[1];
  std::filesystem::create_directories(out);
  std::printf("screen factor %.2f\n", zc::GetScreenScale());

  int failures = 0;
  std::set<std::string> names;
  for (const auto& entry : zc_gallery::Registry()) {
    if (!names.insert(entry.name).second) {
      std::fprintf(stderr, "%s: registered twice\n", entry.name);
      ++failures;
      continue;
    }
    zc_gallery::GalleryContext ctx(out);
    zc::SetClock(&ctx.clock);
    zc::SetDialogs(&ctx.dialogs);
    zc::SetLauncher(&ctx.launcher);
    entry.function(ctx);
    zc::SetClock(nullptr);
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    if (ctx.saved().empty()) {
      std::fprintf(stderr, "%s: saved no picture\n", entry.name);
      ++failures;
    }
    for (const std::string& path : ctx.saved()) {
      const QImage image(QString::fromStdString(path));
      if (image.isNull()) {
        std::fprintf(stderr, "%s: missing or unreadable\n", path.c_str());
        ++failures;
      } else if (zc_gallery::Blank(image)) {
        std::fprintf(stderr, "%s: blank\n", path.c_str());
        ++failures;
      } else {
        std::printf("%s %dx%d\n", path.c_str(), image.width(), image.height());
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("gallery: %zu windows, %d problems\n", names.size(), failures);
  return failures == 0 ? 0 : 1;
}
