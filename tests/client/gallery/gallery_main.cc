// The gallery program: gallery <output folder>. Renders every registered
// window in each language of the client's catalog at the current screen
// factor into <output folder>/<language>/, then checks every picture.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdlib.h>
#include <unistd.h>

#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/catalog.h"
#include "gallery/gallery.h"
#include "services/auto_update.h"
#include "services/client_texts.h"
#include "services/get_config.h"
#include "services/proxy_texts.h"
#include "services/sdk_gui_texts.h"
#include "services/settings.h"
#include "services/smtp_texts.h"
#include "support/application_end.h"
#include "support/test_context.h"
#include "support/text_fit.h"
#include "ui/config/config_dialog.h"
#include "ui/screen_colormap.h"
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

// Every table of texts in that language, as start-up loads them.
void LoadLanguage(const std::string& language) {
  zf::InitErrorMessages(language);
  zc::LoadClientCatalog(language);
  zc::InitLanguageSdkGui(language);
  zc::InitLanguageGetConfig(language);
  zc::InitLanguageGetProxy(language);
  zc::InitLanguageGetSMTP(language);
  zc::InitLanguageAutoUpdate(language);
  zctest::TestContext().settings.language = language;
}

// How long the screen may take to show a window as it drew itself.
constexpr int kScreenWait = 20000;

}  // namespace

bool RegisterGallery(const char* name, GalleryFunction function) {
  Registry().push_back({name, function});
  return true;
}

void GalleryContext::Save(const std::string& name, QWidget* widget) {
  QWidget* window = widget->window();
  const QPointer<QWidget> open(window);
  QCoreApplication::processEvents();
  // What the window draws now, and its texts that do not fit.
  QImage drawn;
  std::vector<std::string> clipped;
  const auto draw = [&] {
    drawn = window->grab().toImage();
    clipped = zc_test::ClippedTexts(window);
  };
  const auto keep = [&] {
    SaveImage(name, drawn);
    for (const std::string& text : clipped) fitProblems_.push_back(name + ": " + text);
  };
  if (QGuiApplication::platformName() != "xcb") {
    draw();
    keep();
    return;
  }
  // Drawn once the window is on the screen, laid out and placed as it stays.
  const bool exposed = QTest::qWaitForWindowExposed(window, 5000);
  QCoreApplication::processEvents();
  draw();
  if (!exposed) {
    keep();
    screenProblems_.push_back(name + ": never shown on the screen");
    return;
  }
  const ScreenComparison seen = CompareWithScreen(
      window, drawn,
      [&] {
        if (!open.isNull()) draw();
        return drawn;
      },
      kScreenWait);
  keep();
  if (!seen.shown.isNull()) SaveImage(name + ".screen", seen.shown);
  if (!seen.problem.empty()) screenProblems_.push_back(name + ": " + seen.problem);
}

void GalleryContext::SaveImage(const std::string& name, const QImage& image) {
  const std::string path = folder_ + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  saved_.push_back(path);
}

std::string GalleryContext::FixtureFolder() const { return gFixtures; }

void SaveToolTip(GalleryContext& ctx, const std::string& name, QWidget* gadget) {
  // What a pause of the mouse over the gadget sends it.
  const QPoint at = gadget->rect().center();
  QHelpEvent hover(QEvent::ToolTip, at, gadget->mapToGlobal(at));
  QApplication::sendEvent(gadget, &hover);
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->inherits("QTipLabel")) ctx.Save(name, w);
  QToolTip::hideText();
}

void SaveConfigDialogFrom(GalleryContext& ctx, const std::string& name, QWidget* button) {
  const zc::WindowProcedures before = zc::CurrentWindowProcedures();
  zc::WindowProcedures procedures = before;
  procedures.configDialog = [](zc::ClientContext& c) { return zc::zovafyConfig(c, QApplication::activeWindow()); };
  zc::SetWindowProcedures(procedures);
  QWidget* owner = button->window();
  owner->activateWindow();
  if (!QTest::qWaitForWindowActive(owner, 5000))
    std::fprintf(stderr, "%s: the window never became active\n", name.c_str());
  WhenShown("configDialog", [&ctx, name](QWidget* w) {
    ctx.Save(name, w);
    static_cast<QDialog*>(w)->reject();
  });
  QTest::mouseClick(button, Qt::LeftButton);
  zc::SetWindowProcedures(before);
}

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
  // The engine's sandbox cannot run as root.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  zc_gallery::gFixtures = root;

  zc::ConfigureWindowSystem();
  // Ended before the exit handlers run (support/application_end.h).
  auto* app = new QApplication(argc, argv);
  zc::ShareScreenColormap();
  // As start-up does with the settings' default font.
  const QFont font("FreeSans", 10);
  QApplication::setFont(font);
  zc::SetLayoutFont(zc::SharedWindowLayout(), font);
  const std::string out = argv[1];
  std::printf("screen factor %.2f\n", zc::GetScreenScale());

  // The languages of the client's catalog, as its language choice lists them.
  zc::LoadClientCatalog("en");
  const std::vector<std::string> languages = zc::ClientCatalogTable().languageCodes;
  int failures = 0;
  std::set<std::string> names;
  for (const auto& entry : zc_gallery::Registry()) {
    if (!names.insert(entry.name).second) {
      std::fprintf(stderr, "%s: registered twice\n", entry.name);
      ++failures;
    }
  }
  for (const std::string& code : languages) {
    const std::string language = zf::AsciiLower(code);
    const std::string folder = out + "/" + language;
    std::filesystem::create_directories(folder);
    for (const auto& entry : zc_gallery::Registry()) {
      zc_gallery::LoadLanguage(language);
      zc_gallery::GalleryContext ctx(folder, language);
      zc::SetClock(&ctx.clock);
      zc::SetDialogs(&ctx.dialogs);
      zc::SetLauncher(&ctx.launcher);
      entry.function(ctx);
      zc::SetClock(nullptr);
      zc::SetDialogs(nullptr);
      zc::SetLauncher(nullptr);
      if (ctx.saved().empty()) {
        std::fprintf(stderr, "%s (%s): saved no picture\n", entry.name, language.c_str());
        ++failures;
      }
      for (const std::string& problem : ctx.fitProblems()) {
        std::fprintf(stderr, "%s/%s\n", folder.c_str(), problem.c_str());
        ++failures;
      }
      for (const std::string& problem : ctx.screenProblems()) {
        std::fprintf(stderr, "%s/%s\n", folder.c_str(), problem.c_str());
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
  }
  zc_test::EndApplication(app);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("gallery: %zu windows in %zu languages, %d problems\n", names.size(), languages.size(), failures);
  return failures == 0 ? 0 : 1;
}
