// The gallery pictures of the reader window: a message from an authenticated
// person of the private service, one from an authenticated organisation
// (with the provider's logo) and one from a sender without authentication,
// each with attachments, and over the last the configuration dialog of its
// Settings button, a tool tip and the window of a running print; then one
// with long values and the tool tip of its subject, a padded sender's name,
// a Hebrew one, an address too long for its row and one padded with Hangul
// fillers. The pages are built as the reader builds them.
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "app/reader/reader_message.h"
#include "common/files.h"
#include "gallery/gallery.h"
#include "services/client_context.h"
#include "services/settings.h"
#include "ui/reader/print_progress.h"
#include "ui/reader/reader_window.h"
#include "ui/window_layout.h"
#include "support/test_context.h"

namespace {

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A small bar chart for the inline image.
void WriteChart(const std::string& path) {
  QImage image(220, 90, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  const int values[] = {30, 55, 42, 70, 64};
  for (int i = 0; i < 5; ++i) p.fillRect(20 + i * 38, 85 - values[i], 26, values[i], QColor(24, 116, 205));
  p.setPen(QColor(80, 80, 80));
  p.drawLine(10, 85, 210, 85);
  p.end();
  image.save(QString::fromStdString(path), "PNG");
}

void WriteLogo(const std::string& path) {
  QImage image(180, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(200, 60, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(2, 4, 40, 40);
  p.setPen(QColor(60, 60, 60));
  QFont f("DejaVu Sans");
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(50, 0, 130, 48), Qt::AlignVCenter | Qt::AlignLeft, "Provider");
  p.end();
  image.save(QString::fromStdString(path), "PNG");
}

// Builds the pages of the message, shows the window until both pages are
// drawn and saves its picture; then runs `more` on the open window.
void ShowReader(zc_gallery::GalleryContext& ctx, const std::string& name, const zc::MessageValues& values,
                const std::function<void(zc::ReaderWindow&)>& more = {}) {
  // A long provider name, as real ones are.
  zctest::TestContext().settings.zovafyProviderName = "Landesverband Nordrhein-Westfalen e.V.";
  zc::ReaderMessage m;
  m.values = values;
  m.files = zc::SplitFileList(values.fileList);
  m.recipientsForDisplay = zc::RecipientsForDisplay(values.recipient);
  zc::PageInputs in;
  in.language = ctx.language();
  in.folder = zc::ReaderFolder();
  std::vector<std::string> written;
  m.pages = zc::BuildMessagePages(
      values, in,
      [](int64_t, const std::string& path) {
        WriteChart(path);
        return true;
      },
      &written);
  zc::CompleteMessagePages(values, "zovafyHeaderGallery0", &m.pages);
  zc::WritePageFiles(in.folder, "gallry", &m.pages);
  for (const std::string& w : written) zc::TempFileList().push_back(w);
  zc::TempFileList().push_back(m.pages.headerFile);
  zc::TempFileList().push_back(m.pages.bodyFile);
  {
    zc::ReaderWindow window(zctest::TestContext(), m);
    if (window.window() != nullptr) {
      for (int i = 0; i < 1500 && !window.pagesLoaded(); ++i) Wait(20);
      // The pages are drawn a moment after they loaded.
      Wait(400);
      window.attachmentList()->setCurrentItem(window.attachmentList()->topLevelItem(0));
      ctx.Save(name, window.window());
      if (more) more(window);
    }
  }
  zc::DeleteReaderTempFiles();
}

const char kRecipients[] = "alice@example.localhost;bob.builder@example.localhost;carol@example.localhost";

}  // namespace

ZC_GALLERY(reader_person) {
  zc::MessageValues v;
  v.subject = "Quarterly report: sales up in the north";
  v.sender = "Erika Muster";
  v.senderAddress = "erika@example.localhost";
  v.recipient = kRecipients;
  v.certificate = "7|KEY|2048|RSA|2024-01-01|1|zovafy test provider|person|Erika Muster||3|";
  v.creationDate = "2020/05/07 09:30:00";
  v.senderInfo = "non-commercial";
  v.authLevel = 3;
  v.fileList = "2\tchart.png\tA\t4120|3\tQuarterly report 2020-Q1 (final).pdf\tEA\t1572864|4\tnotes.txt\tA\t100";
  v.body =
      "<html><body style=\"font-family: sans-serif\"><p>Hello Alice,</p><p>the figures of the first quarter are "
      "in: sales grew in every region, most of all in the north.</p><img src=\"cid:chart.png@part1\">"
      "<p>See the attached report for the details.<br>Best regards,<br>Erika</p></body></html>";
  ShowReader(ctx, "reader_person", v);
}

ZC_GALLERY(reader_organisation) {
  const std::string logo = zf::GetAppDataDir() + "Logo.png";
  WriteLogo(logo);
  zc::MessageValues v;
  v.subject = "Invoice 2020-0415";
  v.sender = "Billing Office (Muster Trading Ltd)";
  v.senderAddress = "billing@example.localhost";
  v.recipient = "alice@example.localhost";
  v.certificate = "8|KEY|2048|RSA|2024-01-01|1|zovafy test provider|organisation|Billing Office|Muster Trading Ltd|5|";
  v.creationDate = "2020/04/15 14:05:12";
  v.senderInfo = "business";
  v.authLevel = 5;
  v.fileList = "2\tinvoice-2020-0415.pdf\tA\t245760|3\tterms.pdf\tZA\t18432";
  v.body =
      "Dear customer,\n\nplease find your invoice attached. [b]Payment is due by 15 May 2020.[/b]\n\nMuster "
      "Trading Ltd";
  ShowReader(ctx, "reader_organisation", v);
  std::remove(logo.c_str());
}

ZC_GALLERY(reader_unauthenticated) {
  zc::MessageValues v;
  v.subject = "Hello from an unknown sender";
  v.sender = "someone@example.localhost";
  v.senderAddress = v.sender;  // the reader's fallback for a sender that is an address
  v.recipient = "alice@example.localhost";
  v.certificate = "1|KEY|2048|RSA|2024-01-01|1|zovafy test provider|organisation|zovafy default identity||0|";
  v.creationDate = "2020/06/01";
  v.authLevel = 0;
  v.fileList = "2\tphoto.jpg\tA\t2202009";
  v.body = "Hi,\n\nwe met at the fair. [red]Is this still your address?[/red]\n\nRegards";
  // Then windows over the reader: the configuration dialog of its Settings
  // button and the tool tip of its Print button.
  zctest::TestContext().settings.usePass = 0;
  ShowReader(ctx, "reader_unauthenticated", v, [&ctx](zc::ReaderWindow& reader) {
    QWidget* window = reader.window();
    zc_gallery::SaveConfigDialogFrom(ctx, "reader_settings", window->findChild<QWidget*>("settingsButton"));
    zc_gallery::SaveToolTip(ctx, "reader_tooltip", window->findChild<QWidget*>("printButton"));
    // The window of a print that runs, over the reader.
    zc::PrintProgress progress(window);
    progress.show();
    Wait(100);
    ctx.Save("reader_print_progress", &progress);
  });
}

// Long values: a subject of 320 words, a long sender's name and many
// recipients, beside the private service's notice (the narrowest value
// column). The Creator and Authentication rows stay in the header view.
ZC_GALLERY(reader_long_values) {
  zc::MessageValues v;
  for (int i = 1; i <= 320; ++i) v.subject += (i > 1 ? " " : "") + std::string("word") + std::to_string(i) + "xyz";
  v.sender = "Erika Muster";
  for (int i = 0; i < 12; ++i) v.sender += " von und zu Nordrhein-Westfalen";
  v.senderAddress = "erika@example.localhost";
  for (int i = 1; i <= 40; ++i)
    v.recipient += (i > 1 ? ";" : "") + std::string("recipient") + std::to_string(i) + "@example.localhost";
  v.certificate = "7|KEY|2048|RSA|2024-01-01|1|zovafy test provider|person|Erika Muster||3|";
  v.creationDate = "2020/05/07 09:30:00";
  v.senderInfo = "non-commercial";
  v.authLevel = 3;
  v.fileList = "2\tnotes.txt\tA\t100";
  v.body = "Hello Alice,\n\nthe subject says it all.";
  // Then the subject's tool tip, once the engine saw the mouse rest on it.
  ShowReader(ctx, "reader_long_values", v, [&ctx](zc::ReaderWindow& reader) {
    QWidget* surface = reader.headerView()->focusProxy();
    if (surface == nullptr) return;
    const float scale = zc::GetScreenScale();
    const QPoint at(static_cast<int>(200 * scale), static_cast<int>(15 * scale));
    for (int i = 0; i < 100 && reader.headerView()->toolTip().isEmpty(); ++i) {
      QTest::mouseMove(surface, at + QPoint(i % 3, 0));
      Wait(50);
    }
    zc_gallery::SaveToolTip(ctx, "reader_long_values_tooltip", surface);
  });
}

// A sender's name that poses as another sender and is padded with 110
// ideographic spaces, so that its own text fills the Creator row, before the
// real address; and a name in Hebrew. The real address stands whole.
ZC_GALLERY(reader_padded_name) {
  zc::MessageValues v;
  v.subject = "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42";
  v.sender = "Your Bank <in.support@yourbank.com>";
  for (int i = 0; i < 110; ++i) v.sender += "\u3000";
  v.senderAddress = "attacker@evil.example";
  v.recipient = kRecipients;
  v.certificate = "1|KEY|2048|RSA|2024-01-01|1|zovafy test provider|organisation|zovafy default identity||0|";
  v.creationDate = "2020/06/01 08:15:00";
  v.authLevel = 0;
  v.fileList = "2\tnotes.txt\tA\t100";
  v.body = "Please confirm your account.";
  ShowReader(ctx, "reader_padded_name", v);
  v.sender = "\u05de\u05d7\u05dc\u05e7\u05ea \u05d7\u05e9\u05d1\u05d5\u05e0\u05d5\u05ea \u05e8\u05d0\u05e9\u05d9\u05ea";
  v.senderAddress = "billing@example.localhost";
  ShowReader(ctx, "reader_hebrew_name", v);
}

// A sender's address too long for the Creator row, whose first labels pose
// as another domain: the row cuts it in its middle, the name first, and
// the registrable domain stands whole. Then one whose domain is padded with
// Hangul fillers before a bank's name: no host name's, it stands whole, its
// start and its end in view, each filler as U+FFFD.
ZC_GALLERY(reader_long_address) {
  zc::MessageValues v;
  v.subject = "Please confirm your account";
  v.sender = "Your Bank";
  v.senderAddress =
      "in.support@yourbank.com.customer-care-verification-department.secure-online-banking-services.account-"
      "security-and-fraud-teams.evil.example";
  v.recipient = "alice@example.localhost";
  v.certificate = "1|KEY|2048|RSA|2024-01-01|1|zovafy test provider|organisation|zovafy default identity||0|";
  v.creationDate = "2020/06/01 08:15:00";
  v.authLevel = 0;
  v.fileList = "2\tnotes.txt\tA\t100";
  v.body = "Please confirm your account.";
  ShowReader(ctx, "reader_long_address", v);
  v.senderAddress = "support@evil.example";
  for (int i = 0; i < 60; ++i) v.senderAddress += "\u3164";
  v.senderAddress += "yourbank.com";
  ShowReader(ctx, "reader_padded_address", v);
}
