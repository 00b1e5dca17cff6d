// The gallery pictures of the update check: its question, the download's
// progress bar and the message of a failed download.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "gallery/gallery.h"
#include "services/auto_update.h"
#include "ui/progress_bar.h"
#include "ui/window_dialogs.h"

namespace {

// Saves the message box the dialogs show next and closes it.
void SaveNextBox(zc_gallery::GalleryContext& ctx, const std::string& name) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &ctx, name] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      ctx.Save(name, box);
      box->done(QMessageBox::No);
      return;
    }
  });
  timer->start();
}

}  // namespace

ZC_GALLERY(update_question) {
  SaveNextBox(ctx, "update_question");
  zc::WindowDialogs dialogs;
  dialogs.Ask(zc::AutoUpdateTextVars(1, "NAME", "zovafy"),
              zc::AutoUpdateTextVars(2, "VERSION", "4.5.0-4301", "NAME", "zovafy"), {zc::Answer::Yes, zc::Answer::No},
              zc::Answer::No, zc::DialogIcon::Question);
  SaveNextBox(ctx, "update_link_question");
  dialogs.Ask(zc::AutoUpdateTextVars(1, "NAME", "zovafy"),
              zc::AutoUpdateTextVars(9, "VERSION", "4.5.0-4301", "NAME", "zovafy"), {zc::Answer::Yes, zc::Answer::No},
              zc::Answer::No, zc::DialogIcon::Question);
}

ZC_GALLERY(update_download) {
  QWidget parent;
  parent.setGeometry(100, 100, 500, 300);
  parent.show();
  zc::ShowProgressBar(1, 200, 30, &parent, "Download...");
  zc::UpdateProgressBar(45);
  ctx.Save("update_download", zc::CurrentProgressBar());
  zc::CloseProgressBar();
}

ZC_GALLERY(update_failed) {
  SaveNextBox(ctx, "update_failed");
  zc::WindowDialogs().Message("Info", zc::AutoUpdateText(7), zc::DialogIcon::Info);
}
