#include "ui/config/proxy_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "common/ascii.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/get_proxy.h"
#include "services/proxy_auto_config.h"
#include "ui/dialog_definitions.h"
#include "ui/provider/provider_pictures.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"
#include "ui/xml_dialog.h"

namespace zc {
namespace {

std::function<bool()>& PacProbe() {
  static std::function<bool()> probe;
  return probe;
}

void MarkRed(QLineEdit* field) { field->setStyleSheet("QLineEdit { background-color: rgb(255, 50, 50); }"); }

}  // namespace

void SetPacAvailabilityProbe(std::function<bool()> probe) { PacProbe() = std::move(probe); }

bool IsUsableProxyServer(const std::string& text) {
  std::string t = zf::TrimBlanks(text);
  const size_t scheme = t.find("://");
  if (scheme != std::string::npos) {
    const std::string name = zf::AsciiLower(t.substr(0, scheme));
    if (name != "http" && name != "https" && name != "socks4" && name != "socks4a" && name != "socks5" &&
        name != "socks5h")
      return false;
    t = t.substr(scheme + 3);
  }
  if (!t.empty() && t.back() == '/') t.pop_back();
  const size_t at = t.rfind('@');
  if (at != std::string::npos) t = t.substr(at + 1);
  std::string host, port;
  bool hasPort = false;
  if (!t.empty() && t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    host = t.substr(1, close - 1);
    const std::string rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
  } else {
    const size_t colon = t.rfind(':');
    host = t.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      port = t.substr(colon + 1);
    }
    if (host.find_first_of(":/?#\\ \t") != std::string::npos) return false;
  }
  if (host.empty()) return false;
  if (hasPort) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::stol(port);
    if (value < 1 || value > 65535) return false;
  }
  return true;
}

bool getProxyDialog(ProxySettings& settings, QWidget* parent, const std::string& language) {
  if (!language.empty()) InitLanguageGetProxy(language);
  getProxy_LoadLanguage();
  std::unique_ptr<XmlDialog> d = BuildXmlDialog(ProxyDialogDefinition(), "getProxy", "getProxy", __func__, parent);
  if (d == nullptr) return false;
  QDialog* window = d->window();

  auto* image = d->GadgetAs<QLabel>("imgProxy");
  auto* none = d->GadgetAs<QRadioButton>("cboProxy1");
  auto* server = d->GadgetAs<QRadioButton>("cboProxy2");
  auto* pac = d->GadgetAs<QRadioButton>("cboProxy3");
  auto* serverField = d->GadgetAs<QLineEdit>("strProxyURL");
  auto* pacField = d->GadgetAs<QLineEdit>("strProxyPACURL");
  auto* userField = d->GadgetAs<QLineEdit>("strProxyUsername");
  auto* passwordField = d->GadgetAs<QLineEdit>("strProxyPassword");
  auto* cancel = d->GadgetAs<QPushButton>("btnCancel");
  auto* ok = d->GadgetAs<QPushButton>("btnOK");
  auto* userTitle = d->GadgetAs<QLabel>("txtUser");
  auto* userLabel = d->GadgetAs<QLabel>("txtProxyUsername");
  auto* passwordLabel = d->GadgetAs<QLabel>("txtProxyPassword");
  if (image == nullptr || none == nullptr || server == nullptr || pac == nullptr || serverField == nullptr ||
      pacField == nullptr || userField == nullptr || passwordField == nullptr || cancel == nullptr || ok == nullptr ||
      userTitle == nullptr || userLabel == nullptr || passwordLabel == nullptr) {
    ZF_LOG(zf::kCrit, "Can not open XML getProxy dialog: a gadget of the definition is missing");
    return false;
  }

  image->setPixmap(QPixmap::fromImage(ProxyDialogPicture(GetScreenScale())));
  window->setWindowTitle(Q(getProxyText(ProxyDialogText::Title)));
  ok->setText(Q(getProxyText(ProxyDialogText::Save)));
  cancel->setText(Q(getProxyText(ProxyDialogText::Cancel)));
  none->setText(Q(getProxyText(ProxyDialogText::NoProxy)));
  server->setText(Q(getProxyText(ProxyDialogText::UseProxyServer)));
  pac->setText(Q(getProxyText(ProxyDialogText::PacFile)));
  userLabel->setText(Q(getProxyText(ProxyDialogText::Username)));
  passwordLabel->setText(Q(getProxyText(ProxyDialogText::Password)));
  userTitle->setText(Q(getProxyText(ProxyDialogText::Authentication)));
  window->adjustSize();

  serverField->setText(Q(settings.proxyServer));
  pacField->setText(Q(settings.proxyPACFile));
  userField->setText(Q(settings.proxyUsername));
  passwordField->setText(Q(settings.proxyPassword));

  const bool pacAvailable = PacProbe() ? PacProbe()() : pac_IsAvailable();
  if (!pacAvailable) {
    if (settings.proxySelection == 2) settings.proxySelection = 0;
    pac->setEnabled(false);
  }

  auto states = [&](int64_t selection, bool focus) {
    serverField->setEnabled(selection == 1);
    pacField->setEnabled(selection == 2);
    userField->setEnabled(selection != 0);
    passwordField->setEnabled(selection != 0);
    if (focus && selection == 1) serverField->setFocus();
    if (focus && selection == 2) pacField->setFocus();
  };
  if (settings.proxySelection == 1)
    server->setChecked(true);
  else if (settings.proxySelection == 2)
    pac->setChecked(true);
  else
    none->setChecked(true);
  states(settings.proxySelection == 1 || settings.proxySelection == 2 ? settings.proxySelection : 0, false);

  QObject::connect(none, &QRadioButton::toggled, window, [&](bool on) {
    if (on) states(0, true);
  });
  QObject::connect(server, &QRadioButton::toggled, window, [&](bool on) {
    if (on) states(1, true);
  });
  QObject::connect(pac, &QRadioButton::toggled, window, [&](bool on) {
    if (on) states(2, true);
  });
  QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, window, [&] {
    // A required field that is blank, or a server whose port is no port,
    // is marked and the dialog stays.
    if (server->isChecked() && (zf::TrimBlanks(serverField->text().toStdString()).empty() ||
                                !IsUsableProxyServer(serverField->text().toStdString()))) {
      MarkRed(serverField);
      return;
    }
    if (pac->isChecked() && zf::TrimBlanks(pacField->text().toStdString()).empty()) {
      MarkRed(pacField);
      return;
    }
    window->accept();
  });

  if (window->exec() == QDialog::Accepted) {
    settings.proxySelection = server->isChecked() ? 1 : pac->isChecked() ? 2 : 0;
    settings.proxyServer = serverField->text().toStdString();
    settings.proxyPACFile = pacField->text().toStdString();
    settings.proxyUsername = userField->text().toStdString();
    settings.proxyPassword = passwordField->text().toStdString();
  }
  QPointer<QWidget> owner = parent;
  d.reset();
  if (!owner.isNull()) owner->activateWindow();
  return true;
}

}  // namespace zc
