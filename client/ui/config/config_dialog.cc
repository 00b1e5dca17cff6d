#include "ui/config/config_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>

#include "app/compose_portal.h"
#include "app/config/config_questions.h"
#include "app/config/program_password.h"
#include "app/window_procedures.h"
#include "common/log.h"
#include "services/auto_update.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "ui/config/identity_dialogs.h"
#include "ui/config/proxy_dialog.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

constexpr int kMailTab = 3;

ConfigMailAssistant gAssistant = DisplayMailAssistant;

std::string S(const QString& text) { return text.toStdString(); }

// Typed letters become lower case; the cursor stays where it was.
void KeepLowerCase(QLineEdit* entry) {
  QObject::connect(entry, &QLineEdit::textEdited, entry, [entry](const QString& text) {
    const QString lower = text.toLower();
    if (lower == text) return;
    const int cursor = entry->cursorPosition();
    entry->setText(lower);
    entry->setCursorPosition(cursor);
  });
}

template <class T>
T* Named(T* gadget, const char* name) {
  gadget->setObjectName(name);
  return gadget;
}

}  // namespace

void SetConfigMailAssistant(ConfigMailAssistant assistant) {
  gAssistant = assistant != nullptr ? assistant : DisplayMailAssistant;
}

void FillComboBox(QComboBox* combo, const std::string& value, const zf::LanguageTable& table) {
  combo->clear();
  int selected = -1;
  for (size_t i = 0; i < table.languageNames.size(); ++i) {
    combo->addItem(Q(table.languageNames[i]));
    if (i < table.languageCodes.size() && table.languageCodes[i] == value) selected = static_cast<int>(i);
  }
  combo->setCurrentIndex(selected);
}

std::string LookupListValue(QComboBox* combo, const zf::LanguageTable& table) {
  const std::string shown = S(combo->currentText());
  for (size_t i = 0; i < table.languageNames.size() && i < table.languageCodes.size(); ++i)
    if (table.languageNames[i] == shown) return table.languageCodes[i];
  return std::string();
}

ConfigDialog::ConfigDialog(ClientContext& ctx, QWidget* parent) : ctx_(ctx), parent_(parent) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  Build(parent);
}

ConfigDialog::~ConfigDialog() {
  if (!window_.isNull()) {
    window_->removeEventFilter(this);
    delete window_.data();
  }
}

void ConfigDialog::Build(QWidget* parent) {
  // A layout of its own: texts keep their own background, and the window
  // that opened the dialog keeps the shared one.
  WindowLayout layout = SharedWindowLayout();
  layout.window = nullptr;
  window_ = OpenScaledWindow(layout, 0, 0, 454, 352, Lang(Text::ConfigTitle),
                             kWindowCentred | kWindowFixedSize | kWindowHidden, parent);
  if (window_.isNull()) return;
  window_->setObjectName("configDialog");
  window_->setWindowModality(Qt::ApplicationModal);
  reduced_ = ConfigDialogReduced(ctx_);
  proxy_ = ctx_.settings.proxy;
  ctx_.settings.useSystemMailer = 0;

  g_.tabs = Named(CreateScaledPanel(layout, window_, 10, 10, 435, 300), "tabs");
  g_.cancel = Named(CreateScaledButton(layout, window_, 10, 317, 120, 28, Lang(Text::Cancel)), "cancel");
  g_.save = Named(CreateScaledButton(layout, window_, 325, 317, 120, 28, Lang(Text::Save)), "save");

  const auto page = [this](const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
  };
  QWidget* account = page("accountTab");
  QWidget* identity = page("identityTab");
  QWidget* program = page("programTab");
  g_.tabs->addTab(account, Q(Lang(Text::ZovafyTab)));
  g_.tabs->addTab(identity, Q(Lang(Text::IdentityFile)));
  g_.tabs->addTab(program, Q(Lang(Text::ProgramTab)));
  QWidget* mail = nullptr;
  QWidget* signature = nullptr;
  if (reduced_) {
    // Kept, invisible: Save still takes their values.
    mail = new QWidget(window_);
    signature = new QWidget(window_);
    for (QWidget* w : {mail, signature}) {
      w->setGeometry(0, 0, 0, 0);
      w->hide();
    }
    mail->setObjectName("mailFields");
    signature->setObjectName("signatureFields");
  } else {
    mail = page("mailTab");
    signature = page("signatureTab");
    g_.tabs->addTab(mail, Q(Lang(Text::MailTab)));
    g_.tabs->addTab(signature, Q(Lang(Text::MailSignature)));
  }
  layout_ = layout;
  BuildAccountTab(account);
  BuildIdentityTab(identity);
  BuildProgramTab(program);
  BuildMailTab(mail);
  BuildSignatureTab(signature);
  Fill(ConfigFormFromSettings(ctx_.settings));
  FitToTexts();

  connect(g_.save, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(g_.cancel, &QPushButton::clicked, this, [this] { End(); });
  connect(g_.tabs, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });
  connect(window_.data(), &QDialog::finished, this, [this] { End(); });
  window_->installEventFilter(this);
}

void ConfigDialog::FitToTexts() {
  // As wide as the tabs need, so that they all show, whole and without
  // scroll arrows; Save stays at the right and the dialog in the middle.
  g_.tabs->setUsesScrollButtons(false);
  const int grow = std::max(0, g_.tabs->sizeHint().width() - g_.tabs->width());
  if (grow > 0) {
    window_->setFixedSize(window_->width() + grow, window_->height());
    PlaceWindowInsideScreen(window_, QPoint(window_->x() - grow / 2, window_->y()), window_->size());
    g_.tabs->resize(g_.tabs->width() + grow, g_.tabs->height());
    g_.save->move(g_.save->x() + grow, g_.save->y());
  }
  // The update button takes what its text needs from the version text
  // beside it, which wraps into as many lines as it needs around the
  // button's middle, its last no lower than the button (the page ends soon
  // below it).
  WidenLeftwards(g_.update, g_.update->sizeHint().width(), g_.versions);
  QLabel* versions = g_.versions;
  const int lines = versions->heightForWidth(versions->width());
  const int lowest = g_.update->y() + g_.update->height();
  const int top = std::min(g_.update->y() + (g_.update->height() - lines) / 2, lowest - lines);
  versions->setGeometry(versions->x(), top, versions->width(), lines);
  // The outgoing server's label may take a second line, below it is room;
  // the port's label keeps to one line and takes from the server field.
  FitLinesOfText(g_.serverLabel);
  WidenLeftwards(g_.portLabel, OneLineWidth(g_.portLabel), g_.server);
  // Room for two lines of the copy text in the font its text shows in and
  // for the letters that reach below them; the buttons below move down by
  // what that needs more.
  const int twoLines = 2 * g_.copyText->heightForWidth(100000) + g_.copyText->fontMetrics().descent();
  const int lower = std::max(0, twoLines - g_.copyText->height());
  g_.copyText->resize(g_.copyText->width(), g_.copyText->height() + lower);
  for (QWidget* w : std::initializer_list<QWidget*>{g_.assistant, g_.testMail}) w->move(w->x(), w->y() + lower);
}

void ConfigDialog::BuildAccountTab(QWidget* p) {
  WindowLayout& l = layout_;
  CreateScaledText(l, p, 5, 10, 160, 23, Lang(Text::Username), kTextRight);
  g_.username = Named(CreateScaledString(l, p, 170, 10, 130, 23, ""), "username");
  g_.reset =
      Named(CreateScaledButton(l, p, 305, 10, 100, 47, Lang(Text::ResetConfigurationButton)), "resetConfiguration");
  CreateScaledText(l, p, 5, 35, 160, 23, Lang(Text::AccountPassword), kTextRight);
  g_.password = Named(CreateScaledString(l, p, 170, 35, 130, 23, "", kStringPassword), "password");
  CreateScaledText(l, p, 5, 60, 160, 23, Lang(Text::Provider), kTextRight);
  g_.providerName = Named(CreateScaledText(l, p, 170, 60, 250, 23, ctx_.settings.zovafyProviderName), "providerName");
  CreateScaledText(l, p, 5, 89, 160, 23, Lang(Text::ConnectionOptions), kTextRight);
  g_.proxy = Named(CreateScaledButton(l, p, 170, 88, 130, 25, Lang(Text::ProxySettings)), "proxySettings");
  g_.check = Named(CreateScaledButton(l, p, 170, 120, 130, 25, Lang(Text::Check)), "check");
  CreateScaledText(l, p, 15, 172, 410, 22, Lang(Text::NotificationAddress));
  g_.commAddress = Named(CreateScaledString(l, p, 15, 195, 390, 23, ""), "commAddress");

  connect(g_.reset, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(g_.proxy, &QPushButton::clicked, this, [this] { OnProxy(); });
  connect(g_.check, &QPushButton::clicked, this, [this] { OnCheck(); });
}

void ConfigDialog::BuildIdentityTab(QWidget* p) {
  WindowLayout& l = layout_;
  g_.showIdentity = Named(CreateScaledButton(l, p, 30, 20, 360, 30, Lang(Text::ShowIdentityFile)), "showIdentity");
  g_.requestIdentity =
      Named(CreateScaledButton(l, p, 30, 60, 360, 30, Lang(Text::RequestIdentityFile)), "requestIdentity");
  g_.deleteIdentity =
      Named(CreateScaledButton(l, p, 30, 100, 360, 30, Lang(Text::DeleteIdentityFile)), "deleteIdentity");
  g_.authentication =
      Named(CreateScaledButton(l, p, 30, 180, 360, 30, Lang(Text::StartAuthentication)), "authentication");

  connect(g_.showIdentity, &QPushButton::clicked, this, [this] { OnShowIdentity(); });
  connect(g_.requestIdentity, &QPushButton::clicked, this, [this] { OnRequestIdentity(); });
  connect(g_.deleteIdentity, &QPushButton::clicked, this, [this] { OnDeleteIdentity(); });
  connect(g_.authentication, &QPushButton::clicked, this, [this] { OpenPortal(ctx_, "phpAuthForm.php"); });
}

void ConfigDialog::BuildProgramTab(QWidget* p) {
  WindowLayout& l = layout_;
  g_.language = Named(CreateScaledComboBox(l, p, 170, 10, 130, 23), "language");
  CreateScaledText(l, p, 15, 10, 140, 23, Lang(Text::Language), kTextRight);
  CreateScaledText(l, p, 302, 10, 124, 34, Lang(Text::RequiresRestart));
  g_.noProtection =
      Named(CreateScaledOption(l, p, 15, 45, 400, 23, Lang(Text::NoAdditionalProtection)), "noProtection");
  g_.passwordProtection =
      Named(CreateScaledOption(l, p, 15, 70, 400, 23, Lang(Text::ProtectWithPassword)), "passwordProtection");
  g_.programPassword1 = Named(CreateScaledString(l, p, 170, 95, 130, 23, "", kStringPassword), "programPassword1");
  g_.programPassword2 = Named(CreateScaledString(l, p, 170, 120, 130, 23, "", kStringPassword), "programPassword2");
  CreateScaledText(l, p, 15, 95, 150, 23, Lang(Text::Password), kTextRight);
  CreateScaledText(l, p, 15, 120, 150, 23, Lang(Text::RepeatPassword), kTextRight);
  const std::string sdkVersion = sdk::zovafyVersion != nullptr ? zovafyVersionStr() : std::string();
  // Real version strings wrap in some languages and fonts: the text gets
  // room for four lines, centred on the update button and clear of it.
  g_.versions = Named(CreateScaledText(l, p, 15, 213, 260, 60,
                                       LangVars(Text::ProgramVersion, "VERSION", ClientVersion()) + "\n" +
                                           LangVars(Text::SdkVersion, "VERSION", sdkVersion)),
                      "versions");
  g_.versions->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  g_.update = Named(CreateScaledButton(l, p, 280, 235, 125, 28, Lang(Text::CheckForUpdate)), "checkForUpdate");
  // The key-file protection exists but is never shown.
  g_.keyFileProtection =
      Named(CreateScaledOption(l, p, 15, 145, 400, 23, Lang(Text::ProtectWithKeyFile)), "keyFileProtection");
  QLabel* keyLabel = CreateScaledText(l, p, 15, 170, 150, 23, Lang(Text::SelectStorageLocation));
  g_.keyFolder = Named(CreateScaledString(l, p, 170, 170, 210, 23, ""), "keyFolder");
  g_.keyFolderButton = Named(CreateScaledButton(l, p, 380, 170, 34, 23, "..."), "keyFolderButton");
  for (QWidget* w : std::initializer_list<QWidget*>{g_.keyFileProtection, keyLabel, g_.keyFolder, g_.keyFolderButton})
    w->hide();

  for (QRadioButton* option : {g_.noProtection, g_.passwordProtection, g_.keyFileProtection})
    connect(option, &QRadioButton::toggled, this, [this](bool on) {
      if (on) OnProtectionChanged();
    });
  connect(g_.keyFolderButton, &QPushButton::clicked, this, [this] { OnKeyFolder(); });
  connect(g_.update, &QPushButton::clicked, this, [this] { CheckForUpdate(ctx_, 1); });
}

void ConfigDialog::BuildMailTab(QWidget* p) {
  WindowLayout& l = layout_;
  g_.systemMailer = Named(CreateScaledCheckBox(l, p, 20, 10, 370, 23, Lang(Text::UseAppleMail)), "systemMailer");
  g_.systemMailer->hide();
  g_.serverLabel = CreateScaledText(l, p, 5, 10, 160, 23, Lang(Text::OutgoingServer), kTextRight);
  g_.server = Named(CreateScaledString(l, p, 170, 10, 125, 23, ""), "server");
  // Five digits fit the port field; it ends where the fields below end.
  g_.portLabel = CreateScaledText(l, p, 297, 10, 38, 23, Lang(Text::Port), kTextRight);
  g_.port = Named(CreateScaledString(l, p, 340, 10, 50, 23, ""), "port");
  g_.tls = Named(CreateScaledCheckBox(l, p, 170, 35, 260, 23, Lang(Text::UseTls)), "tls");
  CreateScaledText(l, p, 5, 60, 160, 23, Lang(Text::SenderAccount), kTextRight);
  g_.senderAddress = Named(CreateScaledString(l, p, 170, 60, 220, 23, ""), "senderAddress");
  KeepLowerCase(g_.senderAddress);
  CreateScaledText(l, p, 5, 85, 160, 23, Lang(Text::ReturnAddress), kTextRight);
  g_.returnAddress = Named(CreateScaledString(l, p, 170, 85, 220, 23, ""), "returnAddress");
  KeepLowerCase(g_.returnAddress);
  CreateScaledText(l, p, 5, 110, 160, 23, Lang(Text::MailUsername), kTextRight);
  g_.smtpUsername = Named(CreateScaledString(l, p, 170, 110, 220, 23, ""), "smtpUsername");
  CreateScaledText(l, p, 5, 135, 160, 23, Lang(Text::MailPassword), kTextRight);
  g_.smtpPassword = Named(CreateScaledString(l, p, 170, 135, 220, 23, "", kStringPassword), "smtpPassword");
  CreateScaledText(l, p, 5, 160, 160, 23, Lang(Text::SendMeCopy), kTextRight);
  g_.copyToSender = Named(CreateScaledCheckBox(l, p, 170, 160, 20, 23, ""), "copyToSender");
  g_.copyText = Named(CreateScaledText(l, p, 190, 160, 230, 32, ""), "copyText");
  g_.assistant = Named(CreateScaledButton(l, p, 25, 195, 140, 27, Lang(Text::Assistant)), "assistant");
  g_.testMail = Named(CreateScaledButton(l, p, 170, 195, 220, 27, Lang(Text::SendTestMail)), "testMail");

  // A changed server or port is a server whose certificate nobody trusted yet.
  for (QLineEdit* e : {g_.server, g_.port})
    connect(e, &QLineEdit::textEdited, this, [this] { ctx_.settings.ignoreSSLError = 0; });
  connect(g_.senderAddress, &QLineEdit::textChanged, this, [this] { UpdateCopyText(); });
  connect(g_.assistant, &QPushButton::clicked, this, [this] { RunAssistant(); });
  connect(g_.testMail, &QPushButton::clicked, this, [this] { OnTestMail(); });
}

void ConfigDialog::BuildSignatureTab(QWidget* p) {
  WindowLayout& l = layout_;
  CreateScaledText(l, p, 8, 8, 400, 23, Lang(Text::SignatureHint));
  g_.signature = Named(CreateScaledEditor(l, p, 8, 34, 400, 190, ""), "signature");
  SetEditorWordWrap(g_.signature, 1);
  QPalette palette = g_.signature->palette();
  palette.setColor(QPalette::Base, QColor(235, 251, 215));
  g_.signature->setPalette(palette);
}

void ConfigDialog::Fill(const ConfigForm& f) {
  g_.username->setText(Q(f.username));
  g_.password->setText(Q(f.password));
  g_.commAddress->setText(Q(f.commAddress));
  FillComboBox(g_.language, f.language, ClientCatalogTable());
  g_.programPassword1->setText(Q(f.programPassword1));
  g_.programPassword2->setText(Q(f.programPassword2));
  g_.keyFolder->setText(Q(f.keyFolder));
  QRadioButton* option = f.protection == Protection::kKeyFile    ? g_.keyFileProtection
                         : f.protection == Protection::kPassword ? g_.passwordProtection
                                                                 : g_.noProtection;
  option->setChecked(true);
  OnProtectionChanged();
  g_.systemMailer->setChecked(f.useSystemMailer);
  g_.server->setText(Q(f.smtpServer));
  g_.port->setText(Q(f.smtpPort));
  g_.tls->setChecked(f.useTLS);
  g_.senderAddress->setText(Q(f.senderAddress));
  g_.returnAddress->setText(Q(f.returnAddress));
  g_.smtpUsername->setText(Q(f.smtpUsername));
  g_.smtpPassword->setText(Q(f.smtpPassword));
  g_.copyToSender->setChecked(f.copyToSender);
  g_.signature->setPlainText(Q(f.signature));
  UpdateCopyText();
  // A long value shows its beginning, not its end.
  for (QLineEdit* e : window_->findChildren<QLineEdit*>()) e->setCursorPosition(0);
}

ConfigForm ConfigDialog::Form() const {
  ConfigForm f;
  f.username = S(g_.username->text());
  f.password = S(g_.password->text());
  f.commAddress = S(g_.commAddress->text());
  f.proxy = proxy_;
  f.language = LookupListValue(g_.language, ClientCatalogTable());
  f.protection = g_.keyFileProtection->isChecked()    ? Protection::kKeyFile
                 : g_.passwordProtection->isChecked() ? Protection::kPassword
                                                      : Protection::kNone;
  f.programPassword1 = S(g_.programPassword1->text());
  f.programPassword2 = S(g_.programPassword2->text());
  f.keyFolder = S(g_.keyFolder->text());
  f.smtpServer = S(g_.server->text());
  f.smtpPort = S(g_.port->text());
  f.smtpUsername = S(g_.smtpUsername->text());
  f.smtpPassword = S(g_.smtpPassword->text());
  f.senderAddress = S(g_.senderAddress->text());
  f.returnAddress = S(g_.returnAddress->text());
  f.copyToSender = g_.copyToSender->isChecked();
  f.useTLS = g_.tls->isChecked();
  f.useSystemMailer = g_.systemMailer->isChecked();
  f.signature = S(g_.signature->toPlainText());
  return f;
}

void ConfigDialog::Run() {
  if (window_.isNull() || ended_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;
  if (!window_.isNull()) window_->hide();
}

void ConfigDialog::End() {
  if (ended_) return;
  ended_ = true;
  if (loop_ != nullptr) loop_->quit();
}

bool ConfigDialog::eventFilter(QObject* object, QEvent* event) {
  if (object == window_ && event->type() == QEvent::Close) End();
  return false;
}

void ConfigDialog::OnSave() {
  if (SaveConfigForm(ctx_, Form())) End();
}

void ConfigDialog::OnCheck() {
  std::string loginName;
  CheckConfigAccount(ctx_, S(g_.username->text()), S(g_.password->text()), proxy_, &loginName);
  if (!loginName.empty()) g_.username->setText(Q(loginName));
}

void ConfigDialog::OnShowIdentity() {
  const std::string json = ConfigIdentityJson();
  if (!json.empty()) DisplayIdentityJson(json, window_);
}

void ConfigDialog::OnRequestIdentity() {
  RequestConfigIdentity(ctx_, S(g_.username->text()), S(g_.password->text()), proxy_, [this] {
    return DisplayPasswordDialog(Lang(Text::UnlockCode), Lang(Text::EnterUnlockCode), window_);
  });
}

void ConfigDialog::OnDeleteIdentity() { DeleteConfigIdentity(); }

void ConfigDialog::OnReset() {
  if (CurrentDialogs().Ask(Lang(Text::AreYouSure), Lang(Text::ResetConfigurationQuestion), {Answer::Yes, Answer::No},
                           Answer::No) != Answer::Yes)
    return;
  ResetConfiguration(ctx_, 0);
}

void ConfigDialog::OnProxy() {
  getProxyDialog(proxy_, window_, ctx_.settings.language);
  if (!window_.isNull()) window_->activateWindow();
}

void ConfigDialog::OnKeyFolder() {
  const std::string folder = CurrentDialogs().Folder(Lang(Text::KeyFileLocation), S(g_.keyFolder->text()));
  if (folder.empty()) return;
  g_.keyFolder->setText(Q(folder.back() == '/' ? folder : folder + "/"));
}

void ConfigDialog::OnProtectionChanged() {
  for (QWidget* w :
       std::initializer_list<QWidget*>{g_.programPassword1, g_.programPassword2, g_.keyFolder, g_.keyFolderButton})
    w->setEnabled(false);
  if (g_.keyFileProtection->isChecked()) {
    g_.keyFolder->setEnabled(true);
    g_.keyFolderButton->setEnabled(true);
  } else if (g_.passwordProtection->isChecked()) {
    g_.programPassword1->setEnabled(true);
    g_.programPassword2->setEnabled(true);
  } else if (!g_.noProtection->isChecked()) {
    g_.noProtection->setChecked(true);
  }
}

void ConfigDialog::OnTabChanged(int index) {
  if (reduced_ || index != kMailTab) return;
  if (g_.server->text().isEmpty() && ctx_.settings.useSystemMailer == 0) RunAssistant();
}

void ConfigDialog::RunAssistant() {
  SmtpAccount account;
  account.username = S(g_.smtpUsername->text());
  account.password = S(g_.smtpPassword->text());
  gAssistant(account, ctx_.settings.language, window_);
  if (window_.isNull() || account.server.empty()) return;
  g_.server->setText(Q(account.server));
  g_.port->clear();
  g_.senderAddress->setText(Q(account.username));
  g_.smtpUsername->setText(Q(account.username));
  g_.smtpPassword->setText(Q(account.password));
  g_.tls->setChecked(account.useTLS == 1);
  UpdateCopyText();
  // Certificate checks are relaxed only after the user said so.
  ctx_.settings.ignoreSSLError = 0;
  if (account.ignoreSSLError == 1) AskIgnoreSSLError(ctx_, account.server);
}

void ConfigDialog::OnTestMail() {
  ConfigForm form = Form();
  SendConfigTestMail(ctx_, form);
  if (!window_.isNull()) g_.tls->setChecked(form.useTLS);
}

void ConfigDialog::UpdateCopyText() {
  g_.copyText->setText(Q(LangVars(Text::CopyToUsername, "USERNAME", S(g_.senderAddress->text()))));
}

void zovafyConfig(ClientContext& ctx, QWidget* parent) {
  if (!CheckProgramPassword(ctx)) return;
  ConfigDialog dialog(ctx, parent);
  if (!dialog.IsOpen()) return;
  dialog.Run();
}

}  // namespace zc
