// The configuration dialog: the account at the provider, the identity
// file, the program protection and language, the outgoing e-mail server and
// the signature of new messages, in five tabs (the last two left out when
// the client was started by a mail client or SMTP is switched off). Runs
// modal on the main thread and writes the settings only on Save.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

#include "app/config/config_logic.h"
#include "common/catalog.h"
#include "services/client_context.h"
#include "services/settings.h"
#include "ui/config/mail_assistant.h"
#include "ui/window_layout.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QEventLoop;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace zc {

class ConfigDialog : public QObject {
 public:
  struct Gadgets {
    QTabWidget* tabs = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
    // zovafy
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    QLabel* providerName = nullptr;
    QPushButton* reset = nullptr;
    QPushButton* proxy = nullptr;
    QPushButton* check = nullptr;
    QLineEdit* commAddress = nullptr;
    // identity file
    QPushButton* showIdentity = nullptr;
    QPushButton* requestIdentity = nullptr;
    QPushButton* deleteIdentity = nullptr;
    QPushButton* authentication = nullptr;
    // program
    QComboBox* language = nullptr;
    QRadioButton* noProtection = nullptr;
    QRadioButton* passwordProtection = nullptr;
    QRadioButton* keyFileProtection = nullptr;
    QLineEdit* programPassword1 = nullptr;
    QLineEdit* programPassword2 = nullptr;
    QLineEdit* keyFolder = nullptr;
    QPushButton* keyFolderButton = nullptr;
    QLabel* versions = nullptr;
    QPushButton* update = nullptr;
    // e-mail
    QCheckBox* systemMailer = nullptr;
    QLabel* serverLabel = nullptr;
    QLineEdit* server = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* port = nullptr;
    QCheckBox* tls = nullptr;
    QLineEdit* senderAddress = nullptr;
    QLineEdit* returnAddress = nullptr;
    QLineEdit* smtpUsername = nullptr;
    QLineEdit* smtpPassword = nullptr;
    QCheckBox* copyToSender = nullptr;
    QLabel* copyText = nullptr;
    QPushButton* assistant = nullptr;
    QPushButton* testMail = nullptr;
    // signature
    QPlainTextEdit* signature = nullptr;
  };

  // Builds the dialog on the settings (hidden until Run), centred on the
  // parent or, without one, on the screen.
  ConfigDialog(ClientContext& ctx, QWidget* parent);
  ~ConfigDialog() override;
  ConfigDialog(const ConfigDialog&) = delete;
  ConfigDialog& operator=(const ConfigDialog&) = delete;

  bool IsOpen() const { return !window_.isNull(); }
  QDialog* window() const { return window_.data(); }
  const Gadgets& gadgets() const { return g_; }
  bool reduced() const { return reduced_; }
  // The fields as Save would take them.
  ConfigForm Form() const;
  // Shows the dialog and waits until Save succeeded, Cancel or closing.
  void Run();
  bool ended() const { return ended_; }

  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void Build(QWidget* parent);
  void BuildAccountTab(QWidget* page);
  void BuildIdentityTab(QWidget* page);
  void BuildProgramTab(QWidget* page);
  void BuildMailTab(QWidget* page);
  void BuildSignatureTab(QWidget* page);
  void Fill(const ConfigForm& form);
  // Gadgets grow to what their texts need in the dialog's language.
  void FitToTexts();
  void End();

  void OnSave();
  void OnCheck();
  void OnShowIdentity();
  void OnRequestIdentity();
  void OnDeleteIdentity();
  void OnReset();
  void OnProxy();
  void OnKeyFolder();
  void OnProtectionChanged();
  void OnTabChanged(int index);
  void RunAssistant();
  void OnTestMail();
  void UpdateCopyText();

  ClientContext& ctx_;
  QPointer<QDialog> window_;
  QPointer<QWidget> parent_;
  WindowLayout layout_;
  Gadgets g_;
  bool reduced_ = false;
  ProxySettings proxy_;
  QEventLoop* loop_ = nullptr;
  bool ended_ = false;
};

// The dialog for the settings: asks for the program password first and
// shows nothing when it is refused.
void zovafyConfig(ClientContext& ctx, QWidget* parent);

// The mail assistant the dialog runs (Assistant button, and the E-mail tab
// while no server is set): DisplayMailAssistant; tests put their own (null
// restores it).
using ConfigMailAssistant = bool (*)(SmtpAccount& account, const std::string& language, QWidget* parent);
void SetConfigMailAssistant(ConfigMailAssistant assistant);

// Fills the combo with the table's language names in column order and
// selects the one whose code is `value` (none when no code matches).
void FillComboBox(QComboBox* combo, const std::string& value, const zf::LanguageTable& table);
// The code of the language whose name the combo shows, or "".
std::string LookupListValue(QComboBox* combo, const zf::LanguageTable& table);

}  // namespace zc
