#include "ui/config/mail_assistant.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <cmath>
#include <memory>

#include "common/log.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/dialog_texts.h"
#include "services/seams.h"
#include "services/smtp_texts.h"
#include "ui/dialog_definitions.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"
#include "ui/xml_dialog.h"

namespace zc {
namespace {

SmtpDiscoveryFunction& Discovery() {
  static SmtpDiscoveryFunction discovery;
  return discovery;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Gadgets {
  QLabel* image = nullptr;
  QLineEdit* mail = nullptr;
  QLineEdit* password = nullptr;
  QPushButton* check = nullptr;
  QLineEdit* server = nullptr;
  QLineEdit* username = nullptr;
  QCheckBox* useTLS = nullptr;
  QCheckBox* ignoreSSL = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;

  bool Complete() const {
    return image != nullptr && mail != nullptr && password != nullptr && check != nullptr && server != nullptr &&
           username != nullptr && useTLS != nullptr && ignoreSSL != nullptr && cancel != nullptr && ok != nullptr;
  }
};

// The dialog's state between events.
struct Assistant {
  QDialog* window = nullptr;
  Gadgets g;
  // The server of the last successful check: the server field shows the
  // hosts being tried and keeps the last one after a failed check, which
  // must never be taken as the server.
  std::string foundServer;
  bool checking = false;

  void Check() {
    if (checking) return;
    const std::string address = g.mail->text().toStdString();
    const std::string password = g.password->text().toStdString();
    if (address.empty() || password.empty() || address.find('@') == std::string::npos) return;
    checking = true;
    g.check->setText(Q(getSMTPText(SmtpText::PleaseWait)));
    WindowPlatformHook(window, 1);
    QPointer<QLineEdit> statusField = g.server;
    const SmtpDiscoveryStatus status = [statusField](const std::string& text) {
      if (!statusField.isNull()) statusField->setText(Q(text));
      QCoreApplication::processEvents();
    };
    int64_t found = 0;
    const std::string result = Discovery() ? Discovery()(address, address, password, found, status)
                                           : CURL_getSmtpSettings(address, address, password, found, status);
    WindowPlatformHook(window, 0);
    g.check->setText(Q(getSMTPText(SmtpText::Check)));
    checking = false;
    // Closed while the search let events through: nothing more to show.
    if (!window->isVisible()) return;
    if (found != 1) {
      ShowInfoMessage(
          getSMTPText(result.find("denied") != std::string::npos ? SmtpText::LoginFailed : SmtpText::SettingsNotFound));
      return;
    }
    std::string server = result;
    bool tls = false, ignore = false;
    if (EndsWith(result, "[TLS]")) {
      server.resize(result.size() - 5);
      tls = true;
    } else if (EndsWith(result, "[ERR]")) {
      server.resize(result.size() - 5);
      tls = ignore = true;
    }
    foundServer = server;
    g.server->setText(Q(server));
    g.username->setText(Q(address));
    g.useTLS->setChecked(tls);
    g.ignoreSSL->setChecked(ignore);
    InfoMessage(getSMTPText(SmtpText::TestSucceeded));
  }

  // True when the values may be taken: a server reached only without TLS or
  // with its certificate unverified needs the user's yes.
  bool MayTake() const {
    const bool tls = g.useTLS->isChecked(), ignore = g.ignoreSSL->isChecked();
    if (foundServer.empty() || (tls && !ignore)) return true;
    const std::string title = ignore ? Lang(Text::CertificateError) : getSMTPText(SmtpText::Title);
    const std::string text =
        ignore ? LangVars(Text::TrustServerCertificate, "SERVER", foundServer) : Lang(Text::ServerWithoutTls);
    return CurrentDialogs().Ask(title, text, {Answer::Yes, Answer::No}, Answer::No, DialogIcon::Warning) == Answer::Yes;
  }
};

}  // namespace

void SetSmtpDiscovery(SmtpDiscoveryFunction discovery) { Discovery() = std::move(discovery); }

std::string getSMTP_TranslateDialog(const zf::LanguageTable& table, const std::string& definition,
                                    const std::string& tag) {
  return ExpandCatalogTags(table, definition, tag);
}

bool DisplayMailAssistant(SmtpAccount& account, const std::string& language, QWidget* parent) {
  if (!language.empty()) InitLanguageGetSMTP(language);
  const std::string definition = getSMTP_TranslateDialog(getSMTPTable(), MailAssistantDialogDefinition(), "~");
  QPointer<QWidget> owner = parent;
  std::unique_ptr<XmlDialog> d = BuildXmlDialog(definition, "test", "getSMTP", __func__, parent);
  if (d == nullptr) return false;

  Assistant a;
  a.window = d->window();
  Gadgets& g = a.g;
  g.image = d->GadgetAs<QLabel>("imgSMTP");
  g.mail = d->GadgetAs<QLineEdit>("strMail");
  g.password = d->GadgetAs<QLineEdit>("strPassword");
  g.check = d->GadgetAs<QPushButton>("btnCheck");
  g.server = d->GadgetAs<QLineEdit>("strServer");
  g.username = d->GadgetAs<QLineEdit>("strUsername");
  g.useTLS = d->GadgetAs<QCheckBox>("chkUseTLS");
  g.ignoreSSL = d->GadgetAs<QCheckBox>("chkIgnoreSSL");
  g.cancel = d->GadgetAs<QPushButton>("btnCancel");
  g.ok = d->GadgetAs<QPushButton>("btnOK");
  if (!g.Complete()) {
    ZF_LOG(zf::kCrit, "Can not open XML getSMTP dialog: a gadget of the definition is missing");
    return false;
  }
  if (!owner.isNull()) WindowPlatformHook(owner, 1);

  QDialog* window = a.window;
  window->setWindowTitle(Q(getSMTPText(SmtpText::Title)));
  g.image->setPixmap(QPixmap::fromImage(MailAssistantPicture(GetScreenScale())));
  g.mail->setText(Q(account.username));
  g.password->setText(Q(account.password));
  // Return starts the check wherever the focus is; no button is the default.
  for (QPushButton* b : {g.check, g.cancel, g.ok}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  for (int key : {Qt::Key_Return, Qt::Key_Enter})
    QObject::connect(new QShortcut(QKeySequence(key), window), &QShortcut::activated, window, [&a] { a.Check(); });
  QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), window), &QShortcut::activated, window,
                   &QDialog::reject);
  QObject::connect(g.check, &QPushButton::clicked, window, [&a] { a.Check(); });
  QObject::connect(g.cancel, &QPushButton::clicked, window, &QDialog::reject);
  QObject::connect(g.ok, &QPushButton::clicked, window, [&a] {
    if (!a.checking && a.MayTake()) a.window->accept();
  });
  window->adjustSize();
  g.mail->setFocus();

  if (window->exec() == QDialog::Accepted) {
    account.ignoreSSLError = g.ignoreSSL->isChecked() ? 1 : 0;
    account.useTLS = g.useTLS->isChecked() ? 1 : 0;
    account.username = g.username->text().toStdString();
    account.server = a.foundServer;
    account.password = g.password->text().toStdString();
  }
  d.reset();
  if (!owner.isNull()) {
    WindowPlatformHook(owner, 0);
    owner->activateWindow();
  }
  return true;
}

QImage MailAssistantPicture(float scale) {
  const int side = std::max(1, static_cast<int>(std::lround(48 * scale)));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 48.0, side / 48.0);
  const QColor blue(30, 90, 170), dark(20, 50, 110), light(235, 242, 252);
  // An envelope ...
  p.setPen(QPen(dark, 1.5));
  p.setBrush(light);
  p.drawRoundedRect(QRectF(3, 10, 36, 26), 2, 2);
  QPainterPath flap;
  flap.moveTo(4, 11);
  flap.lineTo(21, 25);
  flap.lineTo(38, 11);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(flap);
  // ... and a magnifier: the settings are being looked for.
  p.setPen(QPen(QColor(255, 160, 30), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(39, 39), QPointF(45, 45));
  p.setPen(QPen(dark, 2.5));
  p.setBrush(QColor(255, 255, 255, 220));
  p.drawEllipse(QPointF(33, 33), 8, 8);
  return image;
}

}  // namespace zc
