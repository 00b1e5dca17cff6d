#include "ui/ui_setup.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "app/config/program_password.h"
#include "app/configuration.h"
#include "app/window_loader.h"
#include "app/window_procedures.h"
#include "services/auto_update.h"
#include "services/desktop.h"
#include "services/settings.h"
#include "ui/ads_window.h"
#include "ui/compose/compose_window.h"
#include "ui/config/config_dialog.h"
#include "ui/config/identity_dialogs.h"
#include "ui/config/password_prompt.h"
#include "ui/payment/payment_window.h"
#include "ui/progress_bar.h"
#include "ui/progress_window.h"
#include "ui/provider/get_config_dialog.h"
#include "ui/reader/reader_window.h"
#include "ui/window_dialogs.h"
#include "ui/window_layout.h"

namespace zc {

bool HasWindowSystem() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

void InstallMainThreadPoster() {
  SetMainThreadPoster([](std::function<void()> procedure) {
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(application, std::move(procedure), Qt::QueuedConnection);
  });
}

void SetUpClientUi() {
  // Without a window system the console dialogs stay: one stderr line each.
  if (HasWindowSystem()) InstallWindowDialogs();
  // An opener that fails after the click is told by the windows' thread.
  InstallMainThreadPoster();

  WindowProcedures procedures = CurrentWindowProcedures();
  procedures.setClipboardText = [](const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(QString::fromStdString(text));
    return true;
  };
  procedures.displayAds = [](ClientContext& ctx, const std::string& adsText) {
    RunAdsWindow(adsText, ctx.settings.zovafyProviderName);
  };
  procedures.setLayoutFont = LoadLayoutFont;
  // A window nobody can see would wait for its close for ever: without a
  // window system each window mode says that the display is missing, and a
  // protected program takes its password from the command line.
  if (HasWindowSystem()) {
    procedures.compose = zovafyCompose;
    procedures.paymentWindow = DisplayZovapay;
    procedures.checkProgramPassword = CheckProgramPasswordWithPrompt;
    procedures.configDialog = [](ClientContext& ctx) { return zovafyConfig(ctx, QApplication::activeWindow()); };
    procedures.identityDialog = [](const std::string& json) {
      return DisplayIdentityJson(json, QApplication::activeWindow());
    };
  } else {
    const WindowProcedures windowless = WindowlessProcedures();
    procedures.compose = windowless.compose;
    procedures.paymentWindow = windowless.paymentWindow;
    procedures.checkProgramPassword = windowless.checkProgramPassword;
    procedures.configDialog = windowless.configDialog;
    procedures.identityDialog = windowless.identityDialog;
  }
  // The reader says itself why it cannot open.
  procedures.openReader = zovafyOpen;
  SetWindowProcedures(procedures);
  SetProgressProcedures(ProgressWindowCallbacks());

  // The update download's progress bar, over the window that asked.
  UpdateProgressProcedures update;
  update.open = [](int mode, int width, int height, const std::string& caption) {
    ShowProgressBar(mode, width, height, nullptr, caption);
  };
  update.set = [](int64_t value) { UpdateProgressBar(value); };
  update.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); };
  update.close = [] { CloseProgressBar(); };
  update.closed = [] { return ProgressBarClosedByUser(); };
  SetUpdateProgressProcedures(update);
  // Without a window system nobody could answer the provider dialog.
  if (HasWindowSystem()) SetProviderConfigDialog(getConfig_main);
}

}  // namespace zc
