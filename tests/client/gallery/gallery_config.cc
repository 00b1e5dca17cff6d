// The gallery pictures of the settings: every tab of the configuration
// dialog and its reduced form, the program password prompt, the identity
// dialog and the unlock-code dialog.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "app/command_line.h"
#include "gallery/gallery.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "ui/config/config_dialog.h"
#include "ui/config/identity_dialogs.h"
#include "ui/config/password_prompt.h"
#include "support/test_context.h"

namespace {

// The longest values a real setup shows: the SDK's version string, a
// five-digit port, long names and addresses, so that cut texts show.
ZfText RealSdkVersion() { return u"3.12.1-3462.x86_64"; }

void FillSettings(const std::string& language) {
  zc::sdk::zovafyVersion = RealSdkVersion;
  zc::ClientSettings& s = zctest::TestContext().settings;
  s = zc::ClientSettings();
  s.zovafyUsername = "alexandra.wolkenstein-mueller";
  s.zovafyPassword = "alice-secret";
  s.zovafyProviderName = "Landesverband Nordrhein-Westfalen e.V.";
  s.zovafyCommAddress = "alexandra.wolkenstein-mueller@example.org";
  s.language = language;
  s.smtpServer = "smtp-relay.mail.example-provider.org";
  s.smtpPort = 10025;
  s.smtpUsername = "alexandra.wolkenstein-mueller@example.org";
  s.smtpPassword = "mail pass";
  s.senderAddress = "alexandra.wolkenstein-mueller@example.org";
  s.returnAddress = "buchhaltung.rechnungseingang@example.org";
  s.signature = "Kind regards\nAlice Example\nExample Ltd. & Sons";
  s.usePass = 1;
}

bool NoAssistant(zc::SmtpAccount&, const std::string&, QWidget*) { return true; }

}  // namespace

ZC_GALLERY(config_dialog) {
  FillSettings(ctx.language());
  zc::SetConfigMailAssistant(NoAssistant);
  zctest::TestContext().parameters.Clear();
  zc::ConfigDialog d(zctest::TestContext(), nullptr);
  const char* names[] = {"config_account", "config_identity", "config_program", "config_mail", "config_signature"};
  d.window()->show();
  for (int i = 0; i < d.gadgets().tabs->count(); ++i) {
    d.gadgets().tabs->setCurrentIndex(i);
    ctx.Save(names[i], d.window());
  }
  zc::SetConfigMailAssistant(nullptr);
}

ZC_GALLERY(config_dialog_reduced) {
  FillSettings(ctx.language());
  zctest::TestContext().parameters.Clear();
  zctest::TestContext().parameters.Set("C", "mailclient");
  zc::ConfigDialog d(zctest::TestContext(), nullptr);
  d.window()->show();
  d.gadgets().tabs->setCurrentIndex(2);
  ctx.Save("config_reduced", d.window());
  zctest::TestContext().parameters.Clear();
}

ZC_GALLERY(program_password_prompt) {
  zc::PasswordPrompt prompt(zctest::TestContext());
  prompt.entry()->setText("secret");
  prompt.window()->show();
  ctx.Save("program_password_prompt", prompt.window());
}

ZC_GALLERY(identity_dialog) {
  std::string key;
  for (int i = 0; i < 256; ++i) key += "0123456789ABCDEF"[(i * 7) % 16];
  const std::string json =
      R"({"UserID":"7","OwnerName":"Erika Mustermann <erika@example.org>","OwnerOrganisation":"Example & Sons Ltd.",)"
      R"("OwnerType":"person","AuthLevel":"3","VATNumber":"DE123456789","ProviderName":"zovafy test provider",)"
      R"("KeyType":"RSA","KeyLength":"1024","KeyDate":"2026-03-14 09:30:00","PublicKey":")" +
      key + R"("})";
  zc_gallery::WhenShown("identity", [&ctx](QWidget* w) {
    ctx.Save("identity_dialog", w);
    w->findChild<QPushButton*>("btnClose")->click();
  });
  zc::DisplayIdentityJson(json, nullptr);
  // The built-in default identity: not authenticated.
  zc_gallery::WhenShown("identity", [&ctx](QWidget* w) {
    ctx.Save("identity_dialog_default", w);
    w->findChild<QPushButton*>("btnClose")->click();
  });
  zc::DisplayIdentityJson(R"({"UserID":"1","OwnerName":"zovafy default identity","OwnerType":"person",)"
                          R"("KeyType":"RSA","KeyLength":"1024","PublicKey":"00FF00FF"})",
                          nullptr);
}

ZC_GALLERY(unlock_code_dialog) {
  zc_gallery::WhenShown("password", [&ctx](QWidget* w) {
    w->findChild<QLineEdit*>("strEnter")->setText("K7QP-2M9X");
    ctx.Save("unlock_code_dialog", w);
    w->findChild<QPushButton*>("btnOk")->click();
  });
  zc::DisplayPasswordDialog(zc::Lang(77), zc::Lang(75), nullptr);
}
