// The gallery pictures of what the reader's attachments and replies say: a
// refused program-like file, an attachment that could not be extracted, a
// damaged message file, the overwrite question and the hint that replying
// needs a mail account.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>

#include "common/catalog.h"
#include "gallery/gallery.h"
#include "services/client_texts.h"
#include "services/settings.h"
#include "ui/window_dialogs.h"
#include "support/test_context.h"

namespace {

// Saves the first visible modal window as soon as it shows, then closes it.
void WhenModal(zc_gallery::GalleryContext& ctx, const std::string& name) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &ctx, name] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    ctx.Save(name, w);
    if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
  });
  timer->start();
}

void ShowStatus(zc_gallery::GalleryContext& ctx, const std::string& name, const std::string& text) {
  WhenModal(ctx, name);
  zc::RunStatusWindow(zf::GetErrorMessage(2000), zc::MessageDialogText(-1, text, "", ""),
                      zc::MessageDialogDetails(-1, text, "", ""));
}

}  // namespace

ZC_GALLERY(reader_dangerous_file) { ShowStatus(ctx, "reader_dangerous_file", zc::LangVars(504, "EXTENSION", "exe")); }

ZC_GALLERY(reader_extract_failed) { ShowStatus(ctx, "reader_extract_failed", zc::Lang(505)); }

// A file without the message's header: the error and, below it, what to do.
ZC_GALLERY(reader_damaged_file) {
  WhenModal(ctx, "reader_damaged_file");
  zc::RunStatusWindow(zf::GetErrorMessage(2000), zc::MessageDialogText(62, "", "", ""),
                      zc::MessageDialogDetails(62, "", "", ""));
}

ZC_GALLERY(reader_overwrite_question) {
  zc::WindowDialogs dialogs;
  WhenModal(ctx, "reader_overwrite_question");
  dialogs.Ask(zc::Lang(3), zc::LangVars(507, "FILE", "Quarterly report 2024 (final version).pdf"),
              {zc::Answer::Yes, zc::Answer::No}, zc::Answer::No, zc::DialogIcon::Question);
}

ZC_GALLERY(reader_reply_needs_account) {
  zc::WindowDialogs dialogs;
  WhenModal(ctx, "reader_reply_needs_account");
  dialogs.Message(zc::Lang(1), zc::Lang(205), zc::DialogIcon::Info);
}
