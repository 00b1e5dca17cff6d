// The gallery pictures of sending a composed message: the progress window
// while the e-mail goes out, the question after a failed sending and the
// trust question for an untrusted certificate, and what a Create says when
// its message is kept unconfirmed, registered but kept under its pending
// name, or could not be written, in the box and on the connection line.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "app/window_procedures.h"
#include "gallery/gallery.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "ui/progress_window.h"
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

ZC_GALLERY(compose_sending) {
  zc::OpenProgressWindow();
  const std::u16string text = zc::SdkText(zc::Lang(528));
  zc::SetProgressText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  zc::SetProgressValue(0, 42);
  ctx.Save("compose_sending", zc::CurrentProgressWindow());
  zc::CloseProgressWindow(0);
}

ZC_GALLERY(compose_send_failed) {
  SaveNextBox(ctx, "compose_send_failed");
  zc::WindowDialogs dialogs;
  dialogs.Ask(zc::Lang(1),
              zc::Lang(513) + "\n\nLogin denied Details(Login denied: 535 5.7.8 Authentication credentials invalid)",
              {zc::Answer::Yes, zc::Answer::No}, zc::Answer::No, zc::DialogIcon::Question);
}

ZC_GALLERY(compose_trust_server) {
  SaveNextBox(ctx, "compose_trust_server");
  zc::WindowDialogs dialogs;
  dialogs.Ask(zc::Lang(524), zc::LangVars(525, "SERVER", "mail.example.org:587"), {zc::Answer::Yes, zc::Answer::No},
              zc::Answer::No, zc::DialogIcon::Warning);
}

// After a Create whose registration the provider did not confirm: the
// catalog's text, then where the message is kept.
ZC_GALLERY(compose_kept_unconfirmed) {
  SaveNextBox(ctx, "compose_kept_unconfirmed");
  zc::WindowDialogs dialogs;
  dialogs.Message(zc::Lang(1),
                  zc::LangVars(581, "PATH", "/home/erika/Documents/Rechnungen 2026/zovafy_pending_k3Rb9QxT2m.zgf"),
                  zc::DialogIcon::Warning);
}

ZC_GALLERY(compose_not_written) {
  SaveNextBox(ctx, "compose_not_written");
  zc::WindowDialogs dialogs;
  dialogs.Message(zc::Lang(1),
                  zc::LangVars(562, "FILE", "/media/erika/USB-STICK/Rechnungen/invoice_march.zgf", "REASON",
                               "No space left on device"),
                  zc::DialogIcon::Warning);
}

// A registered message whose file could not take its name: the ids, where
// it is and why.
ZC_GALLERY(compose_registered_kept) {
  SaveNextBox(ctx, "compose_registered_kept");
  zc::WindowDialogs dialogs;
  dialogs.Message(
      zc::Lang(1),
      zc::LangVars(583, "IDS", "1940548800|1940548801", "PATH",
                   "/home/erika/.zovafy/unsent/zovafy_pending_u2ck403olf.zgf", "REASON", "Read-only file system"),
      zc::DialogIcon::Warning);
}

// The connection line at the end of that Create: the longest of the lines
// that end a compose.
ZC_GALLERY(compose_connection_registered_kept) {
  zc::OpenProgressWindow();
  zc::SetProgressValue(0, 90);
  const std::u16string text =
      zc::SdkText(zc::ShownSdkStatusText("zovafy-file registered, kept under its pending name: 1940548800: "
                                         "/proc/self/fd/14/zovafy_pending_u2ck403olf.zgf: "
                                         "Read-only file system"));
  zc::SetProgressText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  ctx.Save("compose_connection_registered_kept", zc::CurrentProgressWindow());
  zc::CloseProgressWindow(0);
}
