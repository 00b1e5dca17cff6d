// The status dialog window and the window dialogs: plain text everywhere,
// the copy button's clipboard text, the ways the dialog closes, and the
// patterns the file requesters show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/compose/compose_send_logic.h"
#include "common/catalog.h"
#include "services/client_texts.h"
#include "services/seam_recorders.h"
#include "support/window_test_env.h"
#include "ui/window_dialogs.h"

namespace message_dialog_test {
namespace {

// Runs `step` on the first top-level window of that class once the next
// modal loop shows it.
template <typename W>
void WhenShown(const QString& objectName, std::function<void(W*)> step) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, objectName, step] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<W*>(w);
      if (window != nullptr && window->isVisible() && (objectName.isEmpty() || w->objectName() == objectName)) {
        timer->stop();
        timer->deleteLater();
        step(window);
        return;
      }
    }
  });
  timer->start();
}

class StatusWindow : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override { zf::InitErrorMessages("en"); }
};

TEST_F(StatusWindow, ShowsTextsPlainAndCopiesBoth) {
  const std::string text = "<b>not bold</b> <img src='/etc/hostname'>\n\nStatus-Code 85.";
  const std::string details = "details <i>x</i>";
  QGuiApplication::clipboard()->setText("old");
  std::string shownText, shownDetails, title;
  bool plain = false, readOnly = false;
  WhenShown<QDialog>("messageDialog", [&](QDialog* d) {
    title = d->windowTitle().toStdString();
    auto* main = d->findChild<QLabel*>("mainText");
    plain =
        main->textFormat() == Qt::PlainText && d->findChild<QLabel*>("detailsHeading")->textFormat() == Qt::PlainText;
    shownText = main->text().toStdString();
    auto* more = d->findChild<QPlainTextEdit*>("details");
    shownDetails = more->toPlainText().toStdString();
    readOnly = more->isReadOnly();
    QTest::mouseClick(d->findChild<QPushButton*>("copy"), Qt::LeftButton);
    QTest::mouseClick(d->findChild<QPushButton*>("ok"), Qt::LeftButton);
  });
  zc::RunStatusWindow("zovafy status message", text, details);
  EXPECT_EQ(title, "zovafy status message");
  EXPECT_TRUE(plain);
  EXPECT_EQ(shownText, text);
  EXPECT_EQ(shownDetails, details);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text + "\n\n" + details);
  // The confirmation goes through the dialog seam.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Copy to clipboard");
  EXPECT_EQ(dialogs.shown[0].text, "The message is now in clipboard.");
  EXPECT_EQ(QApplication::topLevelWidgets().count(), 0) << "the window is gone";
}

TEST_F(StatusWindow, EscapeAndCloseEndIt) {
  for (int way = 0; way < 2; ++way) {
    WhenShown<QDialog>("messageDialog", [way](QDialog* d) {
      if (way == 0)
        QTest::keyClick(d, Qt::Key_Escape);
      else
        d->close();
    });
    zc::RunStatusWindow("t", "a", "b");
  }
  EXPECT_TRUE(dialogs.shown.empty());
}

// MessageDialog itself, with the window dialogs in the seam.
TEST_F(StatusWindow, MessageDialogOpensTheWindow) {
  zc::WindowDialogs windows;
  zc::SetDialogs(&windows);
  std::string shown;
  WhenShown<QDialog>("messageDialog", [&](QDialog* d) {
    shown = d->findChild<QLabel*>("mainText")->text().toStdString() + "|" +
            d->findChild<QPlainTextEdit*>("details")->toPlainText().toStdString();
    d->accept();
  });
  zc::MessageDialog(-1, "The file <FILE> could not", "", "");
  EXPECT_EQ(shown, "The file <FILE> could not\n\nStatus-Code 0.|No additional information available.");
}

TEST_F(StatusWindow, MessageBoxesArePlainText) {
  zc::WindowDialogs windows;
  std::string text;
  Qt::TextFormat format = Qt::AutoText;
  WhenShown<QMessageBox>("", [&](QMessageBox* box) {
    text = box->text().toStdString();
    format = box->textFormat();
    box->accept();
  });
  windows.Message("Info", "<img src='/etc/hostname'> & <b>x</b>", zc::DialogIcon::Info);
  EXPECT_EQ(text, "<img src='/etc/hostname'> & <b>x</b>");
  EXPECT_EQ(format, Qt::PlainText);

  WhenShown<QMessageBox>("", [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  EXPECT_EQ(windows.Ask("t", "<b>?</b>", {zc::Answer::Yes, zc::Answer::No}, zc::Answer::Yes, zc::DialogIcon::Question),
            zc::Answer::No);
}

TEST(FileFilter, ToQtFilters) {
  EXPECT_EQ(zc::QtNameFilters("zovafy files|*.zgf|All Files|*.*"), "zovafy files (*.zgf);;All Files (*)");
  EXPECT_EQ(zc::QtNameFilters("Pictures|*.png;*.jpg"), "Pictures (*.png *.jpg)");
  EXPECT_EQ(zc::QtNameFilters(""), "");
  // Labels that show their patterns show them once: the ones Qt filters by.
  EXPECT_EQ(zc::QtNameFilters("e-mail (*.eml)|*.eml"), "e-mail (*.eml)");
  EXPECT_EQ(zc::QtNameFilters("all files (*.*)|*.*"), "all files (*)");
  EXPECT_EQ(zc::QtNameFilters("Pictures (png, jpg)|*.png;*.jpg"), "Pictures (*.png *.jpg)");
}

class FileFilterRequester : public zc_test::ClientTestEnv {};

// The save requesters of Create and of an unsent message, as the recorded
// dialog takes their patterns and the window requester shows them.
TEST_F(FileFilterRequester, ZovafyPatternShowsOnce) {
  zc::JsonLineSink sink;
  zc::RecordingDialogs recorder(&sink, {});
  zc::SetDialogs(&recorder);
  zc::LoadClientCatalog("en");
  const std::string file = zc_test::PrivateFolders::Get().tmp() + "/created.zgf";
  zc::ComposeSaveFile(context, file);
  zc::SaveUnsentFile(file);
  zc::SetDialogs(&dialogs);
  std::vector<std::string> shown;
  for (const std::string& line : sink.Lines()) {
    const zf::Json record = zf::Json::parse(line);
    if (record.value("kind", "") == "save_file") shown.push_back(zc::QtNameFilters(record.value("filter", "")));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"zovafy (*.zgf);;All Files (*)", "zovafy file (*.zgf)"}));
}

class PrintDialogSeam : public zc_test::ClientTestEnv {
 protected:
  void TearDown() override { zc::LoadClientCatalog("en"); }
};

// Qt's print dialog behind the seam: it shows the target's proposed file,
// its own texts in the catalog's language, and its answer comes back.
TEST_F(PrintDialogSeam, QtsDialogInTheCatalogsLanguage) {
  const std::string proposal = zc_test::PrivateFolders::Get().tmp() + "/Quarterly report.pdf";
  struct Row {
    const char* language;
    QString print;  // the dialog's accept button
    bool accept;
  } rows[] = {{"en", "Print", true}, {"de", "Drucken", false}, {"fr", "Imprimer", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.language);
    zc::LoadClientCatalog(r.language);
    zc::WindowDialogs windows;
    zc::QtPrintTarget target;
    target.SetOutputFile(proposal);
    QString title, button, file;
    WhenShown<QDialog>("", [&](QDialog* d) {
      title = d->windowTitle();
      auto* box = d->findChild<QDialogButtonBox*>();
      if (box != nullptr && box->button(QDialogButtonBox::Ok) != nullptr)
        button = box->button(QDialogButtonBox::Ok)->text().remove('&');
      if (auto* name = d->findChild<QLineEdit*>("filename")) file = name->text();
      r.accept ? d->accept() : d->reject();
    });
    EXPECT_EQ(windows.Print(zc::Lang(zc::Text::ReaderPrint), target), r.accept);
    EXPECT_EQ(title.toStdString(), zc::Lang(zc::Text::ReaderPrint));
    EXPECT_EQ(button, r.print);
    EXPECT_EQ(file.toStdString(), proposal);
    EXPECT_EQ(target.OutputFile(), proposal);
  }
}

// A target that only keeps what it is told.
class PlainPrintTarget : public zc::PrintTarget {
 public:
  std::string Printer() const override { return printer_; }
  std::string OutputFile() const override { return file_; }
  void SetPrinter(const std::string& name) override {
    printer_ = name;
    file_.clear();
  }
  void SetOutputFile(const std::string& path) override {
    file_ = path;
    printer_.clear();
  }

 private:
  std::string printer_, file_;
};

// The recording seam of test builds takes a printer or a file and records
// what the dialog proposed.
TEST_F(PrintDialogSeam, RecordedAnswers) {
  zc::JsonLineSink sink;
  zc::RecordingDialogs recorder(&sink, {"", "printer:office", "/tmp/out.pdf"});
  PlainPrintTarget target;
  target.SetOutputFile("/tmp/proposed.pdf");
  EXPECT_FALSE(recorder.Print("Print", target));
  EXPECT_EQ(target.OutputFile(), "/tmp/proposed.pdf");
  EXPECT_TRUE(recorder.Print("Print", target));
  EXPECT_EQ(target.Printer(), "office");
  EXPECT_EQ(target.OutputFile(), "");
  EXPECT_TRUE(recorder.Print("Print", target));
  EXPECT_EQ(target.OutputFile(), "/tmp/out.pdf");
  const std::vector<std::string> lines = sink.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const zf::Json first = zf::Json::parse(lines[0]);
  EXPECT_EQ(first.value("kind", ""), "print");
  EXPECT_EQ(first.value("file", ""), "/tmp/proposed.pdf");
  EXPECT_EQ(first.value("answer", "x"), "");
  EXPECT_EQ(zf::Json::parse(lines[2]).value("printer", ""), "office");
}

}  // namespace
}  // namespace message_dialog_test
