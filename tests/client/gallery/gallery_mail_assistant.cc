// The gallery pictures of the mail assistant: as it opens, and after a
// check that found a server (with a scripted discovery).
#include <QDialog>
#include <QPushButton>

#include "gallery/gallery.h"
#include "services/client_texts.h"
#include "services/smtp_texts.h"
#include "ui/config/mail_assistant.h"

namespace {

void Picture(zc_gallery::GalleryContext& ctx, const std::string& name, const std::string& language, bool check) {
  zc::SetSmtpDiscovery([](const std::string&, const std::string&, const std::string&, int64_t& found,
                          const zc::SmtpDiscoveryStatus& status) {
    // A long host name and a five-digit port, as real ones can be.
    if (status) status("smtp-relay.mail.example-provider.org (TLS)");
    found = 1;
    return std::string("smtp-relay.mail.example-provider.org:10025[TLS]");
  });
  zc_gallery::WhenShown("test", [&ctx, name, check](QWidget* w) {
    if (check) w->findChild<QPushButton*>("btnCheck")->click();
    ctx.Save(name, w);
    static_cast<QDialog*>(w)->reject();
  });
  zc::SmtpAccount account;
  account.username = "jane.doe@example.org";
  account.password = "secret";
  zc::DisplayMailAssistant(account, language, nullptr);
  zc::SetSmtpDiscovery(nullptr);
}

}  // namespace

ZC_GALLERY(mail_assistant) {
  Picture(ctx, "mail_assistant", ctx.language(), false);
  Picture(ctx, "mail_assistant_found", ctx.language(), true);
}
