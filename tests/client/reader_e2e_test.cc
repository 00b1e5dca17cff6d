// The reader against the real SDK and the test provider, on a display of its
// own: a message composed by Erika is opened by Alice with -D -i through the
// whole start-up; a large message shows its progress in the progress window;
// an old password leads through the configuration dialog and back; a
// message for someone else shows the refusal and logs out; a viewer that an
// opened attachment started keeps no process of the client alive.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QLabel>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QShortcut>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/reader/reader_attachments.h"
#include "app/reader/reader_message.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/strings.h"
#include "nlohmann/json.hpp"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/own_program.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "support/progress_watch.h"
#include "support/window_test_env.h"
#include "ui/progress_window.h"
#include "ui/reader/reader_window.h"
#include "support/test_context.h"

namespace reader_e2e_test {
namespace {

namespace fs = std::filesystem;
using e2e::Provider;
using zc_test::gSeen;
using zc_test::kWatched;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

class ReaderE2e : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() {
    // The run unloads the SDK at its end; kept mapped, what the library keeps
    // for the process stays reachable for the leak checker of sanitizer builds.
    ASSERT_NE(dlopen(zc::kSdkLibraryName, RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
  }
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    Provider::Get().Reset();
    dir_ = zc_test::PrivateFolders::Get().tmp() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    gSeen.clear();
    zc::SetProgressProcedures(kWatched);
    zc::WindowProcedures w;
    w.openReader = zc::zovafyOpen;
    w.configDialog = [this](zc::ClientContext& ctx) {
      ++configDialogs;
      ctx.settings.zovafyPassword = newPassword;
      return int64_t{0};
    };
    zc::SetWindowProcedures(w);
  }
  void TearDown() override {
    zc::SetWindowProcedures({});
    zc::SetProgressProcedures(zc::ProgressWindowCallbacks());
  }

  // A message composed with the real SDK by Erika (an authenticated person
  // of the private service): an HTML body with an inline image, two files.
  std::string Compose(const std::string& recipient, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& body) {
    const std::string data = e2e::KeyFile("provider_data_2.txt");
    const std::u16string url = zc::SdkText(Provider::Get().URL()), d = zc::SdkText(data), u = zc::SdkText("erika"),
                         p = zc::SdkText("erika-secret"), id = zc::SdkText(e2e::KeyPath("user_7.zif"));
    ZfSession s = zc::sdk::zovafyNewSession(url.c_str(), d.c_str(), u.c_str(), p.c_str(), id.c_str());
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return {};
    EXPECT_EQ(zc::sdk::zovafyLogin(s), 1) << zc::sdk::zovafyLastError();
    std::string list = "{";
    for (const auto& [name, bytes] : files) {
      const std::string path = dir_ + "/" + name;
      zf::SaveFile(path, bytes, true);
      list += (list.size() > 1 ? "," : "") + std::string("\"") + path + "\":{}";
    }
    list += "}";
    const std::string target = dir_ + "/message.zgf";
    const std::u16string t = zc::SdkText(target), l = zc::SdkText(list), b = zc::SdkText(body),
                         r = zc::SdkText(recipient), subject = zc::SdkText("Quarterly <report>"),
                         name = zc::SdkText(""), address = zc::SdkText("erika@example.localhost");
    ZfOp op = zc::sdk::zovafyComposeZovamail(s, t.c_str(), l.c_str(), b.c_str(), r.c_str(), subject.c_str(),
                                             name.c_str(), address.c_str(), 7);
    EXPECT_NE(op, nullptr) << zc::sdk::zovafyLastError();
    if (op != nullptr) zc::sdk::zovafyCleanup(op);
    zc::sdk::zovafyLogout(s);
    zc::sdk::zovafyFreeSession(s);
    return target;
  }

  void WriteSettings(const std::string& user, const std::string& password, const std::string& more = "") {
    const std::string key = zc::cryptoGetMachineCodeStr();
    ASSERT_EQ(key.size(), 64u);
    const std::string sealed = zc::cryptoEncryptStr("ecb-aes-256", password, key, "");
    const std::string folder = zf::GetAppDataDir();
    zf::SaveFile(folder + "zovafy_client.ini",
                 "\n[USER]\nzovafyUsername = " + user + "\nzovafyPassword = " + sealed + "\nzovafyServer = " +
                     Provider::Get().URL() + "\nzovafyProviderData = " + e2e::KeyFile("provider_data_2.txt") +
                     "\nzovafyProviderName = zovafy test provider\n" + more,
                 false);
    // Closing the reader checks for updates; not against a feed here.
    zf::SaveFile(folder + "customize.ini", "[GUI]\nDisableUpdate = 1\n", false);
  }

  // The server of the settings the last run left in the user folder.
  static std::string StoredServer() {
    zc::ClientContext stored;
    zc::ReadCustomisationPreferences(&stored.customisation);
    stored.deviceKey = zc::cryptoGetMachineCodeStr();
    zc::LoadSettings(stored);
    return stored.settings.zovafyServer;
  }

  // The client as started with -D -i file; `whileOpen` runs once the pages
  // are loaded, then the window is closed.
  int Open(const std::string& file, const std::function<void(zc::ReaderWindow&)>& whileOpen) {
    opened = false;
    QTimer poll;
    poll.setInterval(20);
    int passes = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      zc::ReaderWindow* w = zc::ReaderWindow::Current();
      if (w == nullptr || opened) return;
      if (!w->pagesLoaded() && ++passes < 3000) return;
      opened = true;
      EXPECT_TRUE(w->pagesLoaded());
      if (whileOpen) whileOpen(*w);
      w->Close();
    });
    poll.start();
    std::vector<std::string> args = {"zovafy_client", "-D", "-i", file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int status = zc::ProgramEntry(static_cast<int>(argv.size()), argv.data());
    // What the run told the user, for the record of a failure.
    for (const auto& d : dialogs.shown) std::cerr << d.kind << ": " << d.title << ": " << d.text << "\n";
    return status;
  }

  std::string dir_;
  bool opened = false;
  int configDialogs = 0;
  std::string newPassword;
};

std::string PngBytes() {
  QImage image(60, 30, QImage::Format_RGB32);
  image.fill(QColor(20, 140, 60));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

TEST_F(ReaderE2e, MessageOfTheRealSdkOpensWithItsPagesAndAttachments) {
  const std::string file =
      Compose("alice@example.localhost", {{"chart.png", PngBytes()}, {"notes.txt", std::string(3000, 'n')}},
              "<html><body><p>Hello Alice, see the chart.</p><img src=\"cid:chart.png@part\"></body></html>");
  ASSERT_FALSE(file.empty());
  WriteSettings("alice", "alice-secret");
  const size_t disconnects = Provider::Get().Requests("disconnect").size();
  std::vector<std::string> files;
  std::string folder;
  EXPECT_EQ(Open(file,
                 [&](zc::ReaderWindow& w) {
                   const std::string header = PlainText(w.headerView());
                   // The Creator row's text is its copy: the name and the address on one line.
                   for (const char* part : {"Quarterly <report>", "Erika Muster <erika@example.localhost>",
                                            "Creator Erika Muster has been authenticated with level 3.",
                                            "alice@example.localhost", "chart.png, notes.txt", "zovamail private"})
                     EXPECT_TRUE(Has(header, part)) << part << "\n" << header;
                   EXPECT_TRUE(Has(PlainText(w.bodyView()), "Hello Alice, see the chart."));
                   QTreeWidget* list = w.attachmentList();
                   ASSERT_EQ(list->topLevelItemCount(), 2);
                   EXPECT_EQ(list->topLevelItem(0)->text(0), "chart.png");
                   EXPECT_EQ(list->topLevelItem(1)->text(0), "notes.txt");
                   EXPECT_EQ(list->topLevelItem(1)->text(1), "2.9 KB");
                   files = zc::TempFileList();
                   folder = zc::ReaderFolder();
                   // Both pages and the inline image, written while the window is open.
                   EXPECT_EQ(files.size(), 3u);
                   for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
                   EXPECT_EQ(zf::LoadBinaryFile(folder + "chart.png"), PngBytes());
                 }),
            0);
  EXPECT_TRUE(opened);
  ASSERT_FALSE(folder.empty());
  for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(Provider::Get().Requests("requestKey").size(), 1u);
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), disconnects + 1);
}

TEST_F(ReaderE2e, LargeMessageShowsItsProgressInTheProgressWindow) {
  std::mt19937 rng(7);
  std::string big(50u << 20, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  const std::string file = Compose("alice@example.localhost", {{"archive.bin", big}}, "Fifty megabytes.");
  big.clear();
  ASSERT_FALSE(file.empty());
  WriteSettings("alice", "alice-secret");
  gSeen.clear();
  EXPECT_EQ(Open(file,
                 [&](zc::ReaderWindow& w) {
                   ASSERT_EQ(w.attachmentList()->topLevelItemCount(), 1);
                   EXPECT_EQ(w.attachmentList()->topLevelItem(0)->text(1), "50 MB");
                 }),
            0);
  EXPECT_TRUE(opened);
  // Loading, the key and the decryption were shown in the visible window.
  for (const char* step : {"status: 35 ' opening zovafy-file...'", "status: 50 ' accessing key from provider...'",
                           "status: 90 ' zovafy-file decrypted successfully'"}) {
    EXPECT_NE(std::find(gSeen.begin(), gSeen.end(), step), gSeen.end()) << step;
  }
}

TEST_F(ReaderE2e, OldPasswordLeadsThroughTheConfigurationDialogAndBack) {
  const std::string file = Compose("old@example.localhost", {}, "For the old user.");
  ASSERT_FALSE(file.empty());
  WriteSettings("olduser", "old-secret");
  newPassword = "new-secret";
  dialogs.answers = {zc::Answer::Yes};
  EXPECT_EQ(Open(file, [](zc::ReaderWindow& w) { EXPECT_TRUE(Has(PlainText(w.bodyView()), "For the old user.")); }), 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(configDialogs, 1);
  bool statusShown = false, asked = false;
  for (const auto& d : dialogs.shown) {
    statusShown = statusShown || (d.kind == "status" && d.text == zc::MessageDialogText(18, "", "", ""));
    asked = asked || (d.kind == "ask" && d.text == zc::Lang(529));
  }
  EXPECT_TRUE(statusShown);
  EXPECT_TRUE(asked);
  const auto logins = Provider::Get().Requests("login");
  ASSERT_EQ(logins.size(), 3u);  // Erika's, the refused one, the corrected one
  EXPECT_EQ(logins[2]["answer"]["status"], "OK") << logins[2].dump();
}

TEST_F(ReaderE2e, FilesTheProviderWillNotOpenShowTheRefusalAndLogOut) {
  const std::string forBob = Compose("bob@example.localhost", {}, "Not for Alice.");
  ASSERT_FALSE(forBob.empty());
  const std::string text = dir_ + "/notes.zgf";
  zf::SaveFile(text, "Recipient=alice@example.localhost\nThis is a text file, not a message.\n", true);
  WriteSettings("alice", "alice-secret");
  struct Case {
    const char* name;
    std::string file, recipient;
    int64_t code;  // 0: whatever the SDK reports
  };
  const Case cases[] = {
      {"a message for someone else", forBob, "bob@example.localhost", 25},
      {"a file that is no message file", text, "alice@example.localhost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.shown.clear();
    const size_t disconnects = Provider::Get().Requests("disconnect").size();
    EXPECT_EQ(Open(c.file, nullptr), 0);
    EXPECT_FALSE(opened);
    int statuses = 0;
    for (const auto& d : dialogs.shown) {
      if (d.kind != "status") continue;
      ++statuses;
      if (c.code != 0) {
        EXPECT_EQ(d.text, zc::MessageDialogText(c.code, "", c.recipient, StoredServer()));
      }
    }
    EXPECT_EQ(statuses, 1);
    EXPECT_EQ(Provider::Get().Requests("disconnect").size(), disconnects + 1);
  }
}

// Print, to a PDF file where there is no printer: the body page with the
// header table that the screen hides above it, written where the dialog
// says, readable by the user alone.
TEST_F(ReaderE2e, PrintWritesTheBodyWithItsHeaderToAPdfFile) {
  const std::string file = Compose("alice@example.localhost", {{"notes.txt", "n"}},
                                   "<html><body><p>Hello Alice, the figures are below.</p></body></html>");
  ASSERT_FALSE(file.empty());
  WriteSettings("alice", "alice-secret");
  const std::string pdf = dir_ + "/printed/Quarterly.pdf";
  fs::create_directories(dir_ + "/printed");
  dialogs.paths = {pdf};
  std::string screen, header;
  EXPECT_EQ(Open(file,
                 [&](zc::ReaderWindow& w) {
                   screen = PlainText(w.bodyView());
                   header = PlainText(w.headerView());
                   QTest::mouseClick(w.toolbar()[2], Qt::LeftButton);
                   EXPECT_TRUE(WaitFor([&] { return !w.printing() && fs::exists(pdf); }));
                 }),
            0);
  EXPECT_TRUE(opened);
  // The dialog was asked once; with no printer it proposed a PDF file named
  // after the subject in the home folder.
  std::vector<zc_test::RecordingDialogs::Shown> prints;
  for (const auto& d : dialogs.shown)
    if (d.kind == "print") prints.push_back(d);
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].title, zc::Lang(zc::Text::ReaderPrint));
  if (QPrinterInfo::availablePrinterNames().isEmpty()) {
    EXPECT_EQ(prints[0].text, std::string(getenv("HOME")) + "/Quarterly <report>.pdf");
  }

  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string text;
  zc::Launcher* recording = &zc::CurrentLauncher();
  zc::SetLauncher(nullptr);  // the real one, for pdftotext
  EXPECT_EQ(zc::CurrentLauncher().Run({"pdftotext", pdf, "-"}, &text), 0);
  zc::SetLauncher(recording);
  // The date as the header view shows it ("14. Dec 2026").
  const size_t sentAt = header.find("Sent:");
  ASSERT_NE(sentAt, std::string::npos) << header;
  const size_t dateAt = header.find_first_not_of(" \t\n", sentAt + 5);
  ASSERT_NE(dateAt, std::string::npos) << header;
  const std::string date = header.substr(dateAt, 12);
  const std::vector<std::string> printed = {"Hello Alice, the figures are below.",
                                            "Subject:",
                                            "Quarterly <report>",
                                            "Creator:",
                                            "Erika Muster <erika@example.localhost>",
                                            "Recipients:",
                                            "alice@example.localhost",
                                            "Sent:",
                                            date,
                                            "Attachments:",
                                            "notes.txt"};
  for (const std::string& part : printed) EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
  // The screen shows the body alone.
  EXPECT_TRUE(Has(screen, "Hello Alice, the figures are below.")) << screen;
  for (const char* part : {"Recipients:", "erika@example.localhost", "notes.txt"})
    EXPECT_FALSE(Has(screen, part)) << part << "\n" << screen;
}

// Python's email package (strict policy) on a written e-mail file.
nlohmann::json InspectMail(const std::string& path) {
  std::string out;
  zc::Launcher* recording = &zc::CurrentLauncher();
  zc::SetLauncher(nullptr);  // the real one, for the interpreter
  const int rc = zc::CurrentLauncher().Run({ZF_PYTHON, ZF_MIME_INSPECT, path}, &out);
  zc::SetLauncher(recording);
  EXPECT_EQ(rc, 0) << out;
  return nlohmann::json::parse(out);
}

TEST_F(ReaderE2e, AttachmentsSavedOpenedAndExportedWithTheRealSdk) {
  const std::string table = std::string(4000, 't') + "\x01\xFF end";
  const std::string file = Compose("alice@example.localhost", {{"chart.png", PngBytes()}, {"table.bin", table}},
                                   "<html><body><p>Hello Alice, see the chart.</p></body></html>");
  ASSERT_FALSE(file.empty());
  WriteSettings("alice", "alice-secret",
                "[SMTP]\nserver = smtp.example.localhost\nsenderAddress = alice@example.localhost\n");
  const std::string out = dir_ + "/out/";
  fs::create_directories(out + "many");
  // The default actions, with the message's date noted on the way.
  std::string creationDate;
  zc::ReaderActions actions = zc::DefaultReaderActions();
  actions.saveAsEml = [&](zc::ClientContext& ctx, const zc::ReaderMessage& m) {
    creationDate = m.values.creationDate;
    zc::SaveMessageAsEml(ctx, m);
  };
  zc::SetReaderActions(actions);
  dialogs.paths = {out + "table", out + "many", out + "message.txt"};
  std::string readerFolder;
  EXPECT_EQ(Open(file,
                 [&](zc::ReaderWindow& w) {
                   readerFolder = zc::ReaderFolder();
                   QTreeWidget* list = w.attachmentList();
                   // Save one, typed without an extension.
                   list->setCurrentItem(list->topLevelItem(1));
                   QTest::mouseClick(w.saveButton(), Qt::LeftButton);
                   // Save both into a folder.
                   list->topLevelItem(0)->setSelected(true);
                   list->topLevelItem(1)->setSelected(true);
                   QTest::mouseClick(w.saveButton(), Qt::LeftButton);
                   // Open the picture with the desktop.
                   list->setCurrentItem(list->topLevelItem(0));
                   QTest::mouseClick(w.openButton(), Qt::LeftButton);
                   // Ctrl+S: the e-mail file.
                   QShortcut* shortcut = w.window()->findChild<QShortcut*>();
                   ASSERT_NE(shortcut, nullptr);
                   emit shortcut->activated();
                   // Reply to everyone with the client.
                   QTest::mouseClick(w.toolbar()[1], Qt::LeftButton);
                   w.replyMenu()->actions()[1]->trigger();
                   w.replyMenu()->hide();
                 }),
            0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(zf::LoadBinaryFile(out + "table.bin"), table);
  EXPECT_EQ(zf::LoadBinaryFile(out + "many/table.bin"), table);
  EXPECT_EQ(zf::LoadBinaryFile(out + "many/chart.png"), PngBytes());

  // The desktop got the picture, the client itself the reply.
  std::vector<std::vector<std::string>> started;
  for (const auto& argv : launcher.started)
    if (argv[0] != "mimetype") started.push_back(argv);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", readerFolder + "chart.png"}));
  ASSERT_EQ(started[1].size(), 9u);
  EXPECT_EQ(started[1][0], zc::OwnProgramPath());
  zc::ParamMap params;
  zc::ParseCommandLine(params, std::vector<std::string>(started[1].begin() + 1, started[1].end()));
  EXPECT_EQ(params["P"], "1");
  EXPECT_EQ(params["b"], "1");
  const auto decoded = [](const std::string& v) { return zf::Base64DecodeToString(v, zf::TextFormat::kUtf8); };
  EXPECT_EQ(decoded(params["s"]), "Re: Quarterly <report>");
  EXPECT_EQ(decoded(params["r"]), "erika@example.localhost");
  EXPECT_EQ(decoded(params["i"]), readerFolder + "replyTemp.txt");
  // Everything the reader wrote went with its window.
  EXPECT_FALSE(fs::exists(readerFolder));

  // The e-mail file, read by Python's email package.
  const nlohmann::json mail = InspectMail(out + "message.txt.eml");
  ASSERT_TRUE(mail["error"].is_null()) << mail.dump();
  EXPECT_EQ(mail["headers"]["From"][0], "Erika Muster <erika@example.localhost>");
  EXPECT_EQ(mail["headers"]["To"][0], "alice@example.localhost");
  EXPECT_EQ(mail["headers"]["Subject"][0], "Quarterly <report>");
  ASSERT_FALSE(creationDate.empty());
  EXPECT_EQ(mail["date_epoch"], zc::ParseCreationDate(creationDate)) << creationDate;
  std::map<std::string, std::string> attached;
  std::string html;
  for (const auto& part : mail["parts"]) {
    if (!part["filename"].is_null())
      attached[part["filename"]] = zf::Base64Decode(part["data"].get<std::string>());
    else if (part["content_type"] == "text/html")
      html = part["text"];
  }
  EXPECT_EQ(attached, (std::map<std::string, std::string>{{"chart.png", PngBytes()}, {"table.bin", table}}));
  EXPECT_TRUE(Has(html, "Hello Alice, see the chart.")) << html;
  // The hidden print header, hidden also where a policy refuses its style.
  EXPECT_TRUE(Has(html, "erika@example.localhost")) << html;
  EXPECT_TRUE(Has(html, "<div id=\"zovafyHeader")) << html;
  EXPECT_TRUE(Has(html, "\" hidden>")) << html;
}

// The processes below this one, by process id, with their command names;
// ended ones that wait to be reaped are left out.
std::map<pid_t, std::string> Descendants() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    children[parent].push_back(pid);
    names[pid] = stat.substr(open + 1, close - open - 1);
  }
  std::map<pid_t, std::string> below;
  std::vector<pid_t> todo = {getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (const pid_t child : children[pid]) {
      below[child] = names[child];
      todo.push_back(child);
    }
  }
  return below;
}

void ReapEnded() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A viewer keeps every descriptor the opener that started it was given.
// When the client has ended, none of its web engine's processes may be
// left waiting on one of them. The client is this test's program started
// again, which takes the branch of the client's part: the reader opens an
// attachment with an opener that, as xdg-open does outside a desktop
// environment, starts the viewer as its child and ends. Whatever the
// client leaves behind becomes this process's.
TEST_F(ReaderE2e, ViewerOfAnOpenedAttachmentKeepsNoProcessOfTheClient) {
  constexpr const char* kViewerPid = "ZC_TEST_VIEWER_PID";
  if (const char* pidFile = std::getenv(kViewerPid); pidFile != nullptr) {
    const std::string file = Compose("alice@example.localhost", {{"chart.png", PngBytes()}}, "See the chart.");
    ASSERT_FALSE(file.empty());
    WriteSettings("alice", "alice-secret");
    const std::string bin = dir_ + "/viewer-bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nsleep 120 &\necho $! > \"$" << kViewerPid << ".part\"\nmv \"$"
                                     << kViewerPid << ".part\" \"$" << kViewerPid << "\"\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
    zc::SetLauncher(nullptr);
    EXPECT_EQ(Open(file,
                   [&](zc::ReaderWindow& w) {
                     w.attachmentList()->setCurrentItem(w.attachmentList()->topLevelItem(0));
                     QTest::mouseClick(w.openButton(), Qt::LeftButton);
                     EXPECT_TRUE(WaitFor([&] { return fs::exists(pidFile); }));
                   }),
              0);
    EXPECT_TRUE(opened);
    return;
  }

  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string pidFile = dir_ + "/viewer.pid";
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string program = fs::read_symlink("/proc/self/exe"),
              filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char* argv[] = {program.data(), filter.data(), nullptr};
  setenv(kViewerPid, pidFile.c_str(), 1);
  pid_t client = -1;
  ASSERT_EQ(posix_spawn(&client, program.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv(kViewerPid);
  int status = 0;
  while (waitpid(client, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client's part failed: " << status;

  std::ifstream in(pidFile);
  pid_t viewer = 0;
  in >> viewer;
  ASSERT_GT(viewer, 0) << "no viewer was started";
  EXPECT_EQ(kill(viewer, 0), 0) << "the viewer has ended";
  // The web engine's processes end soon after the client; wait a while.
  std::vector<std::string> left;
  for (int i = 0; i < 150; ++i) {
    ReapEnded();
    left.clear();
    for (const auto& [pid, name] : Descendants())
      if (name.rfind("QtWebEngine", 0) == 0) left.push_back(std::to_string(pid) + " " + name);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(left, ::testing::IsEmpty());

  // The viewer, and whatever else was left, ends with the test.
  for (int i = 0; i < 100; ++i) {
    const std::map<pid_t, std::string> below = Descendants();
    if (below.empty()) break;
    for (const auto& entry : below) kill(entry.first, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReapEnded();
  }
}

}  // namespace
}  // namespace reader_e2e_test
