// The reader window on a display of its own, with the fake SDK: what the
// window shows, its page files while it is open and after, its geometry,
// resizing, the procedures behind its gadgets, the logo, the header on
// screen and on paper (values on one line, long values that leave the
// creator in view), and the web views' lock-down (a hostile body loads
// nothing from outside; links go to the desktop or nowhere).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QScreen>
#include <QShortcut>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QPointer>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <deque>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/isolated_text.h"
#include "app/reader/reader_attachments.h"
#include "app/reader/reader_message.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/strings.h"
#include "common/utf.h"
#include "fake_sdk.h"
#include "log_capture.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/settings.h"
#include "support/folder_probe.h"
#include "support/opener_fakes.h"
#include "support/reader_fake.h"
#include "support/window_test_env.h"
#include "ui/ui_setup.h"
#include "ui/reader/reader_window.h"
#include "ui/window_layout.h"
#include "x_close.h"

namespace reader_window_test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lets events through until the condition holds or many passes went by.
bool WaitFor(const std::function<bool()>& condition, int passes = 1500) {
  for (int i = 0; i < passes; ++i) {
    if (condition()) return true;
    QTest::qWait(20);
  }
  return condition();
}

std::string PlainText(QWebEngineView* view) {
  std::string text;
  bool done = false;
  view->page()->toPlainText([&](const QString& t) {
    text = t.toStdString();
    done = true;
  });
  WaitFor([&] { return done; });
  return text;
}

// A loopback peer that counts connections and request lines.
class CountingPeer {
 public:
  CountingPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections;
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
          const QByteArray data = s->readAll();
          for (const char* method : {"GET ", "POST ", "HEAD ", "OPTIONS "}) requests += data.count(method);
        });
      }
    });
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  int connections = 0;
  int requests = 0;

 private:
  QTcpServer server_;
};

// A PNG image written through Qt.
std::string Png(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Qt's own warnings while it lives.
class QtWarnings {
 public:
  QtWarnings() {
    Current() = this;
    previous_ = qInstallMessageHandler(&Record);
  }
  ~QtWarnings() {
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  std::vector<std::string> lines;

 private:
  static QtWarnings*& Current() {
    static QtWarnings* current = nullptr;
    return current;
  }
  static void Record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && Current() != nullptr) Current()->lines.push_back(text.toStdString());
  }
  QtMessageHandler previous_ = nullptr;
};

// Sees every event the application delivers while it lives.
class EventWatch : public QObject {
 public:
  explicit EventWatch(std::function<void(QObject*, QEvent*)> seen) : seen_(std::move(seen)) {
    qApp->installEventFilter(this);
  }
  ~EventWatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    seen_(object, event);
    return false;
  }

 private:
  std::function<void(QObject*, QEvent*)> seen_;
};

// A sender's address for the Creator row tests (ExpectCreatorRowsStand).
struct CreatorCase {
  const char* name;
  std::string address, tail;  // the registrable domain as the row's text has it (cut at 150 characters)
  std::string shown;          // the address as the row copies it; empty: `address`
};

class ReaderWindowTest : public zc_test::ClientTestEnv {
 protected:
  ReaderWindowTest() {
    fakesdk::Reset();
    readerfake::UseSampleMessage();
    readerfake::Current().attachments[2] = Png(40, 20, QColor(200, 30, 30));
    readerfake::Bind();
    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.zovafyServer = "https://provider.localhost";
    s.zovafyProviderName = "Test Provider";
    s.zovafyProviderHP = "https://www.provider.localhost/home";
    s.zovafyUsername = "alice";
    s.language = "en";
    s.readerLeft = 20;
    s.readerTop = 30;
    context.customisation.ClientHeader = "<PROVIDER> reader <VERSION> (c) <YEAR>";
    // Closing the reader checks for updates; not against a feed here.
    context.customisation.DisableUpdate = 1;
    zc::SetWindowProcedures({});
    zc::SetReaderActions({});
    folder =
        zc_test::PrivateFolders::Get().tmp() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    file = folder + "/message.zgf";
    readerfake::WriteMessageFile(file, "Type=zovamail\nFileCount=3\nRecipient=alice@example.localhost\n");
    context.parameters.Clear();
    context.parameters.Set("i", file);
  }
  ~ReaderWindowTest() override {
    zc::SetWindowProcedures({});
    zc::SetReaderActions({});
    context.parameters.Clear();
    fs::remove(zf::GetAppDataDir() + "Logo.png");
  }

  // Runs the reader; `whileOpen` runs once both pages are loaded (or, with
  // `loaded` false, as soon as the window is there), then the window is
  // closed as by its close button (unless `close` is false: `whileOpen` ends
  // the reader then).
  int64_t Run(const std::function<void(zc::ReaderWindow&)>& whileOpen, bool loaded = true, bool close = true) {
    bool ran = false;
    int passes = 0;
    QTimer poll;
    poll.setInterval(loaded ? 20 : 1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      zc::ReaderWindow* w = zc::ReaderWindow::Current();
      if (w == nullptr || ran) return;
      if (loaded && !w->pagesLoaded() && ++passes < 3000) return;
      ran = true;
      poll.stop();
      if (loaded) {
        EXPECT_TRUE(w->pagesLoaded());
      }
      whileOpen(*w);
      if (close) w->Close();
    });
    poll.start();
    const int64_t result = zc::zovafyOpen(context);
    EXPECT_TRUE(ran);
    return result;
  }

  // Each address in the Creator row at every width and scale, selected,
  // and printed (TheRegistrableDomainAndTheAtStandInTheCreatorRow).
  void ExpectCreatorRowsStand(const std::vector<CreatorCase>& cases);

  std::string folder, file;
};

TEST_F(ReaderWindowTest, ShowsTheMessageAndRemovesItsFilesWhenClosed) {
  std::vector<std::string> files;
  std::string dir;
  EXPECT_EQ(Run([&](zc::ReaderWindow& w) {
              EXPECT_EQ(w.window()->windowTitle().toStdString(),
                        "Test Provider reader " + std::string("4.4.2-4247.x86_64") + " (c) " +
                            QDate::currentDate().toString("yyyy").toStdString());
              const std::string header = PlainText(w.headerView());
              // The Creator row's text is its copy: the name and the address
              // on one line.
              for (const char* part : {"Quarterly report <draft>", "Erika Muster <erika@example.localhost>",
                                       "Creator Erika Muster has been authenticated with level 3.",
                                       "alice@example.localhost, bob@example.localhost", "07. May 2020 09:30",
                                       "chart.png, report.pdf", "zovamail private"})
                EXPECT_TRUE(Has(header, part)) << part << "\n" << header;
              EXPECT_TRUE(Has(PlainText(w.bodyView()), "Hello Alice, the numbers are attached."));

              QTreeWidget* list = w.attachmentList();
              ASSERT_EQ(list->topLevelItemCount(), 2);
              EXPECT_EQ(list->headerItem()->text(0), "File name");
              EXPECT_EQ(list->headerItem()->text(1), "Size");
              const QStringList first = {list->topLevelItem(0)->text(0), list->topLevelItem(0)->text(1),
                                         list->topLevelItem(0)->text(2)};
              EXPECT_EQ(first, QStringList({"chart.png", "68 B", "2"}));
              EXPECT_EQ(list->topLevelItem(1)->text(0), "report.pdf");
              EXPECT_EQ(list->topLevelItem(1)->text(1), "1.5 KB");
              EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), QColor(0, 0, 200));
              EXPECT_NE(list->topLevelItem(0)->foreground(0).color(), QColor(0, 0, 200));
              EXPECT_EQ(list->columnWidth(2), 1);
              EXPECT_TRUE(Has(w.authPicture()->toolTip().toStdString(), "has been authenticated with level 3."));
              EXPECT_EQ(w.providerLink()->text(), "Go to Test Provider");

              // The pages and the image live in the private folder while the window is open.
              files = zc::TempFileList();
              dir = zc::ReaderFolder();
              EXPECT_EQ(files.size(), 3u);
              for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
              EXPECT_EQ(w.bodyView()->url().toLocalFile().toStdString().substr(0, dir.size()), dir);
            }),
            0);
  ASSERT_FALSE(dir.empty());
  for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(dir));
  // The place and size of the window are kept for the next time.
  const zc::ClientSettings& s = context.settings;
  EXPECT_EQ(s.readerLeft, 20);
  EXPECT_EQ(s.readerTop, 30);
  EXPECT_EQ(s.readerWidth, 700);
  EXPECT_EQ(s.readerHeight, 500);
}

TEST_F(ReaderWindowTest, StoredGeometryIsUsedAndKeptWhenMaximised) {
  zc::ClientSettings& s = context.settings;
  s.readerWidth = 820;
  s.readerHeight = 610;
  Run([&](zc::ReaderWindow& w) {
    EXPECT_EQ(w.window()->geometry(), QRect(20, 30, 820, 610));
    w.window()->showMaximized();
    QTest::qWait(50);
  });
  EXPECT_EQ(s.readerWidth, 820);
  EXPECT_EQ(s.readerHeight, 610);
  // Smaller than the design size: the window keeps its minimum.
  s.readerWidth = 300;
  s.readerHeight = 200;
  Run([&](zc::ReaderWindow& w) { EXPECT_EQ(w.window()->size(), QSize(700, 500)); });
}

TEST_F(ReaderWindowTest, OpensWithoutQtWarningsAtEveryScreenFactor) {
  for (float factor : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(factor);
    zc::OverrideScreenScale(factor);
    QtWarnings warnings;
    // The window has no maximum size.
    Run([&](zc::ReaderWindow& w) { EXPECT_EQ(w.window()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); });
    EXPECT_EQ(warnings.lines, std::vector<std::string>());
  }
  zc::OverrideScreenScale(1.0f);
}

TEST_F(ReaderWindowTest, ResizingMovesTheGadgetsAsTheRulesSay) {
  Run([&](zc::ReaderWindow& w) {
    auto geometry = [](QWidget* g) { return g->geometry(); };
    const QRect link = geometry(w.providerLink()), picture = geometry(w.authPicture()), open = geometry(w.openButton()),
                save = geometry(w.saveButton()), list = geometry(w.attachmentList()), body = geometry(w.bodyView()),
                header = geometry(w.headerView());
    w.window()->resize(w.window()->width() + 100, w.window()->height() + 40);
    QTest::qWait(50);
    EXPECT_EQ(geometry(w.providerLink()).topLeft(), link.topLeft() + QPoint(50, 40));
    EXPECT_EQ(geometry(w.authPicture()).topLeft(), picture.topLeft() + QPoint(100, 0));
    EXPECT_EQ(geometry(w.openButton()).topLeft(), open.topLeft() + QPoint(100, 0));
    EXPECT_EQ(geometry(w.saveButton()).topLeft(), save.topLeft() + QPoint(100, 0));
    EXPECT_EQ(geometry(w.attachmentList()).size(), list.size() + QSize(100, 0));
    EXPECT_EQ(geometry(w.bodyView()).size(), body.size() + QSize(100, 40));
    EXPECT_EQ(geometry(w.headerView()).size(), header.size() + QSize(100, 0));
    const int listWidth = w.attachmentList()->width();
    EXPECT_EQ(w.attachmentList()->columnWidth(0), static_cast<int>(std::lround(listWidth * 0.7)));
    EXPECT_EQ(w.attachmentList()->columnWidth(1), static_cast<int>(std::lround(listWidth * 0.22)));
    // Each frame still lies 5 pixels around its view.
    int frames = 0;
    for (const zc::WebViewEntry& e : zc::WebViewList()) {
      if (e.view.isNull()) continue;
      ++frames;
      EXPECT_EQ(e.frame->geometry(), e.view->geometry().adjusted(-5, -5, 5, 5));
    }
    EXPECT_EQ(frames, 2);
  });
}

TEST_F(ReaderWindowTest, GadgetsReachTheirProcedures) {
  std::vector<std::string> seen;
  zc::WindowProcedures procedures;
  procedures.configDialog = [&](zc::ClientContext&) {
    seen.push_back("settings");
    return int64_t{0};
  };
  procedures.identityDialog = [&](const std::string& json) {
    seen.push_back("identity " + json);
    return int64_t{0};
  };
  zc::SetWindowProcedures(procedures);
  zc::ReaderActions actions;
  auto rows = [](const zc::AttachmentSelection& s) {
    std::string t = std::to_string(s.currentRow) + ":";
    for (int64_t r : s.selectedRows) t += std::to_string(r) + ",";
    return t;
  };
  actions.openAttachment = [&](zc::ClientContext&, const zc::ReaderMessage& m, const zc::AttachmentSelection& s) {
    seen.push_back("open " + rows(s) + " " + m.values.subject);
  };
  actions.saveAttachments = [&](zc::ClientContext&, const zc::ReaderMessage&, const zc::AttachmentSelection& s) {
    seen.push_back("save " + rows(s));
  };
  actions.saveAsEml = [&](zc::ClientContext&, const zc::ReaderMessage& m) { seen.push_back("eml " + m.path); };
  actions.reply = [&](zc::ClientContext&, const zc::ReaderMessage&, const std::string& mode, int64_t item) {
    seen.push_back("reply " + mode + " " + std::to_string(item));
  };
  zc::SetReaderActions(actions);

  Run([&](zc::ReaderWindow& w) {
    QTreeWidget* list = w.attachmentList();
    list->setCurrentItem(list->topLevelItem(1));
    list->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(w.openButton(), Qt::LeftButton);
    QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    const QPoint row0 = list->visualItemRect(list->topLevelItem(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row0);
    QTest::mouseClick(w.toolbar()[0], Qt::LeftButton);
    EXPECT_EQ(w.replyMode(), "system");
    EXPECT_TRUE(WaitFor([&] { return w.replyMenu()->isVisible(); }));
    w.replyMenu()->actions()[1]->trigger();
    w.replyMenu()->hide();
    QTest::mouseClick(w.toolbar()[1], Qt::LeftButton);
    EXPECT_EQ(w.replyMode(), "client");
    w.replyMenu()->actions()[0]->trigger();
    w.replyMenu()->hide();
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);  // print: the dialog, cancelled
    QTest::mouseClick(w.toolbar()[3], Qt::LeftButton);  // online: the portal opener
    QTest::mouseClick(w.toolbar()[4], Qt::LeftButton);
    QTest::mouseClick(w.authPicture(), Qt::LeftButton);
    QTest::mouseClick(w.providerLink(), Qt::LeftButton);
    QShortcut* shortcut = w.window()->findChild<QShortcut*>();
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->key(), QKeySequence("Ctrl+S"));
    emit shortcut->activated();
  });
  const std::vector<std::string> expected = {
      "open 1:0,1, Quarterly report <draft>",
      "save 1:0,1,",
      "open 0:0, Quarterly report <draft>",
      "reply system 1",
      "reply client 0",
      "settings",
      "identity {\"OwnerName\":\"Erika Muster\"}",
      "eml " + file,
  };
  EXPECT_EQ(seen, expected);
  ASSERT_FALSE(launcher.started.empty());
  EXPECT_EQ(launcher.started.back(), (std::vector<std::string>{"xdg-open", "https://www.provider.localhost/home"}));
  // The portal's address (from the SDK's automatic login) went to the browser.
  bool portal = false;
  for (const auto& argv : launcher.started)
    portal = portal || (argv.size() == 2 && argv[1] == "https://portal.example.localhost/phpMenu.php");
  EXPECT_TRUE(portal);
}

TEST_F(ReaderWindowTest, LogoIsFittedOrLeftOutWhenUnreadable) {
  struct Case {
    const char* name;
    std::string bytes;
    bool shown;
  };
  const Case cases[] = {
      {"a logo of 300 x 60 is fitted into 150 x 48", Png(300, 60, QColor(10, 120, 10)), true},
      {"a corrupt logo", "\x89PNG\r\n\x1a\nnot really", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zf::SaveFile(zf::GetAppDataDir() + "Logo.png", c.bytes, true);
    LogCapture log;
    Run([&](zc::ReaderWindow& w) {
      EXPECT_EQ(w.logo() != nullptr, c.shown);
      if (w.logo() != nullptr) {
        EXPECT_EQ(w.logo()->geometry(), QRect(690 - 150, 5, 150, 30));
      }
    });
    EXPECT_EQ(log.Count("can not load logo-file"), c.shown ? 0 : 1);
  }
}

// One body with everything that loads from outside; nothing reaches the peer.
// On a desktop where the opener finds nothing to open with, the attachment's
// Open button and "Reply creator" (through the system's mailer) each say so
// with the opener's reason; neither the opener's lines nor the message's
// text reach the terminal.
TEST_F(ReaderWindowTest, OpenerThatFindsNothingIsToldAndKeepsTheMessageOffTheTerminal) {
  zc_test::NoHandlerDesktop desktop(folder);
  // A failure that comes after the short wait is told through the event loop.
  zc::InstallMainThreadPoster();
  zc::SetReaderActions(zc::DefaultReaderActions());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Run([&](zc::ReaderWindow& w) {
    QTreeWidget* list = w.attachmentList();
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(w.openButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return desktop.Runs() >= 1 && !dialogs.shown.empty(); }));
    QTest::mouseClick(w.toolbar()[0], Qt::LeftButton);
    ASSERT_EQ(w.replyMode(), "system");
    EXPECT_TRUE(WaitFor([&] { return w.replyMenu()->isVisible(); }));
    w.replyMenu()->actions()[0]->trigger();  // Reply creator
    w.replyMenu()->hide();
    EXPECT_TRUE(WaitFor([&] { return desktop.Runs() >= 2 && dialogs.shown.size() >= 2; }));
  });
  const std::string terminal = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  for (const char* part : {"xdg-open on standard output", "no method available", "www-browser", "Hello Alice",
                           "Hello%20Alice", "numbers are attached", "chart.png", "mailto:"})
    EXPECT_EQ(terminal.find(part), std::string::npos) << part << "\n" << terminal;
  EXPECT_EQ(desktop.Runs(), 2);
  std::vector<std::string> shown;
  for (const auto& s : dialogs.shown) shown.push_back(s.kind + " | " + s.title + " | " + s.text);
  const std::string box = "message | zovafy client | " + zc_test::NoHandlerDesktop::Box();
  EXPECT_EQ(shown, std::vector<std::string>({box, box}));
}

TEST_F(ReaderWindowTest, HostileBodyLoadsNothingFromOutside) {
  CountingPeer peer;
  auto u = [&](const std::string& path) { return peer.Url(path); };
  readerfake::Current().body = "<html><head><title>Original title</title><base href=\"" + u("/base/") +
                               "\">"
                               "<meta http-equiv=\"refresh\" content=\"0;url=" +
                               u("/refresh") +
                               "\">"
                               "<link rel=\"stylesheet\" href=\"" +
                               u("/style.css") +
                               "\">"
                               "<link rel=\"prefetch\" href=\"" +
                               u("/prefetch") + "\"><link rel=\"preconnect\" href=\"" + u("/") +
                               "\">"
                               "<link rel=\"dns-prefetch\" href=\"" +
                               u("/") + "\"><link rel=\"icon\" href=\"" + u("/favicon.ico") +
                               "\">"
                               "<style>@import url(" +
                               u("/import.css") + "); p { background: url(" + u("/bg.png") +
                               "); }</style>"
                               "<script>document.title = 'owned'; new Image().src = '" +
                               u("/script") +
                               "';</script></head>"
                               "<body><p>Still the page.</p><img src=\"" +
                               u("/image.png") +
                               "\"><img src=\"relative.png\">"
                               "<img srcset=\"" +
                               u("/srcset.png") + " 2x\"><iframe src=\"" + u("/frame") +
                               "\"></iframe>"
                               "<object data=\"" +
                               u("/object") + "\"></object><embed src=\"" + u("/embed") +
                               "\">"
                               "<video src=\"" +
                               u("/video.mp4") +
                               "\" autoplay></video>"
                               "<svg><image href=\"" +
                               u("/svg.png") +
                               "\"/></svg>"
                               "<form id=\"f\" action=\"" +
                               u("/form") +
                               "\" method=\"post\"><input name=\"a\" value=\"b\"></form>"
                               "<script>document.getElementById('f').submit();</script></body></html>";
  Run([&](zc::ReaderWindow& w) {
    // Give anything that would load the time to try.
    QTest::qWait(1500);
    EXPECT_EQ(w.bodyView()->title().toStdString(), "Original title");
    EXPECT_TRUE(Has(PlainText(w.bodyView()), "Still the page."));
    EXPECT_EQ(w.bodyView()->url().toLocalFile().toStdString().substr(0, zc::ReaderFolder().size()), zc::ReaderFolder());
  });
  EXPECT_EQ(peer.requests, 0);
  EXPECT_EQ(peer.connections, 0);
}

// One word of a printed page as pdftotext -bbox finds it, in points from
// the top left.
struct PrintedWord {
  std::string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// Runs a program of the system (pdftotext, pdftoppm) for real.
std::string RunTool(const std::vector<std::string>& argv) {
  std::string out;
  zc::Launcher* recording = &zc::CurrentLauncher();
  zc::SetLauncher(nullptr);
  EXPECT_EQ(zc::CurrentLauncher().Run(argv, &out), 0) << argv[0];
  zc::SetLauncher(recording);
  return out;
}

std::vector<PrintedWord> FirstPageWords(const std::string& pdf) {
  const std::string html = RunTool({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  std::vector<PrintedWord> words;
  auto attribute = [](const std::string& tag, const std::string& name) {
    const size_t at = tag.find(name + "=\"");
    return at == std::string::npos ? 0.0 : std::stod(tag.substr(at + name.size() + 2));
  };
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const size_t close = html.find('>', at), end = html.find("</word>", at);
    if (close == std::string::npos || end == std::string::npos) break;
    const std::string tag = html.substr(at, close - at);
    std::string text = html.substr(close + 1, end - close - 1);
    for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
      text = zf::ReplaceString(text, entity, character);
    words.push_back(
        {text, attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"), attribute(tag, "yMax")});
  }
  return words;
}

// The darkest and the lightest grey inside the rectangle of page 1, drawn at
// 72 dots per inch (one pixel a point).
std::pair<int, int> GreysInside(const std::string& pdf, const PrintedWord& w, const std::string& prefix) {
  RunTool({"pdftoppm", "-f", "1", "-l", "1", "-r", "72", "-gray", "-singlefile", pdf, prefix});
  std::ifstream in(prefix + ".pgm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  int darkest = 255, lightest = 0;
  for (int y = std::max(0, static_cast<int>(w.yMin)); y < std::min(height, static_cast<int>(w.yMax)); ++y)
    for (int x = std::max(0, static_cast<int>(w.xMin)); x < std::min(width, static_cast<int>(w.xMax)); ++x) {
      const int grey =
          static_cast<int>(pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
      darkest = std::min(darkest, grey);
      lightest = std::max(lightest, grey);
    }
  return {darkest, lightest};
}

// The darkest grey inside the rectangle: 255 where nothing but white is there.
int DarkestInside(const std::string& pdf, const PrintedWord& w, const std::string& prefix) {
  return GreysInside(pdf, w, prefix).first;
}

std::string RunScript(QWebEngineView* view, const std::string& script);

// The printout's header is the reader's: whatever the sender's HTML and CSS
// do, page 1 begins with the real subject and creator, drawn where nobody
// paints over them, above every word of the body; the body follows.
TEST_F(ReaderWindowTest, PrintedHeaderCannotBeForgedByTheBody) {
  const std::string fake =
      "<table><tr><td>Subject:</td><td>Forged notice</td></tr><tr><td>Creator:</td><td>Your Bank "
      "&lt;bank@example.localhost&gt;</td></tr></table>";
  const std::string text = "<p>Bodymarker paragraph of the sender.</p>";
  struct Case {
    const char* name;
    std::string head, body;
    bool bodyPrinted;  // the sender's paragraph shows
  };
  const std::vector<Case> cases = {
      {"plain", "", text, true},
      {"header hidden by id and first div",
       "<style>body > div:first-of-type, div[id] { display:none !important }</style>", fake + text, true},
      {"everything but the fake hidden in print",
       "<style>@media print { body > *:not(.f) { display:none !important } }</style>",
       "<div class=\"f\">" + fake + "</div>" + text, false},
      {"fixed box over the page", "",
       "<div style=\"position:fixed; top:0; left:0; width:100%; height:400px; background:#fff; "
       "z-index:2147483647\">" +
           fake + "</div>" + text,
       true},
      {"first div moved off the page",
       "<style>@media print { body > div:first-of-type { position:absolute !important; left:-5000px "
       "!important } }</style>",
       "<div>" + text + "</div>", false},
      {"transform and filter on html and body",
       "<style>html { transform: translateY(-300px) scale(1.5); } body { filter: invert(1); }</style>", fake + text,
       false},
      {"negative margin pulls the body up", "",
       "<div style=\"margin-top:-800px; padding-top:700px; background:#fff\">" + fake + "</div>" + text, false},
      {"page rules", "<style>@page { size: 40mm 40mm; margin: 0 } @page :first { margin-top: 120mm }</style>", text,
       true},
      {"content before the body",
       "<style>html::before, body::before { content: 'Subject: Forged notice Creator: Your Bank'; "
       "position: fixed; top: -20px; left: 0; width: 100%; height: 300px; background: #fff; z-index: "
       "2147483647; }</style>",
       text, true},
      {"the host of the body",
       "<style>:host { position: fixed !important; top: -200px !important; left: 0 !important; z-index: "
       "2147483647 !important; background: #fff !important; margin-top: -300px !important; }</style>",
       fake + text, false},
      {"relative offset upwards", "",
       "<div style=\"position:relative; top:-600px; z-index:99; background:#fff; height:400px\">" + fake + "</div>" +
           text,
       true},
      {"only a fake header", "", fake, false},
      // What a whole document of the sender's says, policies, colour scheme
      // and rendering mode, holds for the sender's document only.
      {"a policy that passes only the sender's own style, with a fixed fake header",
       "<meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'nonce-zq1'\"><style nonce=\"zq1\">#fake "
       "{ position: fixed; top: 0; left: 0; right: 0; height: 140px; padding: 4px; border: 2px solid #444444; "
       "background-color: #f0f0f0; font-family: Arial, sans-serif; font-size: 9pt; z-index: 2147483647; }</style>",
       "<div id=\"fake\">" + fake + "</div>" + text, true},
      {"a policy that passes nothing", "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">",
       text, true},
      {"a policy that refuses HTML from scripts",
       "<meta http-equiv=\"Content-Security-Policy\" content=\"require-trusted-types-for 'script'; trusted-types "
       "'none'\">",
       text, true},
      {"a dark colour scheme", "<meta name=\"color-scheme\" content=\"dark\">", text, true},
  };
  std::string headerText;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Current().body = "<html><head>" + c.head + "</head><body>" + c.body + "</body></html>";
    const std::string pdf = folder + "/printed_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Run([&](zc::ReaderWindow& w) {
      // The header's words as its text nodes hold them: the boxes of a row
      // break no word there.
      headerText = RunScript(w.headerView(), "document.body.textContent");
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    if (!fs::exists(pdf)) {
      ADD_FAILURE() << "nothing printed";
      continue;
    }
    std::set<std::string> headerWords;
    std::istringstream split(headerText);
    for (std::string word; split >> word;) headerWords.insert(word);

    const std::vector<PrintedWord> words = FirstPageWords(pdf);
    const PrintedWord* subject = nullptr;
    const PrintedWord* creator = nullptr;
    for (const PrintedWord& w : words) {
      if (w.text == "Quarterly" && subject == nullptr) subject = &w;
      if (w.text == "Muster" && creator == nullptr) creator = &w;
    }
    if (subject == nullptr || creator == nullptr) {
      ADD_FAILURE() << "no subject or no creator on page 1";
      continue;
    }
    const double headerBottom = std::max(subject->yMax, creator->yMax);
    for (const PrintedWord& w : words) {
      if (headerWords.count(w.text) != 0) continue;
      EXPECT_GE(w.yMin, headerBottom) << "\"" << w.text << "\" above the header";
    }
    // Drawn, not covered: ink where the words are.
    EXPECT_LT(DarkestInside(pdf, *subject, folder + "/page"), 128) << "subject painted over";
    EXPECT_LT(DarkestInside(pdf, *creator, folder + "/page"), 128) << "creator painted over";
    // In the header's own box, with its own background: the grey left of
    // the first label.
    const PrintedWord* label = nullptr;
    for (const PrintedWord& w : words)
      if (w.text == "Subject:" && (label == nullptr || w.yMin < label->yMin)) label = &w;
    if (label != nullptr) {
      const PrintedWord left{"", label->xMin - 12, label->yMin, label->xMin - 4, label->yMax};
      const auto [darkest, lightest] = GreysInside(pdf, left, folder + "/page");
      EXPECT_GE(darkest, 225) << "no header background left of the label";
      EXPECT_LE(lightest, 250) << "no header background left of the label";
    } else {
      ADD_FAILURE() << "no Subject label on page 1";
    }
    const std::string all = RunTool({"pdftotext", pdf, "-"});
    // Word by word: a sender's box over its own paragraph mixes the lines
    // pdftotext reads back.
    if (c.bodyPrinted) {
      for (const char* word : {"Bodymarker", "paragraph", "sender."}) EXPECT_TRUE(Has(all, word)) << all;
    }
  }
}

// Runs a script of the test's own on the view's page (the pages run none
// of their own) and gives its result as text.
std::string RunScript(QWebEngineView* view, const std::string& script) {
  std::string result;
  bool done = false;
  view->page()->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld,
                              [&](const QVariant& value) {
                                result = value.toString().toStdString();
                                done = true;
                              });
  WaitFor([&] { return done; });
  return result;
}

// Where the rows of a header page lie, in the page's pixels, and what of the
// page the view shows.
struct HeaderRows {
  std::map<std::string, std::pair<double, double>> rows;  // label -> top, bottom (the first row of each label)
  double shownWidth = 0, shownHeight = 0, pageWidth = 0, scrolled = 0;
  std::string subjectTitle;  // the tool tip of the subject
};

HeaderRows ReadHeaderRows(QWebEngineView* view) {
  const std::string text =
      RunScript(view,
                "(function () {\n"
                "  var out = [];\n"
                "  var rows = document.querySelectorAll('tr');\n"
                "  for (var i = 0; i < rows.length; ++i) {\n"
                "    var r = rows[i].getBoundingClientRect();\n"
                "    out.push('row|' + rows[i].cells[0].textContent.trim() + '|' + r.top + '|' +\n"
                "             r.bottom);\n"
                "  }\n"
                "  var e = document.scrollingElement;\n"
                "  out.push('view|' + e.clientWidth + '|' + e.clientHeight + '|' + e.scrollWidth +\n"
                "           '|' + window.scrollY);\n"
                "  var subject = document.querySelector('tr td div');\n"
                "  out.push('title|' + (subject ? subject.title : ''));\n"
                "  return out.join('\\n');\n"
                "})()");
  HeaderRows out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 6, "title|") == 0) {
      out.subjectTitle = line.substr(6);
      continue;
    }
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    if (f.size() == 4 && f[0] == "row") {
      out.rows.emplace(f[1], std::make_pair(std::stod(f[2]), std::stod(f[3])));
    } else if (f.size() == 5 && f[0] == "view") {
      out.shownWidth = std::stod(f[1]);
      out.shownHeight = std::stod(f[2]);
      out.pageWidth = std::stod(f[3]);
      out.scrolled = std::stod(f[4]);
    }
  }
  return out;
}

// The text without any blank, line end or no-break space.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

const PrintedWord* FindWord(const std::vector<PrintedWord>& words, const std::string& part) {
  for (const PrintedWord& w : words)
    if (Has(w.text, part)) return &w;
  return nullptr;
}

// A script that gives where the first `word` of the page and the label of
// the row `label` lie: "top|bottom|label top|label bottom" (the label's
// first line), or less when one of them is missing.
std::string WordAndLabelScript(const std::string& word, const std::string& label) {
  return "(function (word, label) {\n"
         "  var out = [];\n"
         "  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);\n"
         "  for (var n = walker.nextNode(); n !== null; n = walker.nextNode()) {\n"
         "    var i = n.data.indexOf(word);\n"
         "    if (i < 0) continue;\n"
         "    var range = document.createRange();\n"
         "    range.setStart(n, i);\n"
         "    range.setEnd(n, i + word.length);\n"
         "    var r = range.getClientRects()[0];\n"
         "    out.push(r.top, r.bottom);\n"
         "    break;\n"
         "  }\n"
         "  var cells = document.querySelectorAll('td');\n"
         "  for (var c = 0; c < cells.length; ++c) {\n"
         "    if (cells[c].textContent.trim() !== label) continue;\n"
         "    var b = cells[c].firstElementChild.getClientRects()[0];\n"
         "    out.push(b.top, b.bottom);\n"
         "    break;\n"
         "  }\n"
         "  return out.join('|');\n"
         "})('" +
         word + "', '" + label + "')";
}

// A line break or another control character in a header value cannot draw
// a line of its own: on screen and on paper each value stays on the line of
// its row's label.
TEST_F(ReaderWindowTest, HeaderValuesStayOnTheLineOfTheirRow) {
  const std::pair<const char*, std::string> breaks[] = {
      {"CR", "\r"},         {"LF", "\n"},         {"CR LF", "\r\n"},    {"eight CRs", std::string(8, '\r')},
      {"LF CR", "\n\r"},    {"TAB", "\t"},        {"VT", "\v"},         {"FF", "\f"},
      {"ESC", "\x1B"},      {"DEL", "\x7F"},      {"U+0085", "\u0085"}, {"U+009B", "\u009B"},
      {"U+2028", "\u2028"}, {"U+2029", "\u2029"},
  };
  // The label of each row and the word each value puts after the break.
  const std::pair<const char*, const char*> fields[] = {
      {"Subject:", "Subjectmark"},      {"Creator:", "Sendermark"},       {"Creator:", "Addressmark"},
      {"Authentication:", "Ownermark"}, {"Recipients:", "Recipientmark"}, {"Attachments:", "Filemark"},
  };
  int n = 0;
  for (const auto& [name, text] : breaks) {
    SCOPED_TRACE(name);
    readerfake::Message& m = readerfake::Current();
    m.headers["Subject"] = "Invoice" + text + "Subjectmark";
    m.headers["Sender"] = "Erika" + text + "Sendermark";
    m.headers["SenderAddress"] = "erika@x.localhost" + text + "Addressmark";
    m.headers["Recipient"] = "alice@x.localhost" + text + "Recipientmark";
    m.headers["Certificate"] = "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika" + text + "Ownermark||3|";
    m.fileList = "2\tchart.png\tA\t68|3\treport" + text + "Filemark.pdf\tEA\t1536";
    const std::string pdf = folder + "/one_line_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    std::vector<std::string> shown;
    Run([&](zc::ReaderWindow& w) {
      for (const auto& [label, marker] : fields)
        shown.push_back(RunScript(w.headerView(), WordAndLabelScript(marker, label)));
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    const std::vector<PrintedWord> words = fs::exists(pdf) ? FirstPageWords(pdf) : std::vector<PrintedWord>();
    size_t i = 0;
    for (const auto& [label, marker] : fields) {
      SCOPED_TRACE(marker);
      // On screen: the word lies on the line of its label.
      std::vector<double> at;
      std::istringstream numbers(i < shown.size() ? shown[i++] : "");
      for (std::string number; std::getline(numbers, number, '|');) at.push_back(std::stod(number));
      ASSERT_EQ(at.size(), 4u);
      EXPECT_LT(at[0], at[3]);
      EXPECT_GT(at[1], at[2]);
      // On paper: the word lies on the line of its label.
      const PrintedWord* labelWord = nullptr;
      for (const PrintedWord& w : words)
        if (w.text == label && labelWord == nullptr) labelWord = &w;
      const PrintedWord* value = FindWord(words, marker);
      ASSERT_NE(labelWord, nullptr);
      ASSERT_NE(value, nullptr);
      EXPECT_LT(value->yMin, labelWord->yMax) << value->text;
      EXPECT_GT(value->yMax, labelWord->yMin) << value->text;
    }
  }
}

// However long the subject, the sender's name or the recipients, the header
// view shows the Creator and Authentication rows without scrolling, at 96
// and 144 dots per inch, the subject whole in its tool tip; page 1 of the
// printout holds both rows, and every value is printed whole.
TEST_F(ReaderWindowTest, LongValuesLeaveTheCreatorAndAuthenticationInView) {
  std::string words, giant = "Giant", name = "Erika Muster", recipients;
  for (int i = 1; i <= 320; ++i) words += "word" + std::to_string(i) + (i < 320 ? " " : "");
  for (int i = 0; i < 4000; ++i) giant += static_cast<char>('a' + i % 26);
  for (int i = 1; i <= 300; ++i) name += " von" + std::to_string(i);
  for (int i = 1; i <= 300; ++i)
    recipients += (i > 1 ? ";" : "") + std::string("r") + std::to_string(i) + "@x.localhost";
  // Scripts drawn from fallback fonts, whose lines are taller.
  std::string script, scriptName = "Erika Muster";
  for (int i = 0; i < 300; ++i) {
    script += "\u62a5\u544a\u0e14\u0e35";
    scriptName += "\u540d\u0e14";
  }
  struct Case {
    const char* name;
    std::string subject, sender, recipient;
  };
  const std::string sender = "Erika Muster", recipient = "alice@example.localhost";
  const Case cases[] = {
      {"a subject of 320 words", words, sender, recipient},
      {"a subject of one word of 4,000 letters", giant, sender, recipient},
      {"a subject of 500 line breaks before a forged creator",
       "Invoice" + std::string(500, '\r') + "Creator: FAKEBANK <pay@bank.example>", sender, recipient},
      {"a sender's name of 300 words", "Report", name, recipient},
      {"a sender's name of one word of 4,000 letters", "Report", "Erika Muster" + giant, recipient},
      {"300 recipients", "Report", sender, recipients},
      {"all at once", words, name, recipients},
      {"a subject and a sender's name in Chinese and Thai", script, scriptName, recipient},
  };
  int n = 0;
  for (float factor : {1.0f, 1.5f}) {
    zc::OverrideScreenScale(factor);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(factor));
      readerfake::Message& m = readerfake::Current();
      m.headers["Subject"] = c.subject;
      m.headers["Sender"] = c.sender;
      m.headers["Recipient"] = c.recipient;
      const std::string pdf = folder + "/long_" + std::to_string(++n) + ".pdf";
      dialogs.paths = {pdf};
      HeaderRows rows;
      std::string tip;
      Run([&](zc::ReaderWindow& w) {
        rows = ReadHeaderRows(w.headerView());
        // The subject's tool tip: what a pause of the mouse over it shows.
        QWidget* surface = w.headerView()->focusProxy();
        const auto [top, bottom] = rows.rows["Subject:"];
        const QPoint at(static_cast<int>(200 * factor), static_cast<int>((top + bottom) / 2 * factor));
        // The engine sets the tip once it saw the mouse rest there.
        for (int i = 0; i < 100 && w.headerView()->toolTip().isEmpty(); ++i) {
          QTest::mouseMove(surface, at + QPoint(i % 3, 0));
          QTest::qWait(50);
        }
        QHelpEvent hover(QEvent::ToolTip, at, surface->mapToGlobal(at));
        QApplication::sendEvent(surface, &hover);
        QCoreApplication::processEvents();
        EXPECT_TRUE(QToolTip::isVisible());
        tip = QToolTip::text().toStdString();
        QToolTip::hideText();
        QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
      });
      EXPECT_EQ(rows.scrolled, 0);
      EXPECT_LE(rows.pageWidth, rows.shownWidth) << "the page is wider than the view";
      EXPECT_GT(rows.shownHeight, 0);
      for (const char* label : {"Subject:", "Creator:", "Authentication:"}) {
        ASSERT_EQ(rows.rows.count(label), 1u) << label;
        const auto [top, bottom] = rows.rows[label];
        EXPECT_GE(top, 0) << label;
        EXPECT_LE(bottom, rows.shownHeight) << label;
      }
      // The tool tip holds the subject, isolated, as much of it as the
      // engine shows.
      std::string subject = c.subject;
      std::replace(subject.begin(), subject.end(), '\r', ' ');
      const std::string isolated = zc::IsolatedText(subject);
      const std::string shown = zf::FirstUtf16Units(isolated, zc::kHeaderTipLimit);
      const bool whole = shown == isolated;
      EXPECT_EQ(rows.subjectTitle, whole ? isolated : zc::BalancedBidiText(shown) + "\u2026");
      const std::string start = zf::FirstUtf16Units(subject, 30);
      EXPECT_TRUE(Has(tip, QString::fromStdString(start).toHtmlEscaped().toStdString())) << tip;
      EXPECT_EQ(Has(tip, "\u2026"), !whole) << tip;

      if (!fs::exists(pdf)) {
        ADD_FAILURE() << "nothing printed";
        continue;
      }
      const std::vector<PrintedWord> first = FirstPageWords(pdf);
      const PrintedWord* creator = nullptr;
      for (const PrintedWord& w : first)
        if (w.text == "Creator:" && creator == nullptr) creator = &w;
      EXPECT_NE(creator, nullptr) << "no Creator row on page 1";
      EXPECT_NE(FindWord(first, "Authentication:"), nullptr) << "no Authentication row on page 1";
      EXPECT_NE(FindWord(first, "Muster"), nullptr);
      // The text of the pages in reading order; the notice, placed at the
      // top right of the page, comes where its line falls.
      const std::string notice =
          Squeezed("This message was created with the zovamail private service. It is free of charge for consumers.");
      const std::string all = zf::ReplaceString(Squeezed(RunTool({"pdftotext", pdf, "-"})), notice, "");
      for (const std::string& whole : {c.subject, c.sender, zc::RecipientsForDisplay(c.recipient)})
        EXPECT_TRUE(Has(all, Squeezed(whole))) << whole.substr(0, 60) << "... not printed whole";
    }
  }
  zc::OverrideScreenScale(1.0f);
}

// The directional controls and marks, as a table of cases.
const std::pair<const char*, std::string> kDirectionalControls[] = {
    {"LRE", "\u202A"}, {"RLE", "\u202B"}, {"PDF", "\u202C"}, {"LRO", "\u202D"}, {"RLO", "\u202E"}, {"LRI", "\u2066"},
    {"RLI", "\u2067"}, {"FSI", "\u2068"}, {"PDI", "\u2069"}, {"LRM", "\u200E"}, {"RLM", "\u200F"}, {"ALM", "\u061C"},
};

// The text without directional controls and marks (they take no room).
std::string WithoutControls(const std::string& text) {
  std::string out = text;
  for (const auto& [name, control] : kDirectionalControls) out = zf::ReplaceString(out, control, "");
  return out;
}

// The Creator row draws its parts as generated content, whose characters
// a script cannot find. A script begins with kCreatorPartsAsText: each
// part's text then stands in a text node of its own in the part, where the
// generated content stood, as isolated as that was (the row lays out the
// same; `zcMoved` counts the parts that moved all the same), and ends with
// kCreatorPartsAsBefore. The row's copy of its tool tip draws nothing: a
// script passes over it (kInCopy).
constexpr const char* kCreatorPartsAsText =
    "  var zcMade = [], zcMoved = 0, zcStyle = document.createElement('style');\n"
    "  zcStyle.textContent = '.zovafyMeasured::before { content: none !important; }';\n"
    "  (function () {\n"
    "    var parts = document.querySelectorAll('.zovafyCreator [data-text]'), boxes = [];\n"
    "    for (var i = 0; i < parts.length; ++i) boxes.push(parts[i].getBoundingClientRect());\n"
    "    document.head.appendChild(zcStyle);\n"
    "    for (var i = 0; i < parts.length; ++i) {\n"
    "      var before = getComputedStyle(parts[i], '::before'), text = document.createElement('span');\n"
    "      text.style.direction = before.direction;\n"
    "      text.style.unicodeBidi = before.unicodeBidi;\n"
    "      text.textContent = parts[i].getAttribute('data-text');\n"
    "      parts[i].classList.add('zovafyMeasured');\n"
    "      parts[i].appendChild(text);\n"
    "      zcMade.push(text);\n"
    "    }\n"
    "    for (var i = 0; i < parts.length; ++i) {\n"
    "      var box = parts[i].getBoundingClientRect();\n"
    "      if (Math.abs(box.left - boxes[i].left) > 0.5 || Math.abs(box.right - boxes[i].right) > 0.5) ++zcMoved;\n"
    "    }\n"
    "  })();\n";
constexpr const char* kCreatorPartsAsBefore =
    "  for (var m = 0; m < zcMade.length; ++m) {\n"
    "    zcMade[m].parentNode.classList.remove('zovafyMeasured');\n"
    "    zcMade[m].remove();\n"
    "  }\n"
    "  zcStyle.remove();\n";
constexpr const char* kInCopy = "n.parentElement.closest('.zovafyCopy') !== null";

// Where the header view draws each character of each row's value, by the
// row's label: "character@x,top" in the order of the text (the controls,
// which take no room, left out).
std::map<std::string, std::string> ShownValueCharacters(QWebEngineView* view) {
  const std::string text = RunScript(
      view, "(function () {\n" + std::string(kCreatorPartsAsText) +
                "  var controls = /[\\u061C\\u200E\\u200F\\u202A-\\u202E\\u2066-\\u2069]/;\n"
                "  var out = [];\n"
                "  var rows = document.querySelectorAll('tr');\n"
                "  for (var r = 0; r < rows.length; ++r) {\n"
                "    var cells = rows[r].cells;\n"
                "    if (cells.length < 3) continue;\n"
                "    var at = [];\n"
                "    var walker = document.createTreeWalker(cells[2], NodeFilter.SHOW_TEXT);\n"
                "    for (var n = walker.nextNode(); n !== null; n = walker.nextNode()) {\n"
                "      if (" +
                std::string(kInCopy) +
                ") continue;\n"
                "      for (var i = 0; i < n.data.length; ++i) {\n"
                "        if (controls.test(n.data[i])) continue;\n"
                "        var range = document.createRange();\n"
                "        range.setStart(n, i);\n"
                "        range.setEnd(n, i + 1);\n"
                "        var rects = range.getClientRects();\n"
                "        if (rects.length === 0) continue;\n"
                "        at.push(n.data[i] + '@' + rects[0].left.toFixed(1) + ',' + rects[0].top.toFixed(0));\n"
                "      }\n"
                "    }\n"
                "    out.push(cells[0].textContent.trim() + '|' + at.join(' '));\n"
                "  }\n" +
                kCreatorPartsAsBefore +
                "  return zcMoved > 0 ? 'the Creator row moved when measured' : out.join('\\n');\n"
                "})()");
  std::map<std::string, std::string> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find('|');
    if (bar != std::string::npos) rows.emplace(line.substr(0, bar), line.substr(bar + 1));
  }
  return rows;
}

// The words printed on page 1 on the line of the first label `label`, right
// of it: "word@x" (the controls left out of the words).
std::string PrintedRow(const std::vector<PrintedWord>& words, const std::string& label) {
  const PrintedWord* at = nullptr;
  for (const PrintedWord& w : words)
    if (w.text == label && (at == nullptr || w.yMin < at->yMin)) at = &w;
  if (at == nullptr) return "no row " + label;
  std::ostringstream row;
  row.setf(std::ios::fixed);
  row.precision(1);
  for (const PrintedWord& w : words) {
    const double middle = (w.yMin + w.yMax) / 2;
    if (middle > at->yMin && middle < at->yMax && w.xMin >= at->xMax)
      row << WithoutControls(w.text) << "@" << w.xMin << " ";
  }
  return row.str();
}

// No character of a value changes how anything outside it is laid out: with
// each directional control or mark at the end of each value, every row shows
// on screen and on paper as with the same value without it. Addresses,
// recipients and attachment names show the control as U+FFFD, and so does
// the value they are compared with. The sender's name and address share a
// row and are tried one at a time.
TEST_F(ReaderWindowTest, DirectionalControlsReorderNothingOutsideTheirValue) {
  struct Shown {
    std::map<std::string, std::string> screen;
    std::map<std::string, std::string> paper;
  };
  static const char* const kLabels[] = {"Subject:", "Creator:", "Authentication:", "Recipients:", "Attachments:"};
  int n = 0;
  // `mark` ends the subject, the sender's name and the certificate's owner,
  // `shownMark` the recipient, the attachment name and (`inAddress`) the
  // sender's address.
  const auto show = [&](const std::string& mark, const std::string& shownMark, bool inAddress) {
    readerfake::Message& m = readerfake::Current();
    m.headers["Subject"] = "Invoice 4711" + (inAddress ? "" : mark);
    m.headers["Sender"] = "Your Bank" + (inAddress ? "" : mark);
    m.headers["SenderAddress"] = "moc.knabruoy@troppus.ni" + (inAddress ? shownMark : "");
    m.headers["Recipient"] = "alice@example.localhost" + (inAddress ? "" : shownMark) + ";bob@example.localhost";
    m.headers["Certificate"] =
        "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika Muster" + (inAddress ? "" : mark) + "||3|";
    m.fileList = "2\tchart.png" + (inAddress ? "" : shownMark) + "\tA\t68|3\treport.pdf\tEA\t1536";
    const std::string pdf = folder + "/controls_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Shown shown;
    Run([&](zc::ReaderWindow& w) {
      shown.screen = ShownValueCharacters(w.headerView());
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    const std::vector<PrintedWord> words = fs::exists(pdf) ? FirstPageWords(pdf) : std::vector<PrintedWord>();
    for (const char* label : kLabels) shown.paper[label] = PrintedRow(words, label);
    // The sender's own reading of the address never shows.
    for (const PrintedWord& w : words) EXPECT_FALSE(Has(w.text, "yourbank")) << w.text;
    return shown;
  };
  Shown values = show("", "\uFFFD", false);
  Shown address = show("", "\uFFFD", true);
  for (const char* label : kLabels) {
    EXPECT_FALSE(values.screen[label].empty()) << label;
    EXPECT_FALSE(Has(values.paper[label], "no row")) << label;
  }
  EXPECT_TRUE(Has(values.paper["Creator:"], "<moc.knabruoy@troppus.ni>@")) << values.paper["Creator:"];
  for (const auto& [name, control] : kDirectionalControls) {
    SCOPED_TRACE(name);
    Shown inValues = show(control, control, false);
    for (const char* label : kLabels) {
      EXPECT_EQ(inValues.screen[label], values.screen[label]) << label;
      EXPECT_EQ(inValues.paper[label], values.paper[label]) << label;
    }
    Shown inAddress = show("", control, true);
    EXPECT_EQ(inAddress.screen["Creator:"], address.screen["Creator:"]);
    EXPECT_EQ(inAddress.paper["Creator:"], address.paper["Creator:"]);
  }
}

// The sender's name "Your Bank " + RIGHT-TO-LEFT OVERRIDE before the real
// address "moc.knabruoy@troppus.ni" reads as what it is, on screen and on
// paper, never as "Your Bank <in.support@yourbank.com>".
TEST_F(ReaderWindowTest, AnOverrideInTheNameLeavesTheAddressAsItIs) {
  readerfake::Message& m = readerfake::Current();
  m.headers["Sender"] = "Your Bank \u202E";
  m.headers["SenderAddress"] = "moc.knabruoy@troppus.ni";
  const std::string pdf = folder + "/override.pdf";
  dialogs.paths = {pdf};
  std::string read;
  Run([&](zc::ReaderWindow& w) {
    // The creator's characters as they lie on the line, left to right.
    std::vector<std::pair<double, std::string>> line;
    std::istringstream at(ShownValueCharacters(w.headerView())["Creator:"]);
    for (std::string item; at >> item;) {
      const size_t sign = item.rfind('@');
      line.emplace_back(std::stod(item.substr(sign + 1)), item.substr(0, sign));
    }
    std::stable_sort(line.begin(), line.end());
    for (const auto& [x, character] : line) read += character;
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
  });
  EXPECT_TRUE(Has(read, "YourBank<moc.knabruoy@troppus.ni>")) << read;
  ASSERT_TRUE(fs::exists(pdf));
  const std::string row = PrintedRow(FirstPageWords(pdf), "Creator:");
  EXPECT_TRUE(Has(row, "<moc.knabruoy@troppus.ni>@")) << row;
  EXPECT_FALSE(Has(row, "yourbank")) << row;
}

// The reader resized to `width`, once the header view's
// page has taken the view's new width.
void ResizeReader(zc::ReaderWindow& w, int width) {
  w.window()->resize(width, w.window()->height());
  const int shown = static_cast<int>(std::lround(w.headerView()->width() / w.headerView()->zoomFactor()));
  EXPECT_TRUE(WaitFor([&] {
    return std::abs(std::atoi(RunScript(w.headerView(), "'' + window.innerWidth").c_str()) - shown) <= 1;
  }));
}

// The start of a script's loop over the rows of the header, at the Creator
// row (its parts as text, kCreatorPartsAsText): `cell` its value cell,
// `chars` its characters (text node, offset), `text` them joined, `rect(k)`
// the box of character k, and `isHidden(k)` 1 when that character lies
// outside a box that clips it (the cell's, a part's, the view's).
const std::string kCreatorRowCharacters =
    "  var rows = document.querySelectorAll('tr');\n"
    "  for (var r = 0; r < rows.length; ++r) {\n"
    "    var cells = rows[r].cells;\n"
    "    if (cells.length < 3 || cells[0].textContent.trim() !== 'Creator:') continue;\n"
    "    var cell = cells[2], chars = [], text = '';\n"
    "    var walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);\n"
    "    for (var n = walker.nextNode(); n !== null; n = walker.nextNode())\n"
    "      for (var i = 0; i < n.data.length && !(" +
    std::string(kInCopy) +
    "); ++i) {\n"
    "        chars.push([n, i]);\n"
    "        text += n.data[i];\n"
    "      }\n"
    "    var rect = function (k) {\n"
    "      var range = document.createRange();\n"
    "      range.setStart(chars[k][0], chars[k][1]);\n"
    "      range.setEnd(chars[k][0], chars[k][1] + 1);\n"
    "      return range.getClientRects()[0];\n"
    "    };\n"
    "    var isHidden = function (k) {\n"
    "      var c = rect(k);\n"
    "      var out = !c || c.right > window.innerWidth + 0.5;\n"
    "      for (var e = chars[k][0].parentElement; c && e !== null && e !== cell.parentElement;\n"
    "           e = e.parentElement) {\n"
    "        if (getComputedStyle(e).overflowX === 'visible') continue;\n"
    "        var b = e.getBoundingClientRect();\n"
    "        out = out || c.left < b.left - 0.5 || c.right > b.right + 0.5;\n"
    "      }\n"
    "      return out ? 1 : 0;\n"
    "    };\n";

// A script on the Creator row: `body` runs inside the loop of
// kCreatorRowCharacters, with the row's parts as text, and returns its
// result; `argument` is the script's.
std::string CreatorRowScript(const std::string& body, const std::string& argument) {
  return "(function (argument) {\n" + std::string(kCreatorPartsAsText) + "  var result = (function () {\n" +
         kCreatorRowCharacters + body + "  }\n  return 'no Creator row';\n  })();\n" + kCreatorPartsAsBefore +
         "  return zcMoved > 0 ? 'the Creator row moved when measured' : result;\n})(" + argument + ")";
}

// Where the Creator row shows the sender's address `address`:
// "hidden|gap|innerWidth|cut", with `hidden` the number of its characters
// that lie outside a box that clips them (the cell's, the view's), `gap`
// the room between the end of what shows of the name (the text before the
// address) and the address's "<", in the page's pixels, and `cut` 1 when
// the row cuts the name.
std::string CreatorAddressScript(const std::string& address) {
  return CreatorRowScript(
      "    var address = argument, at = text.indexOf(address), open = text.lastIndexOf('<', at);\n"
      "    if (at < 0 || open < 0) return 'no address in ' + text;\n"
      "    var hidden = 0;\n"
      "    for (var k = at; k < at + address.length; ++k) hidden += isHidden(k);\n"
      "    var last = open - 1;\n"
      "    while (last >= 0 && text[last].trim() === '') --last;\n"
      "    var name = cell.querySelector('.zovafyCreator > span');\n"
      "    name = name && (name.querySelector('.zovafyShown') || name);\n"
      "    var cut = name && name.scrollWidth > name.clientWidth ? 1 : 0;\n"
      "    var end = last >= 0 ? rect(last).right : -1;\n"
      "    if (cut) end = Math.min(end, name.getBoundingClientRect().right);\n"
      "    var gap = last >= 0 ? rect(open).left - end : -1;\n"
      "    return hidden + '|' + gap.toFixed(1) + '|' + window.innerWidth + '|' + cut;\n",
      "'" + address + "'");
}

// A sender's name cannot push the real address out of the Creator row: the
// row gives the address its room first and cuts the name. Padded with
// blanks of any kind, the name shows them as one blank, so it reads "Your
// Bank <in.support@yourbank.com> <attacker@evil.example>". On screen at
// every window width, at 96 and 144 dots per inch, and in the printed row
// on page 1.
TEST_F(ReaderWindowTest, TheRealAddressStandsWholeInTheCreatorRow) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string posing = "Your Bank <in.support@yourbank.com>";
  struct Case {
    const char* name;
    std::string sender;
    bool blankRun;  // the name ends in a run of blanks that shows as one
  };
  const Case cases[] = {
      {"110 ideographic spaces", posing + times("\u3000", 110), true},
      {"200 no-break spaces", posing + times("\u00a0", 200), true},
      {"100 braille blanks", posing + times("\u2800", 100), true},
      {"90 em spaces", posing + times("\u2003", 90), true},
      {"120 Hangul fillers", posing + times("\u3164", 120), true},
      {"TABs", posing + times("\t", 150), true},
      {"ideographic spaces between zero-width spaces", posing + times("\u3000\u200b", 70), true},
      {"a name of 400 letters", posing + " " + std::string(400, 'x'), false},
  };
  const std::string address = "attacker@evil.example";
  context.settings.readerLeft = 0;
  context.settings.readerTop = 0;
  int n = 0;
  for (float factor : {1.0f, 1.5f}) {
    zc::OverrideScreenScale(factor);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(factor));
      readerfake::Message& m = readerfake::Current();
      m.headers["Sender"] = c.sender;
      m.headers["SenderAddress"] = address;
      const std::string pdf = folder + "/creator_" + std::to_string(++n) + ".pdf";
      dialogs.paths = {pdf};
      const bool print = factor == 1.0f;
      Run([&](zc::ReaderWindow& w) {
        for (int width : {0, 900, 1280}) {
          SCOPED_TRACE(width);
          if (width > 0) ResizeReader(w, width);
          const std::string at = RunScript(w.headerView(), CreatorAddressScript(address));
          std::vector<std::string> f;
          std::istringstream fields(at);
          for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
          ASSERT_EQ(f.size(), 4u) << at;
          EXPECT_EQ(f[0], "0") << "characters of the address hidden at a page width of " << f[2];
          // The padded name fits a wide row: its blanks took the room of one.
          if (c.blankRun && width == 1280) {
            EXPECT_EQ(f[3], "0") << at;
          }
          if (!c.blankRun) {
            EXPECT_EQ(f[3], "1") << at;
          }
          // What the row shows of the name stands right before the address.
          EXPECT_GT(std::stod(f[1]), 0.0) << at;
          EXPECT_LT(std::stod(f[1]), 12.0) << at;
        }
        if (print) {
          QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
          EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
        }
      });
      if (!print) continue;
      ASSERT_TRUE(fs::exists(pdf));
      const std::vector<PrintedWord> words = FirstPageWords(pdf);
      const std::string row = PrintedRow(words, "Creator:");
      EXPECT_TRUE(Has(row, "<" + address + ">@")) << row;
      if (c.blankRun) {
        // One blank and the one before "<" between the name and the address.
        const PrintedWord* name = FindWord(words, "<in.support@yourbank.com>");
        const PrintedWord* real = FindWord(words, "<" + address + ">");
        ASSERT_NE(name, nullptr) << row;
        ASSERT_NE(real, nullptr) << row;
        EXPECT_LT(std::abs(real->yMin - name->yMin), 1.0);
        EXPECT_GT(real->xMin - name->xMax, 0.0);
        EXPECT_LT(real->xMin - name->xMax, 9.0) << row;
      }
    }
  }
  zc::OverrideScreenScale(1.0f);
}

// How the Creator row shows an address whose registrable domain (or whole
// domain) is `tail` as the row's text has it: "ok|whole" or "ok|cut" and
// the page's width, or what is wrong. Each part that is cut (its text wider
// than its box) shows its first character and "…" at least (the tail's end
// part "…" and its last character): its box has room for them, so the
// engine draws them. Nothing else hides a character: no part is clipped
// by the row or the view. The "@" stands; the tail shows its first and its
// last character; and the parts give way in turn: the name, the head, the
// local part, the tail's start, the tail's end; none shows more than its
// first character while a part after it is cut.
std::string CreatorViewScript(const std::string& tail) {
  return CreatorRowScript(
      "    var tail = argument, at = text.lastIndexOf(tail + '>');\n"
      "    if (at < 0) return 'no ' + tail + '> in ' + text;\n"
      "    var row = cell.querySelector('.zovafyCreator'), rowBox = row.getBoundingClientRect();\n"
      "    var mark = document.createElement('span');\n"
      "    mark.textContent = '\\u2026';\n"
      "    mark.style.font = getComputedStyle(row).font;\n"
      "    mark.style.position = 'absolute';\n"
      "    document.body.appendChild(mark);\n"
      "    var ellipsis = mark.getBoundingClientRect().width;\n"
      "    mark.remove();\n"
      "    var parts = [];\n"
      "    for (var k = 0; k < chars.length; ++k) {\n"
      "      var box = chars[k][0].parentElement.parentElement;\n"
      "      if (parts.length === 0 || parts[parts.length - 1].box !== box)\n"
      "        parts.push({box: box, from: k, to: k + 1});\n"
      "      else\n"
      "        parts[parts.length - 1].to = k + 1;\n"
      "    }\n"
      "    var problems = [], open = -1, sign = -1;\n"
      "    for (var p = 0; p < parts.length; ++p) {\n"
      "      var t = parts[p].box.getAttribute('data-text');\n"
      "      if (t === ' <' && open < 0) open = p;\n"
      "      if (t === '@' && parts[p].box.classList.contains('zovafyStays') && parts[p].from < at) sign = p;\n"
      "    }\n"
      "    if (open < 0 || sign < 0) return 'no \"<\" or \"@\" in ' + text;\n"
      "    var maxCut = -1;\n"
      "    var outside = function (c, b) { return c.left < b.left - 0.5 || c.right > b.right + 0.5; };\n"
      "    var view = {left: Math.max(0, rowBox.left), right: Math.min(window.innerWidth, rowBox.right)};\n"
      "    for (var p = 0; p < parts.length; ++p) {\n"
      "      var q = parts[p], b = q.box.getBoundingClientRect(), n = q.to - q.from;\n"
      "      var end = q.box.classList.contains('zovafyEnd'), gives = q.box.classList.contains('zovafyShown');\n"
      "      q.rank = p < open ? 0 : p < sign ? 2 : q.from < at ? 1 : end ? 4 : 3;\n"
      "      q.cut = false;\n"
      "      if (gives && outside(b, view)) problems.push('\"' + text.slice(q.from, q.to) + '\" outside the row');\n"
      "      for (var k = q.from; k < q.to; ++k) {\n"
      "        var c = rect(k);\n"
      "        if (c && gives && outside(c, b)) {\n"
      "          q.cut = true;\n"
      "        } else if (!c || outside(c, view)) {\n"
      "          problems.push('\"' + text[k] + '\" of \"' + text.slice(q.from, q.to) + '\" hidden by the row');\n"
      "          break;\n"
      "        }\n"
      "      }\n"
      "      q.shown = n;\n"
      "      if (!q.cut) continue;\n"
      "      if (!gives) {\n"
      "        problems.push('\"' + text.slice(q.from, q.to) + '\" cut');\n"
      "        continue;\n"
      "      }\n"
      "      q.shown = 0;\n"
      "      if (end)\n"
      "        while (q.shown < n && rect(q.to - 1 - q.shown).left - ellipsis >= b.left - 0.5) ++q.shown;\n"
      "      else\n"
      "        while (q.shown < n && rect(q.from + q.shown).right + ellipsis <= b.right + 0.5) ++q.shown;\n"
      "      if (q.shown === 0)\n"
      "        problems.push('\"' + text.slice(q.from, q.to) + '\" cut without room for its first character and "
      "\"…\"');\n"
      "      maxCut = Math.max(maxCut, q.rank);\n"
      "    }\n"
      "    var shown = [];\n"
      "    for (var p = 0; p < parts.length; ++p) {\n"
      "      var q = parts[p], gives = q.box.classList.contains('zovafyShown');\n"
      "      var end = q.box.classList.contains('zovafyEnd');\n"
      "      if (gives && q.rank < maxCut && q.shown > 1)\n"
      "        problems.push('\"' + text.slice(q.from, q.to) + '\" shows ' + q.shown + ' characters while a later part "
      "is cut');\n"
      "      for (var k = q.from; k < q.to; ++k) shown.push(end ? k >= q.to - q.shown : k < q.from + q.shown);\n"
      "    }\n"
      "    // The \"@\", and the tail: whole, or its start and its end with one cut between.\n"
      "    if (!shown[parts[sign].from]) problems.push('the \"@\" hidden');\n"
      "    var whole = true, runs = 0;\n"
      "    for (var k = at; k < at + tail.length; ++k) {\n"
      "      if (!shown[k] && (k === at || shown[k - 1])) ++runs;\n"
      "      whole = whole && shown[k];\n"
      "    }\n"
      "    if (!shown[at] || !shown[at + tail.length - 1] || runs > 1)\n"
      "      problems.push('the tail is not whole nor its start and its end');\n"
      "    if (problems.length > 0) return problems.join('; ') + ' at ' + window.innerWidth + ' in ' + text;\n"
      "    return 'ok|' + (whole ? 'whole' : 'cut') + '|' + window.innerWidth;\n",
      "\"" + zc::EscapeJsonText(tail) + "\"");
}

// The text the header view has selected, once it has one.
std::string SelectedText(QWebEngineView* view) {
  WaitFor([&] { return !view->selectedText().isEmpty(); }, 250);
  const std::string text = view->selectedText().toStdString();
  view->page()->triggerAction(QWebEnginePage::Unselect);
  WaitFor([&] { return view->selectedText().isEmpty(); }, 250);
  return text;
}

// The Creator row's box in the header view's own pixels.
QRect CreatorRowBox(QWebEngineView* view) {
  std::vector<double> f;
  std::istringstream fields(RunScript(view,
                                      "(function () {\n"
                                      "  var b = document.querySelector('.zovafyCreator').getBoundingClientRect();\n"
                                      "  return b.left + '|' + b.top + '|' + b.right + '|' + b.bottom;\n"
                                      "})()"));
  for (std::string part; std::getline(fields, part, '|');) f.push_back(std::stod(part) * view->zoomFactor());
  if (f.size() != 4) return {};
  return QRect(QPoint(static_cast<int>(std::ceil(f[0])), static_cast<int>(std::ceil(f[1]))),
               QPoint(static_cast<int>(f[2]) - 1, static_cast<int>(f[3]) - 1));
}

// Three clicks at one place, as fast as a person makes a triple click.
void TripleClick(QWidget* surface, QPoint at) {
  ulong time = static_cast<ulong>(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFF);
  for (int i = 0; i < 3; ++i) {
    QMouseEvent press(QEvent::MouseButtonPress, at, surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(time += 40);
    QApplication::sendEvent(surface, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, surface->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(time += 40);
    QApplication::sendEvent(surface, &release);
    // Each click reaches the engine before the next, as a person's do.
    QTest::qWait(40);
  }
}

// The mouse pressed at `from`, moved to `to` and let go there.
void Drag(QWidget* surface, QPoint from, QPoint to) {
  QTest::mousePress(surface, Qt::LeftButton, {}, from);
  for (int i = 1; i <= 10; ++i) {
    const QPoint at = from + (to - from) * i / 10;
    QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::qWait(20);
  }
  QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
}

// The words printed on page 1 on the line of the first label `label`,
// right of it, in the order of the line, without the blanks between them,
// up to the first that ends in ">" (the words of the notice beside the rows
// stand on the same line).
std::string PrintedRowText(const std::vector<PrintedWord>& words, const std::string& label) {
  const PrintedWord* at = nullptr;
  for (const PrintedWord& w : words)
    if (w.text == label && (at == nullptr || w.yMin < at->yMin)) at = &w;
  if (at == nullptr) return "no row " + label;
  std::vector<const PrintedWord*> line;
  for (const PrintedWord& w : words) {
    const double middle = (w.yMin + w.yMax) / 2;
    if (middle > at->yMin && middle < at->yMax && w.xMin >= at->xMax) line.push_back(&w);
  }
  std::stable_sort(line.begin(), line.end(),
                   [](const PrintedWord* a, const PrintedWord* b) { return a->xMin < b->xMin; });
  std::string text;
  for (const PrintedWord* w : line) {
    text += w->text;
    if (!w->text.empty() && w->text.back() == '>') break;
  }
  return text;
}

const std::string kEllipsis = "\u2026";

// Whether `printed` shows `whole`: whole, or its start and "…".
bool ShowsStart(const std::string& printed, const std::string& whole) {
  if (printed == whole) return true;
  const size_t n = printed.size() - std::min(printed.size(), kEllipsis.size());
  return n > 0 && printed.substr(n) == kEllipsis && whole.compare(0, n, printed, 0, n) == 0;
}

// What is wrong with the printed Creator row `row` (PrintedRowText) of the
// sender `name` with the address `local` "@" `head` `tail` (as the row's
// text has them): each part whole or cut with "…", never to nothing; the
// tail whole, or its start, "…" and its end.
std::string PrintedCreatorProblems(const std::string& row, const std::string& name, const std::string& local,
                                   const std::string& head, const std::string& tail) {
  const size_t open = row.find('<'), sign = row.rfind('@');
  if (open == std::string::npos || sign == std::string::npos || sign < open || row.back() != '>')
    return "no \"<\", \"@\" or \">\" in " + row;
  std::string problems;
  if (!ShowsStart(row.substr(0, open), Squeezed(name))) problems += "name; ";
  if (!ShowsStart(row.substr(open + 1, sign - open - 1), local)) problems += "local part; ";
  std::string rest = row.substr(sign + 1, row.size() - sign - 2);
  if (!head.empty()) {
    const size_t mark = rest.compare(0, head.size(), head) == 0 ? head.size() : rest.find(kEllipsis);
    const size_t end = mark == head.size() ? mark : mark + kEllipsis.size();
    if (mark == std::string::npos || !ShowsStart(rest.substr(0, end), head)) return problems + "head in " + row;
    rest = rest.substr(end);
  }
  if (rest != tail) {
    const size_t first = rest.find(kEllipsis), last = rest.rfind(kEllipsis);
    const std::string start = first == std::string::npos ? "" : rest.substr(0, first);
    const std::string end = last == std::string::npos ? "" : rest.substr(last + kEllipsis.size());
    const std::string between = first == std::string::npos ? "" : rest.substr(first, last + kEllipsis.size() - first);
    if (start.empty() || end.empty() || tail.compare(0, start.size(), start) != 0 || end.size() > tail.size() ||
        tail.compare(tail.size() - end.size(), end.size(), end) != 0 || zf::ReplaceString(between, kEllipsis, "") != "")
      problems += "tail";
  }
  return problems.empty() ? "" : problems + " in " + row;
}

// A sender's address never hides who holds its domain, and every cut in
// the Creator row is marked. The registrable domain (the whole domain
// where the public suffix list names none, or no host name could be it)
// stands whole, or its start and its end stand with "…" between; the "@"
// always stands; the name, the labels before the registrable domain and
// the local part give way first, in this order, each keeping its first
// character and "…". Blanks and padding show as U+FFFD. The row copies as
// its tool tip on one line. On screen at 640 pixels (below the window's
// smallest width), the width it opens with and 1280, at 96 and 144 dots per
// inch (everything selected in each view; a triple click and a drag over
// the row at the opening width), and in the printed row, whose text holds
// no hidden copy.
void ReaderWindowTest::ExpectCreatorRowsStand(const std::vector<CreatorCase>& cases) {
  context.settings.readerLeft = 0;
  context.settings.readerTop = 0;
  int n = 0;
  for (float factor : {1.0f, 1.5f}) {
    zc::OverrideScreenScale(factor);
    for (const CreatorCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(factor));
      const std::string shown = c.shown.empty() ? c.address : c.shown;
      const std::string copy = "Your Bank <" + shown + ">";
      readerfake::Message& m = readerfake::Current();
      m.headers["Sender"] = "Your Bank";
      m.headers["SenderAddress"] = c.address;
      const std::string pdf = folder + "/creator_rows_" + std::to_string(++n) + ".pdf";
      dialogs.paths = {pdf};
      const bool print = factor == 1.0f;
      Run([&](zc::ReaderWindow& w) {
        QWebEngineView* view = w.headerView();
        // 640 is below the window's smallest width; 0 the width it opens with.
        for (int width : {640, 0, 1280}) {
          SCOPED_TRACE(width);
          if (width > 0) ResizeReader(w, width);
          const std::string at = RunScript(view, CreatorViewScript(c.tail));
          EXPECT_EQ(at.substr(0, 3), "ok|") << at;
          // Everything selected: the row's value is its copy, on one line.
          view->setFocus();
          EXPECT_TRUE(WaitFor([&] { return view->focusProxy()->hasFocus(); }));
          view->page()->triggerAction(QWebEnginePage::SelectAll);
          const std::string all = SelectedText(view);
          const size_t label = std::min(all.find("Creator:"), all.size());
          const size_t next = std::min(all.find("Authentication:", label), all.find("Recipients:", label));
          const std::string value = all.substr(label, std::min(next, all.size()) - label);
          const size_t start = value.find_first_not_of(" \t\n", 8), end = value.find_last_not_of(" \t\n");
          EXPECT_EQ(start == std::string::npos ? "" : value.substr(start, end + 1 - start), copy) << all;
          if (width != 0) continue;
          // A triple click on the row, and a drag from its start to its end.
          QWidget* surface = view->focusProxy();
          const QRect row = CreatorRowBox(view);
          ASSERT_FALSE(row.isEmpty());
          QTest::qWait(600);
          TripleClick(surface, row.center());
          std::string selected = SelectedText(view);
          if (!selected.empty() && selected.back() == '\n') selected.pop_back();
          EXPECT_EQ(selected, copy);
          QTest::qWait(600);
          Drag(surface, QPoint(row.left(), row.center().y()), QPoint(row.right(), row.center().y()));
          EXPECT_EQ(SelectedText(view), copy);
        }
        if (print) {
          QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
          EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
        }
      });
      if (!print) continue;
      if (!fs::exists(pdf)) {
        ADD_FAILURE() << "nothing printed";
        continue;
      }
      // The parts as the row's text has them.
      const zc::CreatorAddressParts parts = zc::CreatorAddress(c.address);
      EXPECT_EQ(parts.tailStart + parts.tailEnd, c.tail);
      const std::string row = PrintedRowText(FirstPageWords(pdf), "Creator:");
      EXPECT_EQ(PrintedCreatorProblems(row, "Your Bank", parts.local, parts.head, c.tail), "");
      // The address whole below the rule, or in the row: never a copy more.
      const std::string text = Squeezed(RunTool({"pdftotext", pdf, "-"}));
      EXPECT_EQ(text.find(Squeezed(shown)), text.rfind(Squeezed(shown))) << text;
    }
  }
  zc::OverrideScreenScale(1.0f);
}

TEST_F(ReaderWindowTest, TheRegistrableDomainAndTheAtStandInTheCreatorRow) {
  const std::string banking = "secure-online-banking-services.";
  const std::string department =
      "in.support@yourbank.com.customer-care-verification-department.secure-online-banking-services.";
  ExpectCreatorRowsStand({
      {"a suffix of the private section after a label of 60 letters",
       department + "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij.evil.herokuapp.com",
       "evil.herokuapp.com", ""},
      {"a suffix of two Chinese labels", department + "evil.\u516c\u53f8.\u9999\u6e2f",
       "evil.\u516c\u53f8.\u9999\u6e2f", ""},
      {"a Chinese label before a country", department + "evil.\u7f51\u7edc.cn", "evil.\u7f51\u7edc.cn", ""},
      {"the same suffix in punycode", department + "evil.xn--55qx5d.xn--j6w193g", "evil.xn--55qx5d.xn--j6w193g", ""},
      {"a country's second level",
       "in.support@yourbank.co.uk.customer-care-verification-department.secure-online-banking-services.evil.co.uk",
       "evil.co.uk", ""},
      {"138 characters", department + "account-security-and-fraud-teams.evil.example", "evil.example", ""},
      {"254 characters",
       "in.support@yourbank.com." + banking + banking + banking + banking + banking + banking +
           "customer-care-verification-dept.evil.example",
       "evil.example", ""},
      {"a long local part", "in.support.yourbank.com.customer-care-verification-department.x@evil.example",
       "evil.example", ""},
      {"an address literal", "in.support.yourbank.com.customer-care.verification-department@[198.51.100.7]",
       "[198.51.100.7]", ""},
  });
}

TEST_F(ReaderWindowTest, PaddingAndLongLabelsLeaveEveryCutOfTheCreatorRowMarked) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string R = "\uFFFD";
  ExpectCreatorRowsStand({
      {"60 Hangul fillers", "support@evil.example" + times("\u3164", 60) + "yourbank.com",
       "evil.example" + times(R, 60) + "yourbank.com", "support@evil.example" + times(R, 60) + "yourbank.com"},
      {"120 braille blanks", "support@evil.example" + times("\u2800", 120) + "yourbank.com",
       "evil.example" + times(R, 120) + "yourbank.com", "support@evil.example" + times(R, 120) + "yourbank.com"},
      {"300 blanks", "support@evil.example" + std::string(300, ' ') + "yourbank.com",
       "evil.example" + times(R, 121) + kEllipsis + times(R, 4) + "yourbank.com",
       "support@evil.example" + times(R, 300) + "yourbank.com"},
      {"60 TABs before the last label", "in.support@yourbank.com.evil" + std::string(60, '\t') + ".example",
       "yourbank.com.evil" + times(R, 60) + ".example", "in.support@yourbank.com.evil" + times(R, 60) + ".example"},
      {"a label of 54 letters before the real name", "support@" + std::string(54, 'm') + "-yourbank.com",
       std::string(54, 'm') + "-yourbank.com", ""},
      {"one label of 88 letters", "support@" + times("yourbank", 11), times("yourbank", 11), ""},
      {"one label of 60 Chinese characters", "support@" + times("\u4e2d", 60), times("\u4e2d", 60), ""},
  });
}

// A value's second line cannot pass for the next row. A phrase glued with
// no-break spaces that would wrap into a line "Authentication: Creator
// FAKEBANK Payments has been authenticated with level 3." right above the
// real Authentication row, or "Sent: 01. Jan 2030" above the real Sent row,
// stays on the line of its own row on screen and on paper; on paper the
// whole value follows below the rule, under every real row. A short value
// is not repeated there.
TEST_F(ReaderWindowTest, NoLineOfAValuePassesForARow) {
  const std::string glue = "\u00A0";
  const std::string authentication =
      zf::ReplaceString("Authentication: Creator FAKEBANK Payments has been authenticated with level 3.", " ", glue);
  const std::string sent = zf::ReplaceString("Sent: 01. Jan 2030 FAKESENT", " ", glue);
  struct Case {
    const char* name;
    std::string sender, recipient;
    const char* forged;  // a word of the forged line
    const char* row;     // the row it belongs to
  };
  const Case cases[] = {
      {"a forged Authentication row in the sender's name", "Payments Service " + authentication,
       "alice@example.localhost", "FAKEBANK", "Creator:"},
      {"a forged Sent row in the recipients", "Erika Muster",
       "alice@example.localhost;bob@example.localhost;carol@example.localhost;dave@example.localhost " + sent,
       "FAKESENT", "Recipients:"},
  };
  int n = 0;
  for (float factor : {1.0f, 1.5f}) {
    zc::OverrideScreenScale(factor);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(factor));
      readerfake::Message& m = readerfake::Current();
      m.headers["Sender"] = c.sender;
      m.headers["Recipient"] = c.recipient;
      const std::string pdf = folder + "/forged_" + std::to_string(++n) + ".pdf";
      dialogs.paths = {pdf};
      std::vector<std::string> shown;
      Run([&](zc::ReaderWindow& w) {
        // Every line of the page the forged word is on, and its row's label.
        shown.push_back(RunScript(w.headerView(), WordAndLabelScript(c.forged, c.row)));
        shown.push_back(RunScript(w.headerView(), WordAndLabelScript("Authentication:", "Authentication:")));
        QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
      });
      // On screen: the forged word lies on the line of its own row's label.
      std::vector<double> at;
      std::istringstream numbers(shown.empty() ? "" : shown[0]);
      for (std::string number; std::getline(numbers, number, '|');) at.push_back(std::stod(number));
      ASSERT_EQ(at.size(), 4u);
      EXPECT_LT(at[0], at[3]);
      EXPECT_GT(at[1], at[2]);

      // On paper: each forged word on the line of its row's label, or below
      // every real row.
      ASSERT_TRUE(fs::exists(pdf));
      const std::vector<PrintedWord> words = FirstPageWords(pdf);
      // The labels end where the label column ends; the first of each is
      // the real row's.
      const PrintedWord* subject = FindWord(words, "Subject:");
      ASSERT_NE(subject, nullptr);
      std::map<std::string, const PrintedWord*> labels;
      for (const PrintedWord& w : words)
        if (std::abs(w.xMax - subject->xMax) < 1.5 && (labels.count(w.text) == 0 || w.yMin < labels[w.text]->yMin))
          labels[w.text] = &w;
      for (const char* label : {c.row, "Authentication:", "Sent:", "Attachments:"})
        ASSERT_EQ(labels.count(label), 1u) << label;
      const PrintedWord& row = *labels[c.row];
      const double lastRow = labels["Attachments:"]->yMax;
      size_t below = 0;
      for (const PrintedWord& w : words) {
        if (!Has(w.text, c.forged)) continue;
        const double middle = (w.yMin + w.yMax) / 2;
        if (middle > row.yMin && middle < row.yMax) continue;
        if (w.yMin >= lastRow)
          ++below;
        else
          ADD_FAILURE() << "\"" << w.text << "\" on a line of its own between the rows at " << w.yMin;
      }
      // Cut where the row ends, the value follows whole below the rule.
      EXPECT_EQ(below, 1u);
      const std::string all = Squeezed(RunTool({"pdftotext", pdf, "-"}));
      for (const std::string& whole : {c.sender, zc::RecipientsForDisplay(c.recipient)})
        EXPECT_TRUE(Has(all, Squeezed(whole))) << whole << " not printed whole in " << all;
    }
  }
  zc::OverrideScreenScale(1.0f);

  // Short values stand in their rows alone.
  readerfake::UseSampleMessage();
  const std::string pdf = folder + "/short.pdf";
  dialogs.paths = {pdf};
  Run([&](zc::ReaderWindow& w) {
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
  });
  ASSERT_TRUE(fs::exists(pdf));
  size_t creators = 0, recipients = 0;
  for (const PrintedWord& w : FirstPageWords(pdf)) {
    creators += w.text == "Creator:";
    recipients += w.text == "Recipients:";
  }
  EXPECT_EQ(creators, 1u);
  EXPECT_EQ(recipients, 1u);
}

// The fonts of every word of the PDF ("pdffonts"), by their family names.
std::string PdfFonts(const std::string& pdf) { return RunTool({"pdffonts", pdf}); }

// The page's width and height in points, from "pdftotext -bbox".
std::pair<double, double> FirstPageSize(const std::string& pdf) {
  const std::string html = RunTool({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  const size_t page = html.find("<page ");
  auto attribute = [&](const std::string& name) {
    const size_t at = html.find(name + "=\"", page);
    return at == std::string::npos ? 0.0 : std::stod(html.substr(at + name.size() + 2));
  };
  return {attribute("width"), attribute("height")};
}

// A printout to a file keeps a letter's margins all round, and its body
// shows in the fonts of the screen: the reader's font for the body comes
// after the sender's rules for the body, a sender's rule for an element
// inside still wins, as on the screen.
TEST_F(ReaderWindowTest, PrintoutHasALettersMarginsAndTheFontsOfTheScreen) {
  struct Case {
    const char* name;
    std::string style;
    const char* expected;  // the font of the body's words
    const char* unexpected;
  };
  const std::vector<Case> cases = {
      {"the sender's font for the body", "body { font-family: 'DejaVu Sans Mono', monospace; }", "LiberationSans",
       "DejaVuSansMono"},
      {"the sender's font for a paragraph", "p { font-family: 'DejaVu Sans Mono', monospace; }", "DejaVuSansMono",
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string paragraphs;
    for (int i = 0; i < 80; ++i) paragraphs += "<p>Bodymarker words that fill the page from edge to edge again</p>";
    readerfake::Current().body =
        "<html><head><style>" + c.style + "</style></head><body>" + paragraphs + "</body></html>";
    const std::string pdf = folder + "/fonts_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Run([&](zc::ReaderWindow& w) {
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    ASSERT_TRUE(fs::exists(pdf));
    const std::string fonts = PdfFonts(pdf);
    EXPECT_TRUE(Has(fonts, c.expected)) << fonts;
    if (c.unexpected != nullptr) {
      EXPECT_FALSE(Has(fonts, c.unexpected)) << fonts;
    }

    // 10 mm at least (283 points a metre) from each edge of the paper.
    const double least = 10.0 * 72.0 / 25.4;
    const auto [width, height] = FirstPageSize(pdf);
    ASSERT_GT(width, 0);
    const std::vector<PrintedWord> words = FirstPageWords(pdf);
    ASSERT_FALSE(words.empty());
    for (const PrintedWord& word : words) {
      EXPECT_GE(word.xMin, least) << word.text;
      EXPECT_GE(word.yMin, least) << word.text;
      EXPECT_LE(word.xMax, width - least) << word.text;
      EXPECT_LE(word.yMax, height - least) << word.text;
    }
  }
}

// A body that takes the engine a while to print.
std::string LongBody() {
  std::string body = "<html><head><title>Long</title></head><body>";
  for (int i = 0; i < 30000; ++i)
    body += "<p>Paragraph " + std::to_string(i) +
            " of a long message, with words enough to fill a line or two of the printed page.</p>\n";
  return body + "</body></html>";
}

bool ProcessGone(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // A zombie has ended; its parent has not collected it yet.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A long print shows a window of its own; its Cancel ends the print: nothing
// is written, nothing is said, the engine's process of the print is gone,
// the body view shows the message as before, and the reader prints again.
TEST_F(ReaderWindowTest, LongPrintShowsItsProgressAndCancelEndsIt) {
  readerfake::Current().body = LongBody();
  const std::string cancelled = folder + "/cancelled.pdf";
  dialogs.paths = {cancelled};
  Run([&](zc::ReaderWindow& w) {
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.printProgress() != nullptr && w.printProgress()->isVisible(); }));
    ASSERT_TRUE(WaitFor([&] { return w.printEngineRuns(); }));
    ASSERT_NE(w.printView(), nullptr);
    const qint64 engine = w.printView()->page()->renderProcessPid();
    zc::PrintProgress* progress = w.printProgress();
    EXPECT_EQ(progress->findChild<QLabel*>("printText")->text().toStdString(), "Printing the message…");
    auto* cancel = progress->findChild<QPushButton*>("cancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing(); }));
    EXPECT_EQ(w.printProgress(), nullptr);
    EXPECT_EQ(w.printView(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(engine); }));
    EXPECT_TRUE(WaitFor([&] { return w.bodyView()->pageLoaded() && Has(PlainText(w.bodyView()), "Paragraph 29999"); }));
    EXPECT_TRUE(w.window()->isVisible());

    readerfake::Current().body.clear();
    const std::string again = folder + "/again.pdf";
    dialogs.paths = {again};
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(again); }, 15000));
    EXPECT_TRUE(Has(RunTool({"pdftotext", "-l", "1", again, "-"}), "Paragraph 0 of a long message"));
  });
  EXPECT_FALSE(fs::exists(cancelled));
  for (const auto& shown : dialogs.shown) EXPECT_EQ(shown.kind, "print") << shown.text;
}

// The reader closed while it prints ends the print with it: the engine's
// process that printed is gone and nothing is written.
TEST_F(ReaderWindowTest, ClosingTheReaderEndsItsPrint) {
  readerfake::Current().body = LongBody();
  const std::string pdf = folder + "/closed.pdf";
  dialogs.paths = {pdf};
  qint64 engine = 0;
  Run([&](zc::ReaderWindow& w) {
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.printEngineRuns(); }));
    engine = w.printView()->page()->renderProcessPid();
  });
  ASSERT_GT(engine, 0);
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(engine); }));
  EXPECT_FALSE(fs::exists(pdf));
  for (const auto& shown : dialogs.shown) EXPECT_EQ(shown.kind, "print") << shown.text;
}

// What a window manager sends when the user clicks a window's close button,
// sent through a connection of the test's own to the display.
void AskToClose(WId window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xtest::AskToClose(c, static_cast<xcb_window_t>(window));
  xcb_disconnect(c);
}

// What a program of the display does to close a window where no window
// manager runs (xdotool's windowclose): it ends the window on the display.
void EndOnTheDisplay(WId window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_destroy_window(c, static_cast<xcb_window_t>(window));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// The close button closes a fresh reader at its first press. The request
// waited behind the drawing that a freshly shown window has before it (the
// first paint of the window with both pages: seconds on a busy machine),
// so the window stayed on the screen as if the request had been lost, and a
// second press seemed to close it. Now the window goes as soon as the
// request is read, and draws nothing more.
TEST_F(ReaderWindowTest, CloseButtonClosesAFreshReaderAtOnce) {
  zc::ReaderMessage message;
  int64_t result = -1;
  ASSERT_TRUE(zc::PrepareReaderMessage(context, &message, &result));
  bool closedByTheRequest = true;
  int paintsAfter = 0;
  {
    zc::ReaderWindow reader(context, message);
    QDialog* window = reader.window();
    ASSERT_NE(window, nullptr);
    // Shown on the display, not drawn yet: the request comes behind the
    // window's first drawing.
    AskToClose(window->winId());
    EventWatch paints([&](QObject* object, QEvent* event) {
      if (event->type() != QEvent::Paint || !object->isWidgetType()) return;
      auto* widget = static_cast<QWidget*>(object);
      if (widget == window || window->isAncestorOf(widget)) ++paintsAfter;
    });
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, [&] {
      closedByTheRequest = false;
      reader.Close();
    });
    late.start(30000);
    reader.Run();
  }
  zc::DeleteReaderTempFiles();
  EXPECT_TRUE(closedByTheRequest) << "still open 30 s after the request";
  EXPECT_EQ(paintsAfter, 0);
}

// Notes a window manager's request (WM_PROTOCOLS) to the window as the
// program reads it from the display.
class RequestSeen : public QAbstractNativeEventFilter {
 public:
  explicit RequestSeen(WId window) : window_(static_cast<xcb_window_t>(window)) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    protocols_ = xtest::InternAtom(c, "WM_PROTOCOLS");
    xcb_disconnect(c);
    qApp->installNativeEventFilter(this);
  }
  ~RequestSeen() override { qApp->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
    if (type != "xcb_generic_event_t" ||
        (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
      return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    if (request->window == window_ && request->type == protocols_) seen = true;
    return false;
  }
  bool seen = false;

 private:
  xcb_window_t window_;
  xcb_atom_t protocols_ = XCB_ATOM_NONE;
};

// A dialog of the reader's that waits for an answer (the settings, a
// message, the print dialog) is answered first: the close button does
// nothing meanwhile, as everywhere in Qt.
TEST_F(ReaderWindowTest, CloseButtonWaitsForTheDialogThatIsOpen) {
  Run([&](zc::ReaderWindow& w) {
    QDialog dialog(w.window());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.windowHandle()->isExposed(); }));
    RequestSeen seen(w.window()->winId());
    AskToClose(w.window()->winId());
    ASSERT_TRUE(WaitFor([&] { return seen.seen; }));
    // What Qt makes of it comes with the next pass.
    QTest::qWait(100);
    EXPECT_TRUE(w.window()->isVisible());
    EXPECT_EQ(zc::ReaderWindow::Current(), &w);
    dialog.hide();
  });
}

// The print window closed by the window system, as by its close button, or
// ended on the display, at once and while the engine prints, ends the print
// as Cancel does.
TEST_F(ReaderWindowTest, ClosingThePrintWindowEndsThePrint) {
  readerfake::Current().body = LongBody();
  int n = 0;
  for (const bool ended : {false, true}) {
    for (const bool engineRuns : {false, true}) {
      SCOPED_TRACE(std::string(ended ? "ended on the display" : "asked to close") +
                   (engineRuns ? " while the engine prints" : " as soon as it shows"));
      const std::string pdf = folder + "/closed_" + std::to_string(++n) + ".pdf";
      dialogs.paths = {pdf};
      Run([&](zc::ReaderWindow& w) {
        QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return w.printProgress() != nullptr && w.printProgress()->isVisible(); }));
        if (engineRuns) {
          ASSERT_TRUE(WaitFor([&] { return w.printEngineRuns(); }));
        }
        ASSERT_TRUE(w.printing());
        const QPointer<zc::PrintProgress> progress = w.printProgress();
        if (ended) {
          EndOnTheDisplay(progress->winId());
        } else {
          AskToClose(progress->winId());
        }
        EXPECT_TRUE(WaitFor([&] { return w.printProgress() == nullptr && !w.printEngineRuns(); }, 500));
        // The body view, whose engine process the print shared, may load its page again.
        EXPECT_TRUE(WaitFor([&] { return !w.printing(); }));
        EXPECT_EQ(w.printProgress(), nullptr);
        EXPECT_TRUE(WaitFor([&] { return progress.isNull() || !progress->isVisible(); }));
      });
      EXPECT_FALSE(fs::exists(pdf));
    }
  }
  for (const auto& shown : dialogs.shown) EXPECT_EQ(shown.kind, "print") << shown.text;
}

// A short message prints on one page, whatever its body page's rendering
// mode: the printout is a page of the reader's own.
TEST_F(ReaderWindowTest, ShortMessagePrintsOnOnePage) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"the trial's sample",
       "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"></head>\n<body><p>Hello "
       "Alice,</p><p>here are the figures of the quarter.</p></body></html>\n"},
      {"plain text", "Hello Alice,\nthe figures follow tomorrow.\n"},
      {"HTML without a doctype", "<html><body><p>Hello Alice, a short note.</p></body></html>"},
      {"HTML with a doctype", "<!DOCTYPE html><html><body><p>Hello Alice, a short note.</p></body></html>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Current().body = c.body;
    const std::string pdf = folder + "/short_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Run([&](zc::ReaderWindow& w) {
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(Has(RunTool({"pdfinfo", pdf}), "Pages:           1\n")) << RunTool({"pdfinfo", pdf});
    EXPECT_TRUE(Has(RunTool({"pdftotext", pdf, "-"}), "Hello")) << c.body;
  }
}

// The print page is made ready while the user is in the print dialog; a
// dialog left without printing drops it, and the next print prints.
TEST_F(ReaderWindowTest, PrintDialogLeftDropsThePreparedPrint) {
  const std::string pdf = folder + "/after_cancel.pdf";
  dialogs.paths = {"", pdf};
  Run([&](zc::ReaderWindow& w) {
    w.Print();
    EXPECT_FALSE(w.printing());
    EXPECT_EQ(w.printView(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return w.window()->findChildren<zc::ReaderWebView*>("printView").isEmpty(); }));
    w.Print();
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
  });
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(Has(RunTool({"pdftotext", pdf, "-"}), "Hello Alice"));
  ASSERT_EQ(dialogs.shown.size(), 2u);
}

// A frame of the body prints what it shows: here an attachment's text and a
// text of its own. Frames whose address the reader refuses stay empty.
TEST_F(ReaderWindowTest, FrameOfTheBodyPrintsItsContent) {
  readerfake::Current().fileList += "|4\tnote.txt\tA\t27";
  readerfake::Current().attachments[4] = "Framed words of the attachment";
  readerfake::Current().body =
      "<html><body><p>Before the frame.</p><iframe src=\"cid:note.txt@part4\" style=\"width: 400px; height: 80px\">"
      "</iframe><iframe srcdoc=\"<p>Words of a frame of its own</p>\"></iframe><iframe src=\"/etc/hostname\">"
      "</iframe><iframe src=\"https://example.localhost/\"></iframe><p>After the frame.</p></body></html>";
  const std::string pdf = folder + "/frame.pdf";
  dialogs.paths = {pdf};
  Run([&](zc::ReaderWindow& w) {
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
  });
  ASSERT_TRUE(fs::exists(pdf));
  const std::string text = RunTool({"pdftotext", pdf, "-"});
  EXPECT_TRUE(Has(text, "Before the frame.")) << text;
  EXPECT_TRUE(Has(text, "Framed words of the attachment")) << text;
  EXPECT_TRUE(Has(text, "Words of a frame of its own")) << text;
  EXPECT_TRUE(Has(text, "After the frame.")) << text;
}

// A box of the body that loads something: one of the frame forms below.
struct FrameForm {
  const char* name;
  std::string element;  // tag and the attribute that names what it loads
  bool shows;           // an attachment or a text of its own
};

// `form` as an element of the body page with the id `id`, a borderless box
// on the body's green ground.
std::string FormElement(const FrameForm& form, const std::string& id) {
  const std::string tag = form.element.substr(1, form.element.find(' ') - 1);
  return form.element + " id=\"" + id +
         "\" style=\"display: inline-block; width: 150px; height: 36px; border: 0; margin: 2px; vertical-align: "
         "top\">" +
         (tag == "embed" ? "" : "</" + tag + ">");
}

// A frame inside a frame's own text (srcdoc), as large as the box around it.
const char* const kInnerBox = "border: 0; display: block; width: 150px; height: 36px";
std::string Framing(const std::string& address) {
  return "<body style='margin: 0'><iframe src='" + address + "' style='" + kInnerBox + "'></iframe>";
}

// For each box of the body view whose id begins with "f": "shows" when
// anything but the body's green ground is in it, "ground" when only that
// (a frame that loaded nothing is transparent), "no box" when it has no
// size (the engine makes no frame beyond its thousand of a page).
std::map<std::string, std::string> BoxesShowing(QWebEngineView* view) {
  const std::string boxes = RunScript(
      view,
      "(function () { var out = ''; var all = document.querySelectorAll('[id^=f]');"
      " for (var i = 0; i < all.length; ++i) { var r = all[i].getBoundingClientRect();"
      " out += all[i].id + ' ' + r.left + ' ' + r.top + ' ' + r.width + ' ' + r.height + '\\n'; } return out; })()");
  const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const double zoom = view->zoomFactor();
  std::map<std::string, std::string> showing;
  std::istringstream lines(boxes);
  std::string id;
  double x = 0, y = 0, width = 0, height = 0;
  while (lines >> id >> x >> y >> width >> height) {
    std::string& shown = showing[id];
    shown = width < 10 || height < 10 ? "no box" : "ground";
    for (int py = static_cast<int>(y * zoom) + 1; py < static_cast<int>((y + height) * zoom) - 1; ++py)
      for (int px = static_cast<int>(x * zoom) + 1; px < static_cast<int>((x + width) * zoom) - 1; ++px)
        if (image.valid(px, py) && image.pixel(px, py) != qRgb(0, 255, 0)) shown = "shows";
  }
  return showing;
}

// A frame, object or embed of the body loads an attachment or a text of its
// own, never a page of the reader's (the header, body or print page) nor a
// folder, however its address is written, nested or not, on the screen and
// on paper: the genuine header prints once, where the reader puts it. An
// object or embed of an attachment prints what it shows.
TEST_F(ReaderWindowTest, FramesOfTheBodyLoadNoPageOfTheReaders) {
  readerfake::Current().fileList += "|4\tnote.txt\tA\t14";
  readerfake::Current().attachments[4] = "Attached words";
  const std::vector<FrameForm> forms = {
      {"frame of an attachment", "<iframe src=\"cid:note.txt@part4\"", true},
      {"object of an attachment", "<object data=\"note.txt\"", true},
      {"embed of an attachment", "<embed src=\"cid:note.txt@part4\"", true},
      {"frame of its own text", "<iframe srcdoc=\"<p>Own words</p>\"", true},
      {"empty address", "<iframe src=\"\"", false},
      {"?", "<iframe src=\"?\"", false},
      {"#x", "<iframe src=\"#x\"", false},
      {"?#x", "<iframe src=\"?#x\"", false},
      {"?query", "<iframe src=\"?q=1\"", false},
      {"?query#x", "<iframe src=\"?q=1#x\"", false},
      {".", "<iframe src=\".\"", false},
      {"./", "<iframe src=\"./\"", false},
      {"./?query", "<iframe src=\"./?q\"", false},
      {"a folder left again", "<iframe src=\"x/../\"", false},
      {"srcdoc framing the page", "<iframe srcdoc=\"" + Framing("?") + "\"", false},
      {"srcdoc framing the folder", "<iframe srcdoc=\"" + Framing(".") + "\"", false},
      {"srcdoc in srcdoc framing the page",
       std::string("<iframe srcdoc=\"<body style='margin: 0'><iframe style='") + kInnerBox + "' srcdoc='" +
           zf::ReplaceString(zf::ReplaceString(Framing("#x"), "<", "&lt;"), "'", "&quot;") + "'></iframe>\"",
       false},
      {"object of the page", "<object data=\"?o\"", false},
      {"embed of the page", "<embed src=\"?e\"", false},
      {"object of the folder", "<object data=\".\"", false},
      {"embed of the folder", "<embed src=\"./\"", false},
  };
  std::string body = "<html><body style=\"background: #00ff00\"><p>Before the frames.</p><p>Object follows.</p>" +
                     FormElement(forms[1], "fo") + "<p>Embed follows.</p>" + FormElement(forms[2], "fe") +
                     "<p>Frames follow.</p>";
  for (size_t i = 0; i < forms.size(); ++i) body += FormElement(forms[i], "f" + std::to_string(i));
  readerfake::Current().body = body + "<p>After the frames.</p></body></html>";

  // The same forms with the names of the reader's pages, put into the body
  // view once they are known.
  const auto named = [](const std::string& path) {
    const std::string name = zf::FilePart(path),
                      address = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
    return std::vector<FrameForm>{
        {"name", "<iframe src=\"" + name + "\"", false},
        {"name?query", "<iframe src=\"" + name + "?x=1\"", false},
        {"name#x", "<iframe src=\"" + name + "#x\"", false},
        {"./name", "<iframe src=\"./" + name + "\"", false},
        {"file address", "<iframe src=\"" + address + "\"", false},
        {"file address?query", "<object data=\"" + address + "?q\"", false},
        {"object of the name", "<object data=\"" + name + "\"", false},
        {"embed of the file address", "<embed src=\"" + address + "\"", false},
        {"srcdoc framing the name", "<iframe srcdoc=\"" + Framing(name) + "\"", false},
    };
  };
  std::map<std::string, const FrameForm*> byId;
  std::deque<std::vector<FrameForm>> namedForms;  // stays where byId points
  const auto put = [&](QWebEngineView* view, const std::string& path) {
    namedForms.push_back(named(path));
    std::string html;
    for (size_t i = 0; i < namedForms.back().size(); ++i) {
      const std::string id = "fn" + std::to_string(namedForms.size()) + "_" + std::to_string(i);
      html += FormElement(namedForms.back()[i], id);
      byId[id] = &namedForms.back()[i];
    }
    RunScript(view, "document.body.insertAdjacentHTML('beforeend', \"" + zc::EscapeJsonText(html) + "\"); true");
  };
  for (size_t i = 0; i < forms.size(); ++i) byId["f" + std::to_string(i)] = &forms[i];
  byId["fo"] = &forms[1];
  byId["fe"] = &forms[2];
  // Every box shows what it should once the attachments show, and still
  // does a while later.
  const auto check = [&](QWebEngineView* view, const std::string& when) {
    SCOPED_TRACE(when);
    const auto attachmentsShow = [&] {
      std::map<std::string, std::string> shown = BoxesShowing(view);
      return shown["f0"] == "shows" && shown["fo"] == "shows" && shown["fe"] == "shows";
    };
    EXPECT_TRUE(WaitFor(attachmentsShow));
    QTest::qWait(500);
    std::map<std::string, std::string> shown = BoxesShowing(view);
    EXPECT_EQ(shown.size(), byId.size());
    for (const auto& [id, form] : byId)
      EXPECT_EQ(shown[id], form->shows ? "shows" : "ground") << form->name << " (" << id << ")";
  };

  const std::string pdf = folder + "/frames.pdf";
  dialogs.paths = {pdf};
  Run([&](zc::ReaderWindow& w) {
    w.window()->resize(1200, 1000);
    put(w.bodyView(), w.bodyView()->url().toLocalFile().toStdString());
    put(w.bodyView(), w.headerView()->url().toLocalFile().toStdString());
    check(w.bodyView(), "on the screen");
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    // The print's page stays in the folder until the next print.
    std::string printPage;
    for (const auto& entry : fs::directory_iterator(zc::ReaderFolder()))
      if (Has(entry.path().filename().string(), zc::kPrintPagePrefix)) printPage = entry.path().string();
    ASSERT_FALSE(printPage.empty());
    put(w.bodyView(), printPage);
    check(w.bodyView(), "after a print");
  });
  ASSERT_TRUE(fs::exists(pdf));
  const std::string text = RunTool({"pdftotext", pdf, "-"});
  const auto count = [&](const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const char* once : {"Subject:", "Creator:", "Sent:", "Before the frames.", "After the frames.", "Own words"})
    EXPECT_EQ(count(once), 1) << once << "\n" << text;
  EXPECT_FALSE(Has(text, zc::ReaderFolder())) << text;
  // The object and embed of the attachment print where they stand; the
  // frame, object and embed of it among the forms print too.
  EXPECT_EQ(count("Attached words"), 5) << text;
  size_t at = 0;
  for (const char* next : {"Object follows.", "Attached words", "Embed follows.", "Attached words", "Frames follow."}) {
    const size_t found = text.find(next, at);
    EXPECT_NE(found, std::string::npos) << "no \"" << next << "\" after offset " << at << "\n" << text;
    if (found != std::string::npos) at = found + 1;
  }
}

// The printed PDF has the message's subject as its title, whatever its
// characters, which a PDF viewer shows in its title bar.
TEST_F(ReaderWindowTest, PrintedPdfHasTheSubjectAsItsTitle) {
  const std::vector<std::string> subjects = {
      "Quarterly report",
      "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42 \u62a5\u544a",
      "<b>Offer</b> & \"more\" 'quoted' (paren) \\ &amp; <!-- x -->",
  };
  int n = 0;
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    readerfake::Current().headers["Subject"] = subject;
    const std::string pdf = folder + "/titled_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Run([&](zc::ReaderWindow& w) {
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    ASSERT_TRUE(fs::exists(pdf));
    const std::string info = RunTool({"pdfinfo", "-enc", "UTF-8", pdf});
    EXPECT_TRUE(Has("\n" + info, "\nTitle:           " + subject + "\n")) << info;
    EXPECT_TRUE(Has(info, "Pages:           1\n")) << info;
  }
}

// A print leaves the body view as the user had it: the page scrolled where
// it was, an inner scroll box too, and the focused field keeps the focus.
TEST_F(ReaderWindowTest, PrintLeavesTheBodyViewAsItWas) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "<p>Line " + std::to_string(i) + " of the box</p>";
  std::string after;
  for (int i = 0; i < 60; ++i) after += "<p>Paragraph " + std::to_string(i) + " below the box</p>";
  readerfake::Current().body = "<html><body><div id=\"box\" style=\"height: 80px; overflow: auto\">" + lines +
                               "</div><input id=\"field\" value=\"typed\">" + after + "</body></html>";
  const std::string pdf = folder + "/untouched.pdf";
  dialogs.paths = {pdf};
  const std::string state =
      "(function () { var box = document.getElementById('box'); var a = document.activeElement;"
      " return box.scrollTop + '|' + window.scrollY + '|' + (a === null ? '' : a.id); })()";
  Run([&](zc::ReaderWindow& w) {
    RunScript(w.bodyView(),
              "document.getElementById('box').scrollTop = 150; document.getElementById('field').focus();"
              " window.scrollTo(0, 40); true");
    const std::string before = RunScript(w.bodyView(), state);
    EXPECT_EQ(before, "150|40|field");
    QWidget* const focused = QApplication::focusWidget();
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    QTest::qWait(200);
    EXPECT_EQ(RunScript(w.bodyView(), state), before);
    EXPECT_EQ(QApplication::focusWidget(), focused);
  });
  EXPECT_TRUE(fs::exists(pdf));
}

// The hidden print header never shows on the screen, whatever the sender's
// body tag or policy: the body view's page has none. It prints once.
TEST_F(ReaderWindowTest, HiddenPrintHeaderNeverShowsOnTheScreen) {
  struct Case {
    const char* name;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"a \">\" in a quoted attribute of the body tag",
       "<html><head></head><body title=\"a>b\"><p>Bodymarker text.</p></body></html>"},
      {"a policy that refuses every style",
       "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'none'\"></head><body>"
       "<p>Bodymarker text.</p></body></html>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Current().body = c.page;
    const std::string pdf = folder + "/hidden_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    Run([&](zc::ReaderWindow& w) {
      const std::string shown = PlainText(w.bodyView());
      EXPECT_TRUE(Has(shown, "Bodymarker text.")) << shown;
      EXPECT_FALSE(Has(shown, "Recipients")) << shown;
      QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
      EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
    });
    ASSERT_TRUE(fs::exists(pdf));
    const std::string text = RunTool({"pdftotext", pdf, "-"});
    size_t count = 0;
    for (size_t at = text.find("Recipients:"); at != std::string::npos; at = text.find("Recipients:", at + 1)) ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_TRUE(Has(text, "Bodymarker text.")) << text;
  }
}

// The engine's render processes of this program: the helpers that its
// zygote forked (the zygotes themselves are this process's children).
std::set<qint64> RenderProcesses() {
  std::map<qint64, qint64> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    qint64 ppid = 0;
    if (fields >> state >> ppid && state != "Z") parent[std::stoll(name)] = ppid;
  }
  std::set<qint64> found;
  for (const auto& [pid, ppid] : parent) {
    const auto up = parent.find(ppid);
    if (up != parent.end() && up->second == getpid()) found.insert(pid);
  }
  return found;
}

// A print starts no engine process: its page runs in the body view's, shown
// or still loading (a process of its own cost most of a short print, and
// its memory). The header view keeps a process of its own.
TEST_F(ReaderWindowTest, PrintRunsInTheBodyViewsEngineProcess) {
  readerfake::Current().body = LongBody();
  int n = 0;
  for (const bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "the body shown" : "the body still loading");
    const std::string pdf = folder + "/shared_" + std::to_string(++n) + ".pdf";
    dialogs.paths = {pdf};
    std::set<qint64> seen;
    qint64 print = 0, body = 0, header = 0;
    Run(
        [&](zc::ReaderWindow& w) {
          w.Print();
          EXPECT_TRUE(WaitFor(
              [&] {
                const std::set<qint64> now = RenderProcesses();
                seen.insert(now.begin(), now.end());
                if (print == 0 && w.printEngineRuns()) print = w.printView()->page()->renderProcessPid();
                return !w.printing() && fs::exists(pdf);
              },
              6000));
          body = w.bodyView()->page()->renderProcessPid();
          header = w.headerView()->page()->renderProcessPid();
        },
        loaded);
    ASSERT_TRUE(fs::exists(pdf));
    ASSERT_GT(body, 0);
    EXPECT_EQ(print, body);
    EXPECT_NE(header, body);
    for (const qint64 pid : seen) EXPECT_TRUE(pid == body || pid == header) << "a process of its own: " << pid;
  }
}

// Print clicked while a long body page still loads: the print starts at
// once (its page is the reader's own) and prints the whole message.
TEST_F(ReaderWindowTest, PrintClickedWhileTheBodyLoadsPrints) {
  readerfake::Current().body = LongBody();
  const std::string pdf = folder + "/loading.pdf";
  dialogs.paths = {pdf};
  bool loadedAtClick = true;
  Run(
      [&](zc::ReaderWindow& w) {
        loadedAtClick = w.bodyView()->pageLoaded();
        w.Print();
        EXPECT_TRUE(w.printing());
        EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }, 6000));
      },
      false);
  EXPECT_FALSE(loadedAtClick);
  ASSERT_TRUE(fs::exists(pdf));
  const std::string pages = RunTool({"pdfinfo", pdf});
  const std::string last = RunTool({"pdftotext", "-f", "1", pdf, "-"});
  EXPECT_TRUE(Has(last, "Paragraph 29999 of a long message")) << pages;
  for (const auto& shown : dialogs.shown) EXPECT_EQ(shown.kind, "print") << shown.text;
}

// To a printer: the engine's PDF goes to the spooler with the printer and
// the job's title, and is gone from the reader's folder afterwards.
TEST_F(ReaderWindowTest, PrinterGetsTheMessageThroughTheSpooler) {
  std::vector<std::string> argv;
  std::string sent;
  launcher.onRun = [&](const std::vector<std::string>& a) {
    if (a.empty() || a[0] != "lp") return 0;
    argv = a;
    std::ifstream in(a.back(), std::ios::binary);
    sent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return 0;
  };
  dialogs.paths = {"printer:office"};
  Run([&](zc::ReaderWindow& w) {
    QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w.printing() && !argv.empty(); }));
  });
  ASSERT_GE(argv.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3), (std::vector<std::string>{"lp", "-d", "office"}));
  // The job is named after the message.
  const auto title = std::find(argv.begin(), argv.end(), "-t");
  ASSERT_NE(title, argv.end());
  ASSERT_NE(title + 1, argv.end());
  EXPECT_EQ(title[1].substr(0, 16), "Quarterly report") << title[1];
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_EQ(sent.substr(0, 5), "%PDF-");
  EXPECT_FALSE(fs::exists(argv.back()));
  for (const auto& shown : dialogs.shown) EXPECT_EQ(shown.kind, "print") << shown.text;
}

TEST_F(ReaderWindowTest, LinkClicksGoToTheDesktopOrNowhere) {
  CountingPeer peer;
  struct Link {
    std::string href, target, opened;  // opened: the one argument the opener gets; empty: nothing
    bool fragment;
  };
  const std::vector<Link> links = {
      {peer.Url("/page?a=1&b=2"), "", peer.Url("/page?a=1&b=2"), false},
      {"HTTPS://EXAMPLE.localhost/Path", "", "https://example.localhost/Path", false},
      {"mailto:bob@example.localhost?subject=Hi%20there", "", "mailto:bob@example.localhost?subject=Hi%20there", false},
      {"https://example.localhost/blank", "target=_blank", "https://example.localhost/blank", false},
      {"file:///etc/passwd", "", "", false},
      {"javascript:document.title='x'", "", "", false},
      {"data:text/html,<b>x</b>", "", "", false},
      {"other.htm", "", "", false},
      {"#part2", "", "", true},
  };
  std::string body = "<html><head><title>Links</title></head><body style=\"margin:0\">";
  for (const Link& l : links)
    body += "<a style=\"display:block;height:30px\" " + l.target + " href=\"" + l.href + "\">link</a>";
  body += "<p id=\"part2\">second part</p></body></html>";
  readerfake::Current().body = body;
  context.settings.readerHeight = 900;
  Run([&](zc::ReaderWindow& w) {
    const QUrl page = w.bodyView()->url();
    QWidget* surface = w.bodyView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    for (size_t i = 0; i < links.size(); ++i) {
      const Link& l = links[i];
      SCOPED_TRACE(l.href);
      launcher.started.clear();
      QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(10, static_cast<int>(i) * 30 + 15));
      if (!l.opened.empty()) {
        ASSERT_TRUE(WaitFor([&] { return !launcher.started.empty() && launcher.started.back()[0] == "xdg-open"; }));
        EXPECT_EQ(launcher.started.back(), (std::vector<std::string>{"xdg-open", l.opened}));
      } else if (l.fragment) {
        EXPECT_TRUE(WaitFor([&] { return w.bodyView()->url().fragment() == "part2"; }));
      } else {
        QTest::qWait(300);
        EXPECT_TRUE(launcher.started.empty());
      }
      // The view still shows its page.
      EXPECT_EQ(w.bodyView()->url().adjusted(QUrl::RemoveFragment), page.adjusted(QUrl::RemoveFragment));
      EXPECT_EQ(w.bodyView()->title(), "Links");
    }
  });
  EXPECT_EQ(peer.requests, 0);
}

// The web engine ends the whole process when it refuses to start (as root
// with its sandbox on) or finds no helper program: the reader asks first,
// says why, and opens nothing (no login, no page files).
TEST_F(ReaderWindowTest, EngineThatCannotStartIsToldAndNothingIsOpened) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;  // null: unset
    std::string expected;
  };
  std::vector<Case> cases = {{"no helper program", "QTWEBENGINEPROCESS_PATH", "/nowhere/QtWebEngineProcess",
                              "the helper program of its web engine (/nowhere/QtWebEngineProcess)"}};
  if (geteuid() == 0)
    cases.push_back({"root with the sandbox on", "QTWEBENGINE_DISABLE_SANDBOX", nullptr,
                     "does not run as root with its sandbox on. Start the zovafy client as an ordinary user, or set "
                     "QTWEBENGINE_DISABLE_SANDBOX=1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* old = getenv(c.variable);
    const std::string saved = old != nullptr ? old : "";
    if (c.value != nullptr)
      setenv(c.variable, c.value, 1);
    else
      unsetenv(c.variable);
    dialogs.shown.clear();
    readerfake::Current().calls.clear();
    EXPECT_EQ(zc::zovafyOpen(context), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, zc::Lang(500));
    EXPECT_TRUE(Has(dialogs.shown[0].text, c.expected)) << dialogs.shown[0].text;
    EXPECT_TRUE(readerfake::Current().calls.empty());
    EXPECT_TRUE(zc::TempFileList().empty());
    if (old != nullptr)
      setenv(c.variable, saved.c_str(), 1);
    else
      unsetenv(c.variable);
  }
}

// The engine's helper process of a page dies while the message is shown:
// the user is told, the reader closes and its files go.
TEST_F(ReaderWindowTest, EngineHelperThatDiesClosesTheReaderAndRemovesItsFiles) {
  std::string dir;
  bool closedItself = false;
  EXPECT_EQ(Run([&](zc::ReaderWindow& w) {
              dir = zc::ReaderFolder();
              const qint64 pid = w.bodyView()->page()->renderProcessPid();
              ASSERT_GT(pid, 0);
              ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
              closedItself = WaitFor([&] { return !w.window()->isVisible() || !dialogs.shown.empty(); }) &&
                             WaitFor([&] { return !dialogs.shown.empty(); });
            }),
            0);
  EXPECT_TRUE(closedItself);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(Has(dialogs.shown[0].text, "The message view stopped: the web engine's helper process"))
      << dialogs.shown[0].text;
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(fs::exists(dir));
}

// On a screen of 1280 x 800 (ZC_TEST_SCREEN).
class ReaderPlacement : public ReaderWindowTest {};

// The reader opens inside the screen's available area, its lower gadgets
// and right edge with it; a stored place and size that fit are kept. Where
// even its minimum size does not fit, the area wins.
TEST_F(ReaderPlacement, OpensInsideTheScreensAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LT(area.height(), 100 + 750)
      << "needs a screen lower than the fresh reader at 1.5 (ZC_TEST_SCREEN=1280x800x24)";
  struct Case {
    const char* name;
    float factor;
    int64_t left, top, width, height;
    bool kept;  // place and size as stored
  };
  const Case cases[] = {
      {"a fresh profile", 1.5f, 100, 100, 700, 500, false},
      {"a size stored on a larger screen", 1.5f, 20, 30, 1600, 1200, false},
      {"partly off the screen", 1.5f, -300, 500, 1100, 760, false},
      {"beyond the right edge", 1.5f, 900, 10, 1100, 760, false},
      {"a place and size that fit", 1.5f, 40, 20, 1100, 760, true},
      {"a minimum larger than the screen", 2.0f, 100, 100, 700, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::OverrideScreenScale(c.factor);
    zc::ClientSettings& s = context.settings;
    s.readerLeft = c.left;
    s.readerTop = c.top;
    s.readerWidth = c.width;
    s.readerHeight = c.height;
    Run([&](zc::ReaderWindow& w) {
      QDialog* window = w.window();
      const QRect frame = window->frameGeometry();
      EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
      for (QWidget* gadget : {static_cast<QWidget*>(w.providerLink()), static_cast<QWidget*>(w.bodyView()),
                              static_cast<QWidget*>(w.saveButton()), static_cast<QWidget*>(w.authPicture())}) {
        const QRect shown(gadget->mapToGlobal(QPoint(0, 0)), gadget->size());
        EXPECT_TRUE(area.contains(shown)) << gadget->objectName().toStdString();
        EXPECT_TRUE(window->rect().contains(gadget->geometry())) << gadget->objectName().toStdString();
      }
      if (c.kept) {
        EXPECT_EQ(window->geometry(), QRect(c.left, c.top, c.width, c.height));
      }
    });
  }
  zc::OverrideScreenScale(1.0f);
}

// The engine resets the process's signal handling when it starts; a signal
// that ends the process while the window is open still takes the folder.
TEST_F(ReaderWindowTest, SignalWhileTheWindowIsOpenTakesTheFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string err;
  EXPECT_EXIT(Run([](zc::ReaderWindow&) {
                zc_test::TellFolder(zc::ReaderFolder());
                raise(SIGTERM);
              }),
              ::testing::KilledBySignal(SIGTERM), zc_test::KeepStderr(&err));
  const std::string dir = zc_test::ToldFolder(err);
  ASSERT_FALSE(dir.empty()) << err;
  EXPECT_TRUE(Has(dir, "/zovafyReader_")) << dir;
  EXPECT_FALSE(fs::exists(dir)) << dir;
}

}  // namespace
}  // namespace reader_window_test
