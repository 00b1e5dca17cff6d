#include "ui/provider/get_config_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <optional>

#include "common/errors.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/endpoints.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "ui/config/proxy_dialog.h"
#include "ui/dialog_definitions.h"
#include "ui/progress_bar.h"
#include "ui/provider/provider_pictures.h"
#include "ui/provider/provider_windows.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"
#include "ui/xml_dialog.h"

namespace zc {
namespace {

// One pass of the dialog's loop waits this long; the reset dialog polls its
// worker at the slower pace.
constexpr int64_t kPassWaitMs = 10;
constexpr int64_t kResetPollMs = 100;

// Addresses are compared in lower case, whatever the script.
std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

std::string Trimmed(const QLineEdit* field) {
  return field == nullptr ? std::string() : zf::TrimBlanks(field->text().toStdString());
}

// The session of the provider-list download: no provider, no user, the
// proxy chosen for the lookup service.
ZfSession NewListSession(const ProxyChoice& proxy) {
  ZfSession session = SdkNewSession("", "", "", "", "");
  if (session == nullptr) {
    ZF_LOG(zf::kCrit, "Can not create a session for the provider list: " + std::to_string(sdk::zovafyLastError()));
    return nullptr;
  }
  SdkSetProxy(session, proxy.proxy, proxy.user, proxy.password);
  SdkSetAppData(session, kAppName, kAppVersionText);
  return session;
}

void HideSignUpWithoutAddress(const std::string& signUpUrl) {
  ProviderWindowGadgets& w = ProviderWindow();
  if (signUpUrl.empty() && !w.signUpButton.isNull()) SetCanvasButtonState(w.signUpButton, 1);
}

// The provider window after the login window, with the address (as user
// name) and password carried over.
void SwitchToProviderWindow(ZfSession session, const std::string& user, const std::string& password,
                            const std::string& signUpUrl) {
  getConfig_OpenProviderWindow(session, "");
  ProviderWindowGadgets& w = ProviderWindow();
  if (!w.userField.isNull()) w.userField->setText(Q(user));
  if (!w.passwordField.isNull()) w.passwordField->setText(Q(password));
  HideSignUpWithoutAddress(signUpUrl);
}

// Keeps the reset dialog open while its worker runs.
class BusyFilter : public QObject {
 public:
  explicit BusyFilter(const bool* busy) : busy_(busy) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!*busy_) return false;
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }

 private:
  const bool* busy_;
};

}  // namespace

void getConfig_main(ProviderConfigResult* result, ProxySettings* settings, bool startWithProviderWindow,
                    const std::string& presetProviderUrl, const std::string& signUpUrl) {
  if (result == nullptr) return;
  result->configuration.clear();
  result->password.clear();
  if (settings == nullptr) return;
  AdoptEnvironmentProxy(settings);
  result->proxy = *settings;

  ProxyChoice lookupProxy;
  GetProxyForURL(LookupServiceUrl(), lookupProxy, *settings);
  // Ends (logged out and freed) once the windows are closed.
  const SdkSession session(NewListSession(lookupProxy));
  const bool opened = startWithProviderWindow ? getConfig_OpenProviderWindow(session.get(), presetProviderUrl)
                                              : getConfig_OpenLoginWindow();
  if (opened) {
    HideSignUpWithoutAddress(signUpUrl);
    TakeProviderWindowEvents();
  }

  std::shared_ptr<ConfigJob> job;
  std::string attemptUser, attemptPassword;
  bool closeRequested = !opened;
  Clock& clock = CurrentClock();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    UpdateProgressBar(0);
    ProviderWindowGadgets& w = ProviderWindow();
    if (w.window.isNull()) {
      closeRequested = true;
    } else {
      UpdateCanvasButtons(w.window);
    }
    const ProviderWindowEvents ev = TakeProviderWindowEvents();
    const bool login = w.kind == ProviderWindowGadgets::Kind::kLogin;

    // While a job runs, nothing starts another job or a modal dialog.
    if (ev.login && !job && !w.window.isNull()) {
      std::string user, password, providerUrl;
      std::optional<ConfigText> refused;
      if (login) {
        user = Lower(Trimmed(w.userField));
        password = Trimmed(w.passwordField);
        refused = CheckLoginInput(user, password);
      } else {
        providerUrl = Trimmed(w.providerUrlField);
        user = Trimmed(w.userField);
        password = Trimmed(w.passwordField);
        refused = CheckProviderInput(providerUrl, user, password);
      }
      if (refused) {
        ShowErrorMessage(getConfigText(*refused));
      } else {
        ShowProgressBar(0, 200, 30, QApplication::activeWindow(), "");
        job = NewConfigJob(ConfigJob::kFetchConfiguration, *settings);
        job->email = user;
        job->password = password;
        job->providerURL = providerUrl;
        attemptUser = user;
        attemptPassword = password;
        if (!StartConfigJob(job)) {
          job.reset();
          CloseProgressBar();
          MessageDialog(ErrorText::InternalError, "");
        }
      }
    }
    if (ev.providerChanged) getConfig_OnProviderChange();
    if (ev.proxySettings && !job && !w.window.isNull()) {
      getProxyDialog(*settings, w.window, "");
      result->proxy = *settings;
      if (!ProviderWindow().userField.isNull()) ProviderWindow().userField->setFocus();
    }
    if (ev.forgotPassword && !job && !w.window.isNull())
      getconfig_ResetPassword(*settings, w.window, Lower(Trimmed(w.userField)));
    if (ev.signUp && !signUpUrl.empty()) OpenURLInBrowser(signUpUrl);
    if (ev.switchWindow && login && !job)
      SwitchToProviderWindow(session.get(), attemptUser, attemptPassword, signUpUrl);
    if (ev.close) closeRequested = true;

    if (job && job->Finished()) {
      CloseProgressBar();
      std::string text = std::move(job->result);
      int64_t code = job->lastError.load(std::memory_order_relaxed);
      job.reset();
      if (text == "FAIL") text.clear();
      // No error but no configuration either is a failure all the same.
      if (code == zf::kOk && text.empty()) code = zf::kErrInternal;
      if (code == zf::kOk) {
        result->configuration = std::move(text);
        result->password = attemptPassword;
        break;
      }
      // A window closed during the job ends without a message.
      if (!closeRequested) {
        MessageDialog(code, "");
        if (code == zf::kErrLookupUnsupported || code == zf::kErrProviderNotDetermined) {
          if (ProviderWindow().kind != ProviderWindowGadgets::Kind::kProvider)
            SwitchToProviderWindow(session.get(), attemptUser, attemptPassword, signUpUrl);
        } else if (!ProviderWindow().window.isNull()) {
          ProviderWindow().window->activateWindow();
        }
      }
    }
    if (closeRequested && !job) break;
    clock.SleepMs(kPassWaitMs);
  }
  CloseProgressBar();
  getConfig_CloseWindow();
}

bool getconfig_ResetPassword(ProxySettings& settings, QWidget* parent, const std::string& email) {
  const std::string address = zf::cleanMailAddress(email, false).empty() ? std::string() : email;
  std::unique_ptr<XmlDialog> d = BuildXmlDialog(ResetPasswordDialogDefinition(), "getconfig_ResetPassword",
                                                "getconfig_ResetPassword", __func__, parent);
  if (d == nullptr) return false;
  QDialog* window = d->window();
  auto* image = d->GadgetAs<QLabel>("imgPwd");
  auto* text = d->GadgetAs<QLabel>("txtMail");
  auto* field = d->GadgetAs<QLineEdit>("strMail");
  auto* cancel = d->GadgetAs<QPushButton>("btnCancel");
  auto* ok = d->GadgetAs<QPushButton>("btnOK");
  if (image == nullptr || text == nullptr || field == nullptr || cancel == nullptr || ok == nullptr) {
    ZF_LOG(zf::kCrit, "Can not open XML getconfig_ResetPassword dialog: a gadget of the definition is missing");
    return false;
  }
  image->setPixmap(QPixmap::fromImage(ResetPasswordPicture(GetScreenScale())));
  window->setWindowTitle(Q(getConfigText(ConfigText::ForgotPassword)));
  ok->setText(Q(getConfigText(ConfigText::Send)));
  cancel->setText(Q(getConfigText(ConfigText::Cancel)));
  text->setText(Q(getConfigText(ConfigText::ResetPrompt)));
  field->setText(Q(address));
  window->adjustSize();

  bool busy = false;
  BusyFilter filter(&busy);
  window->installEventFilter(&filter);
  QObject::connect(cancel, &QPushButton::clicked, window, [&] {
    if (!busy) window->reject();
  });
  QObject::connect(ok, &QPushButton::clicked, window, [&] {
    if (busy) return;
    const std::string mail = zf::TrimBlanks(field->text().toStdString());
    if (mail.empty() || zf::cleanMailAddress(mail, false).empty()) {
      ShowErrorMessage(getConfigText(ConfigText::AddressRefused));
      return;
    }
    busy = true;
    ShowProgressBar(0, 200, 30, window, "");
    std::shared_ptr<ConfigJob> job = NewConfigJob(ConfigJob::kResetPassword, settings);
    job->email = mail;
    if (!StartConfigJob(job)) {
      CloseProgressBar();
      ShowErrorMessage(getConfigText(ConfigText::ResetFailed));
      busy = false;
      window->accept();
      return;
    }
    Clock& clock = CurrentClock();
    while (!job->Finished()) {
      UpdateProgressBar(0);
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      clock.SleepMs(kResetPollMs);
    }
    CloseProgressBar();
    const int64_t code = job->lastError.load(std::memory_order_relaxed);
    if (code == zf::kOk)
      InfoMessage(getConfigText(ConfigText::ResetMailSent));
    else if (code == zf::kErrLookupUnsupported)
      ShowErrorMessage(getConfigText(ConfigText::ResetNotSupported));
    else
      MessageDialog(code, "");
    // Too many resets within the hour is the only failure the operator cannot help with.
    if (code != zf::kOk && code != zf::kErrPasswordResetLimit) OpenURLInBrowser(ContactPageUrl());
    busy = false;
    window->accept();
  });

  window->show();
  field->setFocus();
  window->exec();
  window->removeEventFilter(&filter);
  QPointer<QWidget> owner = parent;
  d.reset();
  if (!owner.isNull()) owner->activateWindow();
  return true;
}

}  // namespace zc
