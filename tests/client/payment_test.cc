// The payment document window against the fake SDK on the offscreen
// platform: the first PDF into a private folder (also for hostile names),
// the texts, the failures before the window, and the window itself with its
// printer dialog, saving, and the clean-up and update check when it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/attachment_files.h"
#include "app/payment/payment_document.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "fake_sdk.h"
#include "log_capture.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/private_folders.h"
#include "services/settings.h"
#include "support/folder_probe.h"
#include "support/reader_fake.h"
#include "support/window_test_env.h"
#include "ui/payment/payment_window.h"
#include "ui/reader/reader_window.h"

namespace payment_test {
namespace {

namespace fs = std::filesystem;

const std::string kPdf = "%PDF-1.4 the invoice";

int Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Read(const std::string& path) { return zf::LoadBinaryFile(path); }

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Answers lpstat from its fields and records every program started.
class SpoolerLauncher : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>&) override {
    started.push_back(argv);
    return true;
  }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>&, size_t) override {
    started.push_back(argv);
    if (output != nullptr) output->clear();
    if (argv.empty() || argv[0] != "lpstat") return 0;
    if (!lpstat) return -1;
    if (output != nullptr) *output = argv.size() > 1 && argv[1] == "-p" ? printers : defaultAnswer;
    return 0;
  }
  std::vector<std::vector<std::string>> Started(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& a : started)
      if (!a.empty() && a[0] == program) out.push_back(a);
    return out;
  }
  bool lpstat = true;
  std::string printers =
      "printer alpha is idle.  enabled since Mon Jan  1 10:00:00 2024\n"
      "printer beta is idle.  enabled since Mon Jan  1 10:00:00 2024\n";
  std::string defaultAnswer = "system default destination: beta\n";
  std::vector<std::vector<std::string>> started;
};

// Records the proposal of the save requester as well.
class PaymentDialogs : public zc_test::RecordingDialogs {
 public:
  std::string SaveFile(const std::string& title, const std::string& path, const std::string& filter) override {
    proposals.push_back(path);
    filters.push_back(filter);
    return zc_test::RecordingDialogs::SaveFile(title, path, filter);
  }
  std::vector<std::string> proposals, filters;
};

// A click delivered by its own event, so that a modal loop it opens does
// not hold up the test's timer.
void ClickLater(QWidget* widget) {
  QPointer<QWidget> w = widget;
  QTimer::singleShot(0, [w] {
    if (!w.isNull()) QTest::mouseClick(w, Qt::LeftButton);
  });
}

QWidget* VisibleTopLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == name) return w;
  return nullptr;
}

class Payment : public zc_test::ClientTestEnv {
 protected:
  Payment() {
    fakesdk::Reset();
    readerfake::Bind();
    readerfake::Message m;
    m.headers = {{"Recipient", "alice@example.localhost;bob@example.localhost"},
                 {"Certificate", "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika Muster||3|"}};
    m.fileList = "2\tterms.txt\t\t5|3\tInvoice May.pdf\t\t20|4\tsecond.pdf\t\t8";
    m.attachments = {{2, "terms"}, {3, kPdf}, {4, "%PDF-1.4 second"}};
    readerfake::Current() = m;
    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.zovafyServer = "https://provider.localhost";
    s.zovafyProviderData = "DATA";
    s.zovafyUsername = "alice";
    s.zovafyPassword = "secret";
    s.zovafyProviderName = "zovafy test provider";
    s.language = "en";
    // Due in a week: closing the window runs the check, which finds it not due.
    s.lastUpdateCheck = std::time(nullptr);
    context.customisation.DisableUpdate = 0;
    context.customisation.ProviderName = "Test Provider";
    context.deviceKey = "device-key-of-the-test";
    zc::WindowProcedures w;
    w.configDialog = [this](zc::ClientContext&) {
      ++configDialogs;
      fakesdk::state().loginResult = 1;
      return int64_t{0};
    };
    zc::SetWindowProcedures(w);
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&spooler);
    tmp = zc_test::PrivateFolders::Get().tmp();
    folder = tmp + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    file = folder + "/payment.zgf";
    readerfake::WriteMessageFile(file,
                                 "Type=zovapay\nFileCount=3\nRecipient=alice@example.localhost;"
                                 "bob@example.localhost\n");
  }
  ~Payment() override {
    zc::SetWindowProcedures({});
    fs::remove_all(folder);
  }

  int Count(const std::string& call) {
    const auto names = fakesdk::CallNames();
    return static_cast<int>(std::count(names.begin(), names.end(), call));
  }
  std::vector<std::string> Shown(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& s : dialogs_.shown)
      if (s.kind == kind) out.push_back(s.title + "|" + s.text);
    return out;
  }
  // The private folders the fake SDK was asked to extract into (other tests
  // share the temporary folder, so only these can be checked).
  std::vector<std::string> ExtractionFolders() {
    std::vector<std::string> out;
    for (const std::string& call : readerfake::Current().calls) {
      if (call.rfind("extract|", 0) != 0) continue;
      const std::string target = call.substr(call.find('|', 8) + 1);
      out.push_back(target.substr(0, target.rfind('/') + 1));
    }
    return out;
  }

  // Runs the window; each step is tried on every pass until it returns
  // true, then the next one. The last step must end the window.
  using Step = std::function<bool()>;
  int64_t RunWindow(std::vector<Step> steps) {
    size_t next = 0;
    int passes = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++passes > 6000) {
        // A step that never came true: end everything so the test reports it.
        if (QWidget* d = VisibleTopLevel("printerDialog")) d->close();
        if (zc::PaymentWindow* w = zc::PaymentWindow::Current()) w->Close();
        return;
      }
      while (next < steps.size() && steps[next]()) ++next;
    });
    timer.start();
    const int64_t result = zc::DisplayZovapay(context, file);
    EXPECT_EQ(next, steps.size()) << "step " << next << " never came true";
    return result;
  }
  static zc::PaymentWindow* Window() {
    zc::PaymentWindow* w = zc::PaymentWindow::Current();
    return w != nullptr && w->window() != nullptr && w->window()->isVisible() ? w : nullptr;
  }
  static Step Opened() {
    return [] { return Window() != nullptr; };
  }
  static Step CloseIt() {
    return [] {
      Window()->Close();
      return true;
    };
  }

  PaymentDialogs dialogs_;
  SpoolerLauncher spooler;
  int configDialogs = 0;
  std::string tmp, folder, file;
};

TEST_F(Payment, TheFirstPdfGoesIntoAPrivateFolderUnderASafeName) {
  struct Case {
    const char* name;
    std::string fileList;
    int64_t number;
    std::string fileName;  // "" for a random name
  };
  const Case cases[] = {
      {"extension in capitals", "2\tterms.txt\t\t5|3\tInvoice.PDF\t\t8", 3, "Invoice.PDF"},
      {"several PDFs: the first in list order", "2\tb.pdf\t\t1|3\ta.pdf\t\t1", 2, "b.pdf"},
      {"traversal", "2\t../../escape.pdf\t\t1", 2, "escape.pdf"},
      {"traversal with backslashes", "2\t..\\..\\escape2.pdf\t\t1", 2, "escape2.pdf"},
      {"an absolute name", "2\t/etc/cron.d/job.pdf\t\t1", 2, "job.pdf"},
      {"quotes and a leading dash", "2\t-d \"quoted\" 'name'.pdf\t\t1", 2, "-d \"quoted\" 'name'.pdf"},
      {"a control character",
       "2\tline\x01"
       "break.pdf\t\t1",
       2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Current().fileList = c.fileList;
    readerfake::Current().attachments = {{2, kPdf}, {3, kPdf}};
    readerfake::Current().calls.clear();
    const std::set<std::string> before = Entries(zf::getTempPath());
    zc::PaymentDocument doc;
    ASSERT_TRUE(zc::PreparePaymentDocument(context, file, &doc));
    EXPECT_EQ(doc.attachmentNumber, c.number);
    ASSERT_FALSE(doc.folder.empty());
    EXPECT_EQ(doc.folder.rfind(zf::getTempPath(), 0), 0u) << doc.folder;
    EXPECT_EQ(Mode(doc.folder.substr(0, doc.folder.size() - 1)), 0700);
    EXPECT_EQ(doc.pdfPath.substr(0, doc.pdfPath.rfind('/') + 1), doc.folder);
    EXPECT_EQ(doc.documentPath, doc.pdfPath);
    if (c.fileName.empty())
      EXPECT_TRUE(std::regex_match(Base(doc.pdfPath), std::regex("[A-Za-z0-9]{20}\\.pdf"))) << doc.pdfPath;
    else
      EXPECT_EQ(Base(doc.pdfPath), c.fileName);
    EXPECT_EQ(Read(doc.pdfPath), kPdf);
    // A new private folder holding the PDF alone (and the empty mark of a
    // folder its process holds); nothing of that name beside it in the
    // temporary folder.
    const std::string folderName = Base(doc.folder.substr(0, doc.folder.size() - 1));
    EXPECT_EQ(folderName.rfind("zovafyReader_", 0), 0u) << folderName;
    EXPECT_EQ(before.count(folderName), 0u);
    EXPECT_EQ(Entries(doc.folder), (std::set<std::string>{zc::kListedFolderMark, Base(doc.pdfPath)}));
    if (before.count(Base(doc.pdfPath)) == 0) {
      EXPECT_FALSE(fs::exists(zf::getTempPath() + Base(doc.pdfPath)));
    }
    EXPECT_FALSE(fs::exists(doc.folder + "../../escape.pdf"));
    // Logged out right after the decryption, before anything was extracted.
    const auto& calls = readerfake::Current().calls;
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "decrypt|" + file);
    EXPECT_EQ(calls[1], "logout");
    EXPECT_EQ(calls[2], "extract|" + std::to_string(c.number) + "|" + doc.pdfPath);
    EXPECT_EQ(calls[3], "header|Certificate");

    const std::string privateFolder = doc.folder;
    zc::DeletePaymentFiles(&doc);
    EXPECT_FALSE(fs::exists(privateFolder));
  }
}

// The decrypted document's private folder goes also when the process ends
// while the window shows it (here terminated by the system).
TEST_F(Payment, PrivateFolderGoesWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  readerfake::Current().fileList = "2\tInvoice.pdf\t\t5";
  readerfake::Current().attachments = {{2, kPdf}};
  std::string err;
  EXPECT_EXIT(
      {
        zc::PaymentDocument doc;
        if (!zc::PreparePaymentDocument(context, file, &doc)) std::_Exit(99);
        zc_test::TellFolder(doc.folder);
        raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), zc_test::KeepStderr(&err));
  const std::string dir = zc_test::ToldFolder(err);
  ASSERT_FALSE(dir.empty()) << err;
  EXPECT_EQ(dir.rfind(zf::getTempPath() + "zovafyReader_", 0), 0u) << dir;
  EXPECT_FALSE(fs::exists(dir)) << dir;
}

TEST_F(Payment, WithoutAPdfTheUserIsToldAndNoWindowOpens) {
  const char* lists[] = {
      "2\tterms.txt\t\t5|3\tnotes.txt\t\t5",
      "2\tpdf\t\t5|3\tinvoice.pdf.txt\t\t5",
      "",
      // One attachment whose name holds "|3<TAB>invoice.pdf": no PDF of its own.
      "2\tterms|3\tinvoice.pdf\t\t5\t\t9",
  };
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    readerfake::Current().fileList = list;
    readerfake::Current().calls.clear();
    dialogs_.shown.clear();
    bool windowSeen = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] { windowSeen = windowSeen || VisibleTopLevel("paymentWindow"); });
    watch.start();
    EXPECT_FALSE(zc::DisplayZovapay(context, file));
    EXPECT_FALSE(windowSeen);
    EXPECT_EQ(Shown("message"), std::vector<std::string>{zc::Lang(1) + "|" + zc::Lang(250)});
    // Nothing was extracted, so no private folder was made.
    EXPECT_EQ(readerfake::Current().calls, (std::vector<std::string>{"decrypt|" + file, "logout"}));
  }
}

TEST_F(Payment, ARandomNameOnlyWhenANonEmptyFileHasTheName) {
  const std::string dir = folder + "/target/";
  fs::create_directories(dir);
  zf::SaveFile(dir + "full.pdf", "content", true);
  zf::SaveFile(dir + "empty.pdf", "", true);
  struct Case {
    const char* name;
    std::string attachment, expected;  // "" for a random name
  };
  const Case cases[] = {
      {"free name", "free.pdf", "free.pdf"},
      {"an empty file of that name does not count", "empty.pdf", "empty.pdf"},
      {"a non-empty file of that name", "full.pdf", ""},
      {"a name that is nothing but a path", "../", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = zc::PaymentPdfTarget(dir, c.attachment);
    EXPECT_EQ(target.substr(0, dir.size()), dir);
    if (c.expected.empty())
      EXPECT_TRUE(std::regex_match(Base(target), std::regex("[A-Za-z0-9]{20}\\.pdf"))) << target;
    else
      EXPECT_EQ(Base(target), c.expected);
  }
}

TEST(PaymentTexts, SenderFromTheCertificate) {
  struct Case {
    const char* name;
    std::string certificate, sender;
  };
  const Case cases[] = {
      {"person without organisation", "7|K|2048|RSA|d|1|p|person|Erika Muster||3|", "Erika Muster"},
      {"person of an organisation", "7|K|2048|RSA|d|1|p|person|Erika Muster|Muster GmbH|3|",
       "Muster GmbH (Erika Muster)"},
      {"organisation", "7|K|2048|RSA|d|1|p|organisation|Erika Muster|Muster GmbH|3|", "Muster GmbH"},
      {"organisation without a name for it", "7|K|2048|RSA|d|1|p|company|Erika Muster||3|", ""},
      {"owner type compared with case", "7|K|2048|RSA|d|1|p|Person|Erika Muster|Muster GmbH|3|", "Muster GmbH"},
      {"no certificate", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::PaymentSenderText(c.certificate), c.sender);
  }
}

TEST(PaymentTexts, PictureTextNamesAtMostFiftyCharactersOfTheFile) {
  const std::string fifty = std::string(45, 'a') + "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4";  // 50 characters
  struct Case {
    const char* name;
    std::string file, shown;
  };
  const Case cases[] = {
      {"short", "Invoice.pdf", "Invoice.pdf"},
      {"exactly fifty", fifty, fifty},
      {"longer, cut between characters", fifty + "\xC3\xA4xyz.pdf", fifty},
      {"shown as it is", "invoice\u202Efdp\n.pdf", "invoice\uFFFDfdp\uFFFD.pdf"},
      // A right-to-left name is isolated: it reorders nothing around it.
      {"right to left", "\u05d7\u05e9\u05d1\u05d5\u05df.pdf", "\u2068\u05d7\u05e9\u05d1\u05d5\u05df.pdf\u2069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::PaymentPictureText(c.file, "Muster GmbH"),
              "You received\n" + c.shown +
                  "\nThe creator 'Muster GmbH' has been authenticated and the message has been transmitted "
                  "securely.");
  }
}

TEST_F(Payment, FailuresBeforeTheWindowAreShownAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string status;
    int decrypts;
    size_t extractions = 0;
  };
  const Case cases[] = {
      {"no session", [] { fakesdk::state().newSessionFails = true; }, zc::MessageDialogText(64, "", "", ""), 0},
      {"login refused",
       [] {
         fakesdk::state().loginResult = 0;
         fakesdk::state().loginError = 25;
       },
       zc::MessageDialogText(25, "", "", ""), 0},
      {"decryption refused",
       [] {
         readerfake::Current().decryptFails = true;
         readerfake::Current().decryptError = 25;
       },
       zc::MessageDialogText(25, "", "alice@example.localhost, bob@example.localhost", "Test Provider"), 1},
      {"extraction fails", [] { readerfake::Current().attachments.erase(3); }, "", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    readerfake::Current().decryptFails = false;
    readerfake::Current().attachments = {{3, kPdf}};
    readerfake::Current().calls.clear();
    dialogs_.shown.clear();
    c.setup();
    EXPECT_FALSE(zc::DisplayZovapay(context, file));
    const auto statuses = Shown("status");
    ASSERT_EQ(statuses.size(), 1u);
    if (!c.status.empty()) {
      EXPECT_EQ(statuses[0].substr(statuses[0].find('|') + 1), c.status);
    }
    EXPECT_TRUE(Shown("ask").empty());
    const auto& calls = readerfake::Current().calls;
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("decrypt", 0) == 0; }),
        c.decrypts);
    // A session that decrypted is logged out.
    if (c.decrypts > 0) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "logout"), 1);
    }
    // A failed extraction leaves neither the file nor its private folder.
    const std::vector<std::string> folders = ExtractionFolders();
    EXPECT_EQ(folders.size(), c.extractions);
    for (const std::string& f : folders) {
      EXPECT_EQ(f.rfind(zf::getTempPath() + "zovafyReader_", 0), 0u) << f;
      EXPECT_FALSE(fs::exists(f)) << f;
    }
  }
}

TEST_F(Payment, ARefusedPasswordLeadsThroughTheSettingsWhenTheUserWants) {
  struct Case {
    const char* name;
    zc::Answer answer;
    int64_t result;
    int sessions;
  };
  const Case cases[] = {{"yes: settings, then the window", zc::Answer::Yes, 1, 2},
                        {"no: nothing more", zc::Answer::No, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    fakesdk::state().loginResult = 0;
    fakesdk::state().loginError = 18;
    dialogs_.shown.clear();
    dialogs_.answers = {c.answer};
    configDialogs = 0;
    const int64_t result = c.result == 1 ? RunWindow({Opened(), CloseIt()}) : zc::DisplayZovapay(context, file);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Shown("ask"), std::vector<std::string>{zc::Lang(1) + "|" + zc::Lang(529)});
    EXPECT_EQ(configDialogs, c.result == 1 ? 1 : 0);
    EXPECT_EQ(Count("zovafyNewSession"), c.sessions);
  }
}

TEST_F(Payment, EscapeExitAndCloseEndTheWindowRemoveThePdfAndCheckForUpdates) {
  struct Case {
    const char* name;
    std::function<void(zc::PaymentWindow&)> end;
  };
  const Case cases[] = {
      {"Escape", [](zc::PaymentWindow& w) { QTest::keyClick(w.window(), Qt::Key_Escape); }},
      {"Exit", [](zc::PaymentWindow& w) { ClickLater(w.exitButton()); }},
      {"close button", [](zc::PaymentWindow& w) { w.window()->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::string pdf, privateFolder;
    EXPECT_EQ(RunWindow({Opened(),
                         [&] {
                           zc::PaymentWindow* w = Window();
                           pdf = w->document().pdfPath;
                           privateFolder = w->document().folder;
                           EXPECT_EQ(Read(pdf), kPdf);
                           c.end(*w);
                           return true;
                         }}),
              1);
    ASSERT_FALSE(pdf.empty());
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(privateFolder));
    EXPECT_EQ(log.Count("No update check because the time is not due."), 1) << log.Text();
    EXPECT_EQ(log.Count("Create zovapay background and set text to You received"), 1) << log.Text();
    EXPECT_EQ(zc::PaymentWindow::Current(), nullptr);
  }
}

TEST_F(Payment, TheWindowShowsThePictureAndItsButtons) {
  context.customisation.ClientHeader = "zovafy client <VERSION> - <PROVIDER>";
  int displays = 0;
  EXPECT_EQ(RunWindow({Opened(),
                       [&] {
                         zc::PaymentWindow& w = *Window();
                         EXPECT_EQ(w.window()->size(), QSize(500, 400));
                         EXPECT_EQ(w.window()->minimumSize(), w.window()->maximumSize());
                         EXPECT_EQ(w.window()->windowTitle().toStdString(), zc::ReaderTitle(context));
                         const struct {
                           zc::CanvasButtonGadget* button;
                           QRect geometry;
                         } buttons[] = {
                             {w.displayButton(), {130, 73, 120, 120}}, {w.printButton(), {250, 73, 120, 120}},
                             {w.saveButton(), {130, 193, 120, 120}},   {w.exitButton(), {250, 193, 120, 120}},
                             {w.settingsButton(), {30, 208, 60, 48}},  {w.portalButton(), {30, 258, 60, 48}}};
                         for (const auto& b : buttons) {
                           EXPECT_NE(b.button, nullptr);
                           if (b.button != nullptr) {
                             EXPECT_EQ(b.button->geometry(), b.geometry);
                           }
                         }
                         EXPECT_TRUE(w.settingsButton()->toolTip().contains(QString::fromStdString(zc::Lang(44))));
                         EXPECT_TRUE(w.portalButton()->toolTip().contains(QString::fromStdString(zc::Lang(42))));
                         const QImage picture = w.picture()->pixmap(Qt::ReturnByValue).toImage();
                         EXPECT_EQ(picture.size(), QSize(500, 400));
                         // White on top, the blue band below the buttons.
                         EXPECT_EQ(picture.pixelColor(480, 300), QColor(Qt::white));
                         EXPECT_EQ(picture.pixelColor(495, 395), QColor(24, 116, 205));
                         EXPECT_EQ(picture.pixelColor(495, 334), QColor(24, 116, 205));
                         ClickLater(w.displayButton());
                         return true;
                       },
                       [&] {
                         displays = static_cast<int>(spooler.Started("xdg-open").size());
                         return displays > 0;
                       },
                       [&] {
                         ClickLater(Window()->settingsButton());
                         return true;
                       },
                       [&] { return configDialogs == 1; }, CloseIt()}),
            1);
  const auto opened = spooler.Started("xdg-open");
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].size(), 2u);
  EXPECT_EQ(Base(opened[0][1]), "Invoice May.pdf");
}

TEST_F(Payment, TheLogoStandsAtTheTopRightWhenItLoads) {
  const std::string logo = zf::GetAppDataDir() + "Logo.png";
  QImage red(440, 88, QImage::Format_RGB32);
  red.fill(QColor(200, 0, 0));
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool shown;
    std::string log;
  };
  const Case cases[] = {
      {"a logo", [&] { ASSERT_TRUE(red.save(QString::fromStdString(logo), "PNG")); }, true, ""},
      {"no logo", [&] { fs::remove(logo); }, false, "VERB: Can not find logo-file " + logo + "! Don't use logo..."},
      {"an empty file", [&] { zf::SaveFile(logo, "", true); }, false, "VERB: Can not find logo-file "},
      {"a broken file", [&] { zf::SaveFile(logo, "\x89PNG broken", true); }, false,
       "CRIT: Can not load logo " + logo + ". Maybe an unsupported format (only Logo.png allowed) or corrupted file?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    LogCapture log;
    const QImage picture = zc::PaymentWindowPicture(context.settings, "You received\nx.pdf", 1.0f);
    // Fitted into 220 × 44 and placed 13 from the right, centred in 70 rows.
    const QColor inside = picture.pixelColor(500 - 13 - 110, 35);
    if (c.shown) {
      EXPECT_EQ(inside, QColor(200, 0, 0));
      EXPECT_EQ(picture.pixelColor(500 - 13 - 221, 35), QColor(Qt::white));
      EXPECT_EQ(picture.pixelColor(500 - 12, 35), QColor(Qt::white));
    } else {
      EXPECT_EQ(inside, QColor(Qt::white));
      EXPECT_EQ(log.Count(c.log), 1) << log.Text();
    }
  }
  fs::remove(logo);
}

TEST_F(Payment, PrinterDialogPrintsOnlyWhenTheUserChoosesAPrinter) {
  struct Case {
    const char* name;
    std::string printers, defaultAnswer;
    bool lpstat;
    std::vector<std::string> entries;
    std::string selected;
    std::function<void(QWidget*)> act;
    std::vector<std::string> printedWith;  // empty: nothing printed
  };
  const std::string twoPrinters = spooler.printers;
  auto escape = [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); };
  auto close = [](QWidget* d) { d->close(); };
  auto cancel = [](QWidget* d) { ClickLater(d->findChild<QPushButton*>("cancelButton")); };
  auto ok = [](QWidget* d) { ClickLater(d->findChild<QPushButton*>("okButton")); };
  auto firstThenReturn = [](QWidget* d) {
    auto* list = d->findChild<QComboBox*>("printerList");
    list->setCurrentIndex(0);
    QTest::keyClick(list, Qt::Key_Return);
  };
  const Case cases[] = {
      {"Escape", twoPrinters, "system default destination: beta\n", true, {"alpha", "beta"}, "beta", escape, {}},
      {"closing the dialog",
       twoPrinters,
       "system default destination: beta\n",
       true,
       {"alpha", "beta"},
       "beta",
       close,
       {}},
      {"Cancel", twoPrinters, "system default destination: beta\n", true, {"alpha", "beta"}, "beta", cancel, {}},
      {"Return prints to the selected printer",
       twoPrinters,
       "system default destination: beta\n",
       true,
       {"alpha", "beta"},
       "beta",
       firstThenReturn,
       {"lp", "-d", "alpha", "--"}},
      {"OK prints to the preselected default",
       twoPrinters,
       "system default destination: beta\n",
       true,
       {"alpha", "beta"},
       "beta",
       ok,
       {"lp", "-d", "beta", "--"}},
      {"no default: the first is selected",
       twoPrinters,
       "no system default destination\n",
       true,
       {"alpha", "beta"},
       "alpha",
       ok,
       {"lp", "-d", "alpha", "--"}},
      {"no printers: one empty entry, OK prints nothing",
       "",
       "no system default destination\n",
       true,
       {""},
       "",
       ok,
       {}},
      {"lpstat missing: as no printers", "", "", false, {""}, "", ok, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spooler.started.clear();
    spooler.printers = c.printers;
    spooler.defaultAnswer = c.defaultAnswer;
    spooler.lpstat = c.lpstat;
    std::string pdf;
    EXPECT_EQ(RunWindow({Opened(),
                         [&] {
                           pdf = Window()->document().documentPath;
                           ClickLater(Window()->printButton());
                           return true;
                         },
                         [&] {
                           QWidget* d = VisibleTopLevel("printerDialog");
                           // Keys reach the dialog's shortcuts once it is the active window.
                           if (d == nullptr || !d->isActiveWindow()) return false;
                           auto* list = d->findChild<QComboBox*>("printerList");
                           std::vector<std::string> entries;
                           for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i).toStdString());
                           EXPECT_EQ(entries, c.entries);
                           EXPECT_EQ(list->currentText().toStdString(), c.selected);
                           EXPECT_EQ(d->windowTitle().toStdString(), zc::Lang(256));
                           EXPECT_TRUE(d->isModal());
                           c.act(d);
                           return true;
                         },
                         [] { return VisibleTopLevel("printerDialog") == nullptr; }, CloseIt()}),
              1);
    const auto printed = spooler.Started("lp");
    if (c.printedWith.empty()) {
      EXPECT_TRUE(printed.empty());
    } else {
      ASSERT_EQ(printed.size(), 1u);
      std::vector<std::string> expected = c.printedWith;
      expected.push_back(pdf);
      EXPECT_EQ(printed[0], expected);
    }
  }
}

TEST_F(Payment, SaveMovesTheDocumentAndKeepsBothFilesWhenItCannot) {
  const std::string out = folder + "/out/";
  fs::create_directories(out);
  // Another file system for the move, where this machine has one.
  std::string shm;
  struct stat a {
  }, b{};
  if (stat("/dev/shm", &b) == 0 && stat(out.c_str(), &a) == 0 && a.st_dev != b.st_dev) {
    std::string t = "/dev/shm/zc_payment_XXXXXX";
    if (mkdtemp(t.data()) != nullptr) shm = t + "/";
  }
  struct Case {
    const char* name;
    std::function<std::string()> target;  // what the requester returns
    std::vector<zc::Answer> answers;
    std::string finalPath;     // "" when nothing was moved
    std::string keptAtTarget;  // the target's bytes when nothing was moved ("-": none)
    bool asked, failed;
  };
  std::vector<Case> cases = {
      {"a new name without extension gets the PDF's",
       [&] { return out + "Rechnung"; },
       {},
       out + "Rechnung.pdf",
       "",
       false,
       false},
      {"an existing file, overwrite refused",
       [&] {
         zf::SaveFile(out + "old.pdf", "old bytes", true);
         return out + "old.pdf";
       },
       {zc::Answer::No},
       "",
       "old bytes",
       true,
       false},
      {"an existing file, overwrite accepted",
       [&] {
         zf::SaveFile(out + "replaced.pdf", "old bytes", true);
         return out + "replaced.pdf";
       },
       {zc::Answer::Yes},
       out + "replaced.pdf",
       "",
       true,
       false},
      {"an empty file is replaced without a question",
       [&] {
         zf::SaveFile(out + "empty.pdf", "", true);
         fs::resize_file(out + "empty.pdf", 0);
         return out + "empty.pdf";
       },
       {},
       out + "empty.pdf",
       "",
       false,
       false},
      {"a folder that cannot hold files",
       [&] {
         zf::SaveFile(out + "plain-file", "x", true);
         return out + "plain-file/invoice.pdf";
       },
       {},
       "",
       "-",
       false,
       true},
      {"cancelled", [] { return std::string(); }, {}, "", "-", false, false},
  };
  if (!shm.empty())
    cases.push_back(
        {"another file system", [&] { return shm + "moved.pdf"; }, {}, shm + "moved.pdf", "", false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    dialogs_.shown.clear();
    dialogs_.proposals.clear();
    context.settings.lastSafePosition = "/nowhere/";
    fs::remove(zf::GetAppDataDir() + "zovafy_client.ini");
    std::string target, pdf, privateFolder;
    EXPECT_EQ(RunWindow({Opened(),
                         [&] {
                           pdf = Window()->document().pdfPath;
                           privateFolder = Window()->document().folder;
                           target = c.target();
                           dialogs_.paths = {target};
                           dialogs_.answers = {c.answers.begin(), c.answers.end()};
                           ClickLater(Window()->saveButton());
                           return true;
                         },
                         [&] { return !dialogs_.proposals.empty(); },
                         [&] {
                           // Display follows the document wherever it now is.
                           spooler.started.clear();
                           ClickLater(Window()->displayButton());
                           return true;
                         },
                         [&] { return !spooler.Started("xdg-open").empty(); },
                         [&] {
                           const std::string now = Window()->document().documentPath;
                           EXPECT_EQ(spooler.Started("xdg-open")[0][1], c.finalPath.empty() ? pdf : c.finalPath);
                           // Before the window closes, the PDF is where it should be.
                           EXPECT_EQ(Read(now), kPdf);
                           if (!c.finalPath.empty()) {
                             EXPECT_FALSE(fs::exists(pdf));
                           }
                           return true;
                         },
                         CloseIt()}),
              1);
    EXPECT_EQ(dialogs_.proposals, std::vector<std::string>{"/nowhere/Invoice May.pdf"});
    EXPECT_EQ(Shown("save"), std::vector<std::string>{zc::Lang(1) + "|all files (*.*)|*.*"});
    const std::string fileName = Base(target);
    EXPECT_EQ(Shown("ask").size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(Shown("ask")[0], zc::Lang(1) + "|" + zc::LangVars(507, "FILE", fileName));
    }
    const auto statuses = Shown("status");
    EXPECT_EQ(statuses.size(), c.failed ? 1u : 0u);
    if (c.failed) {
      EXPECT_EQ(statuses[0].substr(statuses[0].find('|') + 1),
                zc::MessageDialogText(-1, zc::LangVars(509, "FILE", target), "", ""));
    }
    if (!c.finalPath.empty()) {
      // The saved file stays after the window closed, readable by the user
      // alone like every file with decrypted content.
      EXPECT_EQ(Read(c.finalPath), kPdf);
      EXPECT_EQ(Mode(c.finalPath), 0600);
    } else if (c.keptAtTarget != "-") {
      EXPECT_EQ(Read(target), c.keptAtTarget);
    } else if (!target.empty()) {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(privateFolder));
    // The folder is remembered and the settings saved, also after a refusal;
    // a cancelled requester changes nothing.
    const std::string ini = Read(zf::GetAppDataDir() + "zovafy_client.ini");
    if (target.empty()) {
      EXPECT_EQ(context.settings.lastSafePosition, "/nowhere/");
      EXPECT_TRUE(ini.empty());
    } else {
      const std::string remembered = target.substr(0, target.rfind('/') + 1);
      EXPECT_EQ(context.settings.lastSafePosition, remembered);
      EXPECT_THAT(ini, testing::HasSubstr("lastSafePosition = " + remembered)) << ini;
    }
  }
  if (!shm.empty()) fs::remove_all(shm);
}

// The save requester proposes what the reader would for the same name: a
// name that reads as another, or none at all, becomes attachment_<n>.
TEST_F(Payment, SaveProposesTheReadersNameForTheSendersName) {
  struct Case {
    const char* name;
    std::string attachment, proposed;
  };
  const Case cases[] = {
      {"a plain name", "Invoice May.pdf", "Invoice May.pdf"},
      {"right-to-left override", "invoice\u202Eexe.pdf", "attachment_3"},
      {"isolates", "\u2066invoice\u2069.pdf", "attachment_3"},
      {"a line separator", "invoice\u2028copy.pdf", "attachment_3"},
      {"a line feed", "invoice\ncopy.pdf", "attachment_3"},
      {"a control character", "invoice\x01.pdf", "attachment_3"},
      {"DEL", "invoice\x7f.pdf", "attachment_3"},
      {"invalid UTF-8", "invoice\xff.pdf", "attachment_3"},
      {"traversal", "../../escape.pdf", "escape.pdf"},
      {"traversal with backslashes", "..\\..\\escape.pdf", "escape.pdf"},
      {"a folder only", "folder/", "attachment_3"},
      {"dot dot", "..", "attachment_3"},
      {"empty", "", "attachment_3"},
      {"too long: cut, the extension kept", std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    context.settings.lastSafePosition = "/nowhere/";
    zc::PaymentDocument doc;
    doc.attachmentNumber = 3;
    doc.attachmentName = c.attachment;
    doc.pdfPath = doc.documentPath = folder + "/Ab3dE6gH9jK2mN5pQ8sT.pdf";
    // Cancelled: only the proposal is seen.
    EXPECT_FALSE(zc::SavePaymentDocument(context, &doc));
    EXPECT_EQ(Shown("save"), std::vector<std::string>{zc::Lang(1) + "|all files (*.*)|*.*"});
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].details, "/nowhere/" + c.proposed);
    EXPECT_EQ(dialogs_.shown[0].details, "/nowhere/" + zc::AttachmentFileName({3, c.attachment, "", ""}));
  }
}

TEST_F(Payment, PrintingAfterASaveUsesTheSavedFile) {
  const std::string saved = folder + "/kept.pdf";
  EXPECT_EQ(RunWindow({Opened(),
                       [&] {
                         dialogs_.paths = {saved};
                         ClickLater(Window()->saveButton());
                         return true;
                       },
                       [&] { return Window()->document().documentPath == saved; },
                       [&] {
                         ClickLater(Window()->printButton());
                         return true;
                       },
                       [&] {
                         QWidget* d = VisibleTopLevel("printerDialog");
                         if (d == nullptr) return false;
                         ClickLater(d->findChild<QPushButton*>("okButton"));
                         return true;
                       },
                       [] { return VisibleTopLevel("printerDialog") == nullptr; }, CloseIt()}),
            1);
  EXPECT_EQ(spooler.Started("lp"), (std::vector<std::vector<std::string>>{{"lp", "-d", "beta", "--", saved}}));
  EXPECT_EQ(Read(saved), kPdf);
}

}  // namespace
}  // namespace payment_test
