// The gallery pictures of the compose window (empty, with the dialogs it
// opens over itself, and prefilled with a provider logo, attachments and a
// completion under way) and of the contacts dialog.
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <unistd.h>

#include "app/compose/compose_prefill.h"
#include "common/files.h"
#include "gallery/gallery.h"
#include "services/client_context.h"
#include "services/address_db.h"
#include "services/settings.h"
#include "ui/canvas.h"
#include "ui/compose/compose_window.h"
#include "ui/compose/contacts_dialog.h"
#include "support/test_context.h"

namespace {

void ComposeSettings() {
  zc::ClientSettings& s = zctest::TestContext().settings;
  s.fontName = "FreeSans";
  s.fontSize = 10;
  // A long provider name, as real ones are.
  s.zovafyProviderName = "Landesverband Nordrhein-Westfalen e.V.";
  s.signature = "-- \nAnna Example\nExample Ltd.";
  zctest::TestContext().customisation.ClientHeader = "<PROVIDER> - zovafy client <VERSION>";
}

// A provider logo: a coloured mark and a name, wider than high.
void WriteLogo() {
  QImage logo(360, 120, QImage::Format_ARGB32);
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(255, 153, 0));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRect(8, 12, 96, 96));
  p.setPen(QColor(24, 116, 205));
  QFont f("DejaVu Sans");
  f.setPixelSize(54);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(116, 0, 244, 120), Qt::AlignVCenter | Qt::AlignLeft, "tprov");
  p.end();
  logo.save(QString::fromStdString(zf::GetAppDataDir() + "Logo.png"));
}

void WriteSized(const std::string& path, size_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
}

}  // namespace

ZC_GALLERY(compose_window) {
  ComposeSettings();
  zc::ComposeWindow window(zctest::TestContext(), zc::ComposePrefill());
  ctx.Save("compose_window", window.window());
  // Windows over it: the configuration dialog of its Settings button, the
  // contacts dialog of a contacts button and a tool tip.
  zctest::TestContext().settings.usePass = 0;
  zc_gallery::SaveConfigDialogFrom(ctx, "compose_settings", window.button(zc::ComposeButton::Settings));
  zc::InitClientDatabase();
  std::vector<std::string> pushed;
  zc::PushMailaddressToDatabase("anna.example@example.org", pushed);
  zc_gallery::WhenShown("contactsDialog", [&ctx](QWidget* w) {
    ctx.Save("compose_contacts", w);
    static_cast<QDialog*>(w)->reject();
  });
  QTest::mouseClick(window.contactsButton(false), Qt::LeftButton);
  zc::CloseClientDatabase();
  zc_gallery::SaveToolTip(ctx, "compose_tooltip", window.button(zc::ComposeButton::Send));
}

ZC_GALLERY(compose_window_prefilled) {
  ComposeSettings();
  WriteLogo();
  const std::string folder = ctx.FixtureFolder() + "/";
  WriteSized(folder + "Offer 2024-117 for Example Ltd.pdf", 245760);
  WriteSized(folder + "terms and conditions.pdf", 1887436);
  WriteSized(folder + "notes.txt", 812);
  zc::ComposePrefill prefill;
  prefill.body = "<html><body><p>Dear Mr Miller,</p><p>please find our offer attached.</p></body></html>";
  prefill.subject = "Offer 2024-117";
  prefill.recipients = "bob.miller@example.org";
  prefill.days = 7;
  prefill.attachments = "{\"" + folder + "Offer 2024-117 for Example Ltd.pdf\":{},\"" + folder +
                        "terms and conditions.pdf\":{},\"" + folder + "notes.txt\":{}}";
  zc::MailAddressList() = {"carol.jones@example.net"};
  zc::ComposeWindow window(zctest::TestContext(), prefill);
  // A completion under way in the carbon-copy field.
  QTest::keyClicks(window.copyField(), "ca");
  ctx.Save("compose_window_prefilled", window.window());
  unlink((zf::GetAppDataDir() + "Logo.png").c_str());
  zc::MailAddressList().clear();
}

ZC_GALLERY(contacts_dialog) {
  zc::InitClientDatabase();
  std::vector<std::string> pushed;
  for (const char* a : {"anna.example@example.org", "bob.miller@example.org", "carol.jones@example.net",
                        "d.o'connor@example.ie", "jürgen.müller@beispiel.de", "support@provider.example",
                        "very.long.address.of.the.accounts.department@subsidiary.example.com"})
    zc::PushMailaddressToDatabase(a, pushed);
  zc::ContactsDialog dialog(40, 40);
  QTreeWidget* list = dialog.addressList();
  list->clearSelection();
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(3)->setSelected(true);
  ctx.Save("contacts_dialog", dialog.window());
  zc::CloseClientDatabase();
}
