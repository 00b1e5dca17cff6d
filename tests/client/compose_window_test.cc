// The compose window on the offscreen platform: completion driven by key
// clicks, the Tab cycle, the prefill, the resize rule, the stored geometry,
// the toolbar's switches, the attachment list's events, the contacts
// buttons and the logo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <fstream>
#include <map>

#include "app/compose/compose_prefill.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "fake_sdk.h"
#include "services/client_context.h"
#include "services/address_db.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/settings.h"
#include "support/opener_fakes.h"
#include "support/window_test_env.h"
#include "ui/ui_setup.h"
#include "ui/canvas.h"
#include "ui/compose/compose_window.h"

namespace compose_window_test {
namespace {

// Tests build a ComposeWindow from the fixture's context and a ComposePrefill, drive it with QTest
// clicks, keys and sent events, and read back widget state, Fields() and what the environment's
// dialogs and launcher recorded. SetUp gives every test the same settings, English texts, no logo
// file, a four-address completion list and a scratch folder; TearDown clears installed window
// procedures and closes the client database. Run() returns only once the window is closed, so
// tests that need the close path schedule it first with CloseSoon. Tests that replace window
// procedures rely on TearDown to remove them before the next test.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Compose : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    // English texts are needed because the tests compare strings such as "3 days", "Remove File"
    // and the missing-recipient message.
    zc::LoadClientCatalog("en");
    // Saving the settings encrypts through the SDK.
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    context.deviceKey = fakesdk::kMachineCode;
    context.settings = zc::ClientSettings();
    context.customisation = zc::CustomisationPreferences();
    // The title test expects "Test Provider compose " at the start, so <PROVIDER> is filled with
    // the provider name below.
    context.customisation.ClientHeader = "<PROVIDER> compose <VERSION> <YEAR>";
    context.settings.zovafyProviderName = "Test Provider";
    context.settings.fontName = "FreeSans";
    context.settings.fontSize = 10;
    // Without this a logo left by another run would change the window; only the logo test creates
    // one.
    unlink((zf::GetAppDataDir() + "Logo.png").c_str());
    zc::MailAddressList() = {"john@x.org", "mary@y.org", "anna@b.org", "anne@c.org"};
    folder_ = zf::getTempPath() + "compose_files/";
    // A failure because the folder already exists is ignored; the files are overwritten by
    // WriteFile.
    mkdir(folder_.c_str(), 0700);
  }
  void TearDown() override {
    // Procedures set by a test would otherwise stay installed for the following tests.
    zc::SetWindowProcedures({});
    zc::CloseClientDatabase();
  }
  // Closes the compose window as soon as the event loop runs.
  static void CloseSoon(zc::ComposeWindow& w) {
    // The lambda holds w by reference, so the window must outlive the event loop; each caller
    // calls Run() right after, in the same scope, and the zero delay fires once that loop starts.
    QTimer::singleShot(0, [&w] { w.window()->close(); });
  }
  std::string folder_;
};

TEST_F(Compose, KeyClicksCompleteAcceptAndNeverCompleteOnDelete) {
  zc::ComposeWindow w(context, zc::ComposePrefill());
  ASSERT_TRUE(w.IsOpen());
  QLineEdit* to = w.recipientField();
  EXPECT_EQ(w.window()->focusWidget(), to);

  QTest::keyClicks(to, "jo");
  EXPECT_EQ(to->text(), "john@x.org");
  EXPECT_EQ(to->selectedText(), "hn@x.org");
  // The comma accepts the completion and is stored as ";", with the cursor at the end and nothing
  // selected.
  QTest::keyClick(to, ',');
  EXPECT_EQ(to->text(), "john@x.org;");
  EXPECT_FALSE(to->hasSelectedText());
  EXPECT_EQ(to->cursorPosition(), to->text().size());

  // After "; " the next address completes behind the earlier one; ";" accepts.
  QTest::keyClicks(to, " ma");
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org");
  EXPECT_EQ(to->selectedText(), "ry@y.org");
  QTest::keyClick(to, ';');
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org;");

  // Backspace takes the selection, then letters; nothing completes.
  QTest::keyClicks(to, " j");
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org; john@x.org");
  QTest::keyClick(to, Qt::Key_Backspace);
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org; j");
  QTest::keyClick(to, Qt::Key_Backspace);
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org; ");
  QTest::keyClick(to, Qt::Key_Backspace);
  EXPECT_EQ(to->text(), "john@x.org; mary@y.org;");

  // The carbon-copy field completes on its own; the first same-prefix wins.
  QLineEdit* cc = w.copyField();
  QTest::keyClicks(cc, "ann");
  EXPECT_EQ(cc->text(), "anna@b.org");
  EXPECT_EQ(cc->selectedText(), "a@b.org");
  // Typing on replaces the selected suffix.
  QTest::keyClicks(cc, "e");
  EXPECT_EQ(cc->text(), "anne@c.org");
  // A space also accepts and becomes ";", just as the comma did in the recipient field.
  QTest::keyClick(cc, ' ');
  EXPECT_EQ(cc->text(), "anne@c.org;");
  // Fields() reports the copy field text exactly as shown, separator included.
  EXPECT_EQ(w.Fields().copyRecipients, "anne@c.org;");
}

TEST_F(Compose, TabCyclesThroughTheFiveFieldsAndLeavesTheEditor) {
  zc::ComposeWindow w(context, zc::ComposePrefill());
  // The list ends with the recipient field again, so the last step checks that Tab from the editor
  // wraps round.
  QWidget* cycle[] = {w.recipientField(), w.reminderBox(), w.copyField(),
                      w.subjectField(),   w.editor(),      w.recipientField()};
  w.recipientField()->setFocus();
  for (size_t i = 0; i + 1 < std::size(cycle); ++i) {
    ASSERT_EQ(w.window()->focusWidget(), cycle[i]) << i;
    QTest::keyClick(cycle[i], Qt::Key_Tab);
    EXPECT_EQ(w.window()->focusWidget(), cycle[i + 1]) << i;
  }
  // Tab in the editor moves focus instead of inserting a tab character.
  EXPECT_FALSE(w.editor()->toPlainText().contains('\t'));
  // From the attachment list Tab moves nothing.
  w.attachmentList()->setFocus();
  QTest::keyClick(w.attachmentList(), Qt::Key_Tab);
  EXPECT_EQ(w.window()->focusWidget(), w.attachmentList());
}

TEST_F(Compose, PrefillAppliesOnlyWithABody) {
  WriteFile(folder_ + "offer \"v2\".pdf", "pdf");
  WriteFile(folder_ + "b.txt", "text");
  context.settings.signature = "<p>Kind regards<br>Anna</p>";
  // The attachment list is a JSON object keyed by path; the first key escapes its slashes as "\/"
  // and its quotes, so it only matches the file on disk if those escapes are undone. missing.txt
  // has no file.
  const std::string list = "{\"" + zf::ReplaceString(folder_, "/", "\\/") + "offer \\\"v2\\\".pdf\":{},\"" + folder_ +
                           "b.txt\":{},\"" + folder_ + "missing.txt\":{}}";
  struct Case {
    const char* name;
    zc::ComposePrefill prefill;
    std::string to, subject, body;
    int reminder;
    std::vector<std::string> files;
    size_t messages = 0;  // the missing prefilled file is refused with one
  };
  // Prefill fields are body, subject, recipients, attachment list and reminder days. Days 7 select
  // index 4, days 1 index 0, and days 4 with no entry keep index 2 ("3 days"). The signature HTML
  // always ends the body as "\nKind regards\nAnna\n"; without a body every other prefill field is
  // ignored.
  const Case cases[] = {
      {"nothing", {}, "", "", "\nKind regards\nAnna\n", 2, {}},
      {"no body: nothing at all", {"", "Offer", "a@b.org", list, 7}, "", "", "\nKind regards\nAnna\n", 2, {}},
      {"everything",
       {"<html><body>Dear <b>Bob</b>,</body></html>", "Offer \"2\"", "a@b.org;c@d.org", list, 7},
       "a@b.org;c@d.org",
       "Offer \"2\"",
       "Dear Bob,\nKind regards\nAnna\n",
       4,
       {folder_ + "offer \"v2\".pdf", folder_ + "b.txt"},
       1},
      {"days without an entry keep 3 days", {"Hi", "", "", "", 4}, "", "", "Hi\nKind regards\nAnna\n", 2, {}},
      {"malformed list", {"Hi", "", "", "{\"" + folder_ + "b.txt\":", 1}, "", "", "Hi\nKind regards\nAnna\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages are counted per case, so the recorder is emptied before each window.
    dialogs.shown.clear();
    zc::ComposeWindow w(context, c.prefill);
    const zc::ComposeFields f = w.Fields();
    EXPECT_EQ(f.recipients, c.to);
    EXPECT_EQ(f.subject, c.subject);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.reminderIndex, c.reminder);
    EXPECT_EQ(f.attachments, c.files);
    EXPECT_EQ(w.attachmentList()->topLevelItemCount(), static_cast<int>(c.files.size()));
    EXPECT_EQ(dialogs.shown.size(), c.messages);
  }
}

TEST_F(Compose, TitleLinkAndToolbarFollowTheSettings) {
  context.settings.zovafyProviderHP = "";
  context.settings.zovafyServer = "https://p.localhost";
  // DisableSMTP turns off Send only; Create stays usable, as the next lines check.
  context.customisation.DisableSMTP = 1;
  zc::ComposeWindow w(context, zc::ComposePrefill());
  EXPECT_TRUE(w.window()->windowTitle().startsWith("Test Provider compose "));
  EXPECT_EQ(w.providerLink()->text(), "Go to Test Provider");
  EXPECT_FALSE(w.button(zc::ComposeButton::Send)->isEnabled());
  EXPECT_TRUE(w.button(zc::ComposeButton::Create)->isEnabled());
  // Six reminder choices, with "3 days" as the default selection.
  EXPECT_EQ(w.reminderBox()->count(), 6);
  EXPECT_EQ(w.reminderBox()->currentText(), "3 days");

  // Without a home page the link opens the server.
  QTest::mouseClick(w.providerLink(), Qt::LeftButton);
  ASSERT_FALSE(launcher.started.empty());
  // With an empty provider home page the link opens zovafyServer through xdg-open.
  EXPECT_EQ(launcher.started.back(), (std::vector<std::string>{"xdg-open", "https://p.localhost"}));

  // A disabled Send does nothing; Create reaches the sending procedure,
  // which refuses the empty recipient field.
  QTest::mouseClick(w.button(zc::ComposeButton::Send), Qt::LeftButton);
  EXPECT_TRUE(dialogs.shown.empty());
  QTest::mouseClick(w.button(zc::ComposeButton::Create), Qt::LeftButton);
  // Create produced exactly one message, the recipient check, since the field was empty.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "E-mail address of recipient is missing or invalid!");

  // Settings runs the configuration dialog; Invite and Online need the
  // program password first.
  int configs = 0, passwords = 0;
  zc::WindowProcedures procedures;
  procedures.configDialog = [&](zc::ClientContext&) { return int64_t{++configs}; };
  procedures.checkProgramPassword = [&](zc::ClientContext&) {
    ++passwords;
    // Returning 0 refuses the password, so Invite and Online stop after the check and try nothing
    // else.
    return int64_t{0};
  };
  zc::SetWindowProcedures(procedures);
  QTest::mouseClick(w.button(zc::ComposeButton::Settings), Qt::LeftButton);
  QTest::mouseClick(w.button(zc::ComposeButton::Invite), Qt::LeftButton);
  QTest::mouseClick(w.button(zc::ComposeButton::Online), Qt::LeftButton);
  EXPECT_EQ(configs, 1);
  EXPECT_EQ(passwords, 2);
  // Still only the earlier recipient message: the refused password kept Online from reaching the
  // portal.
  EXPECT_EQ(dialogs.shown.size(), 1u);  // no portal was tried
}

// "Online" on a desktop where the opener finds nothing to open the portal
// with says so with the opener's reason; the opener's lines stay off the
// terminal.
TEST_F(Compose, OnlineSaysWhyNothingWasOpened) {
  zc_test::NoHandlerDesktop desktop(folder_);
  // A failure that comes after the short wait is told through the event loop.
  zc::InstallMainThreadPoster();
  zc::WindowProcedures procedures;
  // The password check passes, so Online goes on to the opener.
  procedures.checkProgramPassword = [](zc::ClientContext&) { return true; };
  zc::SetWindowProcedures(procedures);
  zc::ComposeWindow w(context, zc::ComposePrefill());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  QTest::mouseClick(w.button(zc::ComposeButton::Online), Qt::LeftButton);
  // Waits until the opener has run once, pumping events meanwhile so work posted to the main
  // thread is handled.
  EXPECT_TRUE(desktop.WaitForRuns(1, [] { QCoreApplication::processEvents(); }));
  // Polls for at most 3000 × 10 ms, stopping as soon as a message has been shown.
  for (int i = 0; i < 3000 && dialogs.shown.empty(); ++i) QTest::qWait(10);
  const std::string terminal = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // The opener's diagnostic lines must have been kept off stdout and stderr.
  for (const char* part : {"xdg-open on standard output", "no method available", "www-browser", "portal."})
    EXPECT_THAT(terminal, testing::Not(testing::HasSubstr(part)));
  std::vector<std::string> shown;
  for (const auto& s : dialogs.shown) shown.push_back(s.kind + " | " + s.title + " | " + s.text);
  // Exactly one message box, titled "zovafy client", carrying the opener's reason text.
  EXPECT_EQ(shown, std::vector<std::string>({"message | zovafy client | " + zc_test::NoHandlerDesktop::Box()}));
}

TEST_F(Compose, ResizeRuleMovesAndGrowsTheGadgets) {
  zc::ComposeWindow w(context, zc::ComposePrefill());
  // Collects every named child's geometry so the before/after difference can be checked per
  // gadget.
  auto geometry = [&] {
    std::map<std::string, QRect> g;
    for (QWidget* gadget : w.window()->findChildren<QWidget*>())
      if (!gadget->objectName().isEmpty()) g[gadget->objectName().toStdString()] = gadget->geometry();
    return g;
  };
  const auto before = geometry();
  // An odd width change of 101 shows the rounding of centred gadgets: they move by 50, half of 101
  // rounded down.
  w.window()->resize(w.window()->width() + 101, w.window()->height() + 60);
  const auto after = geometry();
  struct Case {
    const char* name;
    int dx, dy, dw, dh;
  };
  // Fields and lists stretch with the width, the editor also with the height, the buttons at the
  // right move by the full 101, the link and separator stay centred, and Send keeps its place and
  // size.
  const Case cases[] = {
      {"recipient", 0, 0, 101, 0},    {"copy", 0, 0, 101, 0},     {"subject", 0, 0, 101, 0},
      {"attachments", 0, 0, 101, 0},  {"editor", 0, 0, 101, 60},  {"recipientContacts", 101, 0, 0, 0},
      {"copyContacts", 101, 0, 0, 0}, {"reminder", 101, 0, 0, 0}, {"providerLink", 50, 60, 0, 0},
      {"separator", 50, 0, 0, 0},     {"send", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(before.count(c.name));
    const QRect a = before.at(c.name), b = after.at(c.name);
    EXPECT_EQ(b.x() - a.x(), c.dx);
    EXPECT_EQ(b.y() - a.y(), c.dy);
    EXPECT_EQ(b.width() - a.width(), c.dw);
    EXPECT_EQ(b.height() - a.height(), c.dh);
  }
  const int listWidth = w.attachmentList()->width();
  // Name and size columns take 70% and 22% of the list width, and the third column, holding the
  // path, is hidden.
  EXPECT_EQ(w.attachmentList()->columnWidth(0), static_cast<int>(std::lround(listWidth * 0.70)));
  EXPECT_EQ(w.attachmentList()->columnWidth(1), static_cast<int>(std::lround(listWidth * 0.22)));
  EXPECT_TRUE(w.attachmentList()->isColumnHidden(2));
}

TEST_F(Compose, GeometryIsStoredUnlessMaximised) {
  // A place and size that fit the offscreen screen of 800 x 600.
  context.settings.composeLeft = 40;
  context.settings.composeTop = 30;
  context.settings.composeWidth = 752;
  context.settings.composeHeight = 540;
  {
    zc::ComposeWindow w(context, zc::ComposePrefill());
    EXPECT_EQ(w.window()->pos(), QPoint(40, 30));
    EXPECT_EQ(w.window()->size(), QSize(752, 540));
    // The new geometry must be stored when the window closes, even though 900 × 600 exceeds the
    // offscreen screen.
    w.window()->setGeometry(60, 70, 900, 600);
    CloseSoon(w);
    // CloseSoon closes the window from inside Run(), which then returns.
    w.Run();
    EXPECT_FALSE(w.IsOpen());
  }
  const zc::ClientSettings& s = context.settings;
  EXPECT_EQ(s.composeWidth, 900);
  EXPECT_EQ(s.composeHeight, 600);
  // The values are also written to the settings file, not only kept in memory.
  const std::string ini = zf::LoadFileAsString(zc::SettingsFilePath());
  EXPECT_THAT(ini, testing::HasSubstr("composeWidth = 900")) << ini;

  // Smaller than the design size is not possible; maximised stores nothing.
  context.settings.composeWidth = 300;
  {
    zc::ComposeWindow w(context, zc::ComposePrefill());
    // A stored width of 300 is raised to the 750 design width.
    EXPECT_EQ(w.window()->width(), 750);
    w.window()->showMaximized();
    CloseSoon(w);
    w.Run();
  }
  // Closing while maximised leaves the stored width at 300, although the window showed 750.
  EXPECT_EQ(context.settings.composeWidth, 300);
}

// The offscreen screen is 800 x 600: the window opens inside it, moved and
// made smaller where the stored place and size would leave it.
TEST_F(Compose, OpensInsideTheScreensAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    int64_t left, top, width, height;
  };
  // A stored place and size that fit, one too large for 800 × 600, and one with a negative left
  // edge.
  const Case cases[] = {
      {"a fresh profile", 100, 100, 750, 500},
      {"a size stored on a larger screen", 20, 30, 1600, 1200},
      {"partly off the screen", -300, 400, 750, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ClientSettings& s = context.settings;
    s.composeLeft = c.left;
    s.composeTop = c.top;
    s.composeWidth = c.width;
    s.composeHeight = c.height;
    zc::ComposeWindow w(context, zc::ComposePrefill());
    const QRect frame = w.window()->frameGeometry();
    // The whole frame, decorations included, must lie in the available area, not just the client
    // area.
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // The gadgets at the right and at the bottom came along.
    for (QWidget* gadget : w.window()->findChildren<QWidget*>())
      if (gadget->parentWidget() == w.window() && gadget->isVisibleTo(w.window())) {
        // Only direct, visible children are checked, so hidden or nested widgets do not count.
        EXPECT_TRUE(w.window()->rect().contains(gadget->geometry())) << gadget->objectName().toStdString();
      }
    CloseSoon(w);
    w.Run();
  }
}

TEST_F(Compose, AttachmentListTakesDropsRequesterFilesAndRemovals) {
  const std::string sub = folder_ + "dropped/";
  mkdir(sub.c_str(), 0700);
  mkdir((sub + "inner").c_str(), 0700);
  WriteFile(sub + "a.txt", std::string(2048, 'a'));
  WriteFile(sub + "inner/hidden.txt", "x");
  WriteFile(folder_ + "single.bin", std::string(100, 'b'));
  zc::ComposeWindow w(context, zc::ComposePrefill());
  QTreeWidget* list = w.attachmentList();

  // A drop of a folder and a file, as a file manager sends it.
  QMimeData data;
  // The folder, a plain file and a non-file URL: only local paths are added.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(sub)),
                QUrl::fromLocalFile(QString::fromStdString(folder_ + "single.bin")),
                QUrl("https://example.localhost/not-a-file")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  // The folder adds a.txt but not inner/hidden.txt, so only its top-level files are taken; the web
  // URL adds nothing.
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "a.txt");
  // 2048 bytes show as "2 KB" and 100 bytes as "100 B".
  EXPECT_EQ(list->topLevelItem(0)->text(1), "2 KB");
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), sub + "a.txt");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "100 B");

  // A double click opens the requester.
  dialogs.paths = {folder_ + "single.bin"};
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 80));
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown[0].kind, "openMany");
  // Choosing a listed file is refused with a message and the row count stays at 2.
  EXPECT_THAT(dialogs.shown.back().text, testing::HasSubstr("File 'single.bin' is already in the list."));
  EXPECT_EQ(list->topLevelItemCount(), 2);

  // "Remove File" takes the selected row.
  list->topLevelItem(0)->setSelected(true);
  ASSERT_EQ(w.removeMenu()->actions().size(), 1);
  EXPECT_EQ(w.removeMenu()->actions()[0]->text(), "Remove File");
  // Removing the selected first row (a.txt) leaves only single.bin.
  w.removeMenu()->actions()[0]->trigger();
  EXPECT_EQ(w.Fields().attachments, (std::vector<std::string>{folder_ + "single.bin"}));

  // Reset empties the attachment list and puts the reminder back to index 2.
  w.Reset();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(w.reminderBox()->currentIndex(), 2);
}

TEST_F(Compose, ContactsButtonsAppendTheChosenAddresses) {
  ASSERT_TRUE(zc::InitClientDatabase());
  std::vector<std::string> pushed;
  // The book holds two addresses, pushed in the order zoe, bob.
  for (const char* a : {"zoe@x.org", "bob@y.org"}) zc::PushMailaddressToDatabase(a, pushed);
  zc::ComposeWindow w(context, zc::ComposePrefill());
  w.recipientField()->setText("first@x.org");
  // The timer is set before each click because the click does not return until the contacts dialog
  // has closed; it selects all and presses "ok", or presses "close" to choose nothing.
  auto pick = [](bool all) {
    QTimer::singleShot(0, [all] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != "contactsDialog" || !top->isVisible()) continue;
        if (all) top->findChild<QTreeWidget*>()->selectAll();
        QTest::mouseClick(top->findChild<QPushButton*>(all ? "ok" : "close"), Qt::LeftButton);
      }
    });
  };
  pick(true);
  QTest::mouseClick(w.contactsButton(false), Qt::LeftButton);
  // Chosen addresses come in sorted order and are joined to the existing text with "; ".
  EXPECT_EQ(w.recipientField()->text(), "first@x.org; bob@y.org; zoe@x.org");
  pick(true);
  QTest::mouseClick(w.contactsButton(true), Qt::LeftButton);
  // In an empty field no leading separator is added.
  EXPECT_EQ(w.copyField()->text(), "bob@y.org; zoe@x.org");
  pick(false);
  QTest::mouseClick(w.contactsButton(true), Qt::LeftButton);
  // Closing without a choice leaves the field unchanged.
  EXPECT_EQ(w.copyField()->text(), "bob@y.org; zoe@x.org");
  // The whole book is back for completion.
  EXPECT_EQ(zc::MailAddressList().size(), 2u);
}

TEST_F(Compose, LogoShownWhenReadableAndSkippedWhenDamaged) {
  const std::string logo = zf::GetAppDataDir() + "Logo.png";
  QImage image(300, 100, QImage::Format_ARGB32);
  // Half-transparent pixels show whether the logo is drawn over an opaque background.
  image.fill(QColor(200, 30, 30, 128));
  ASSERT_TRUE(image.save(QString::fromStdString(logo)));
  {
    zc::ComposeWindow w(context, zc::ComposePrefill());
    ASSERT_NE(w.logo(), nullptr);
    EXPECT_EQ(w.logo()->height(), 48);
    // The 300 × 100 image is scaled to height 48, keeping its 3:1 ratio, giving width 144.
    EXPECT_EQ(w.logo()->width(), 144);
    // Its right edge sits at x = 740.
    EXPECT_EQ(w.logo()->x(), 740 - 144);
    // Drawn over white.
    const QImage shown = w.logo()->pixmap(Qt::ReturnByValue).toImage();
    // Alpha 255 where the source had 128 shows it was drawn over white.
    EXPECT_EQ(shown.pixelColor(10, 10).alpha(), 255);
  }
  // Damaged image data under the same name: the window must still open, without a logo.
  WriteFile(logo, "\x89PNG\r\n\x1a\n broken");
  {
    zc::ComposeWindow w(context, zc::ComposePrefill());
    EXPECT_TRUE(w.IsOpen());
    EXPECT_EQ(w.logo(), nullptr);
  }
  // Removes the logo so later tests start without one.
  unlink(logo.c_str());
}

}  // namespace
}  // namespace compose_window_test
