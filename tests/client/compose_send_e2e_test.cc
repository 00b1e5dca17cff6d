// Send and Create in the compose window with the real SDK against the test
// provider and the loopback SMTP server: the message file registered and
// attached as it was created, envelope and headers, the filled body
// template, the reset window; the failures the user sees (refused login, no
// STARTTLS, untrusted certificate, server down) with the retry, trust and
// save questions, the message never lost, also when the client ends at any
// moment of Create; and bad input that creates nothing.
#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cmd_create.h"
#include "app/compose/compose_send_logic.h"
#include "app/compose/compose_attachments.h"
#include "app/compose/compose_prefill.h"
#include "app/temp_files.h"
#include "app/window_procedures.h"
#include "bounded_child.h"
#include "common/files.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "folder_flags.h"
#include "full_file_system.h"
#include "log_capture.h"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/address_db.h"
#include "services/admin_file.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/private_folders.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "services/smtp_send.h"
#include "services/update_verify.h"
#include "smtp_server.h"
#include "support/window_test_env.h"
#include "ui/canvas.h"
#include "ui/compose/compose_send.h"
#include "ui/compose/compose_window.h"
#include "ui/progress_window.h"

namespace compose_send_e2e_test {
namespace {

using e2e::json;
using e2e::Provider;
using zf::test::SmtpTestServer;

constexpr const char* kSmtpUser = "alice-mail";
constexpr const char* kSmtpPassword = "mail pass";
constexpr const char* kSignature = "-- \nAlice Example";

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string ReadFile(const std::string& path) { return e2e::ReadFile(path); }

// The private folders of created message files.
std::set<std::string> SendFolders() {
  std::set<std::string> out;
  DIR* d = opendir(zf::getTempPath().c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d))
    if (std::string(e->d_name).rfind("zovafy_send_", 0) == 0) out.insert(zf::getTempPath() + e->d_name);
  closedir(d);
  return out;
}

using folder_flags::SetImmutable;

// The user folder's "unsent/", where a registered message lives until it is
// sent or saved.
std::string UnsentFolder() { return zf::GetAppDataDir() + "unsent/"; }

// The names in "unsent/" (none when it is missing).
std::set<std::string> UnsentNames() {
  std::set<std::string> out;
  DIR* d = opendir(UnsentFolder().c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(e->d_name);
  closedir(d);
  return out;
}

// The private folders of their own that the user folder gets where
// "unsent/" cannot be used, each ending in "/".
std::set<std::string> OwnFolders() {
  std::set<std::string> out;
  DIR* d = opendir(zf::GetAppDataDir().c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d))
    if (std::string(e->d_name).rfind(zc::kUnsentFolderPrefix, 0) == 0)
      out.insert(zf::GetAppDataDir() + e->d_name + "/");
  closedir(d);
  return out;
}

// What stands at "unsent/"'s place.
enum class Unsent { kFolder, kLink, kFile, kOtherUsersFolder };

// Puts it there, once what was there (and every private folder of its own
// beside it) is gone; false when the test cannot (another user's folder
// needs root).
bool PrepareUnsent(Unsent kind) {
  const std::string place = UnsentFolder().substr(0, UnsentFolder().size() - 1);
  const std::string elsewhere = zf::GetAppDataDir() + "elsewhere";
  std::error_code ec;
  std::filesystem::remove_all(place, ec);
  std::filesystem::remove_all(elsewhere, ec);
  for (const std::string& folder : OwnFolders()) std::filesystem::remove_all(folder, ec);
  switch (kind) {
    case Unsent::kFolder: return true;
    case Unsent::kLink: return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), place.c_str()) == 0;
    case Unsent::kFile: WriteFile(place, "a file"); return true;
    case Unsent::kOtherUsersFolder:
      return geteuid() == 0 && mkdir(place.c_str(), 0700) == 0 && chown(place.c_str(), 65534, 65534) == 0;
  }
  return false;
}

// The message files a flow made: in "unsent/" (when it is a folder of the
// user), in the private folders of their own beside it, and in the private
// folders below the temporary folder not in `before`.
std::vector<std::string> MessageFiles(const std::set<std::string>& before) {
  std::vector<std::string> out;
  struct stat st {};
  if (lstat(UnsentFolder().substr(0, UnsentFolder().size() - 1).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid())
    for (const std::string& name : UnsentNames()) out.push_back(UnsentFolder() + name);
  std::set<std::string> folders = OwnFolders();
  for (const std::string& folder : SendFolders())
    if (before.count(folder) == 0) folders.insert(folder + "/");
  for (const std::string& folder : folders) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("zovafy_", 0) == 0) out.push_back(folder + e->d_name);
    closedir(d);
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The place text 510 (or 580) names: "The file <FILE> could not get saved.
// It is now located at <PATH>." (580 goes on after a line break).
std::string PlaceNamed(const std::string& text) {
  const size_t at = text.find("located at ");
  if (at == std::string::npos || text.size() < at + 12) return std::string();
  const size_t end = text.find(".\n", at);
  return text.substr(at + 11, (end != std::string::npos ? end : text.size() - 1) - at - 11);
}

// A port on 127.0.0.1 where nobody listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Python's email package on the received message (the program's own
// launcher, not the test's recorder).
json Inspect(const std::string& path) {
  zc::Launcher& recorder = zc::CurrentLauncher();
  zc::SetLauncher(nullptr);
  std::string out;
  EXPECT_EQ(zc::CurrentLauncher().Run({ZF_PYTHON, ZF_MIME_INSPECT, path}, &out), 0) << out;
  zc::SetLauncher(&recorder);
  return json::parse(out);
}

// Records every prompt; takes a copy of each created message file at the
// moment the success box shows, before the file is deleted. `onPrompt`
// runs while each question, save requester or message box is open.
class Dialogs : public zc_test::RecordingDialogs {
 public:
  zc::Answer Ask(const std::string& title, const std::string& text, const std::vector<zc::Answer>& answers,
                 zc::Answer defaultAnswer, zc::DialogIcon icon) override {
    const zc::Answer a = RecordingDialogs::Ask(title, text, answers, defaultAnswer, icon);
    if (onPrompt) onPrompt();
    return a;
  }
  std::string SaveFile(const std::string& title, const std::string& proposed, const std::string& pattern) override {
    const std::string chosen = RecordingDialogs::SaveFile(title, proposed, pattern);
    if (onPrompt) onPrompt();
    return chosen;
  }
  void Message(const std::string& title, const std::string& text, zc::DialogIcon icon) override {
    RecordingDialogs::Message(title, text, icon);
    if (onPrompt) onPrompt();
    if (text != zc::Lang(332)) return;
    for (const std::string& file : MessageFiles(before)) captured[file.substr(file.rfind('/') + 1)] = ReadFile(file);
  }
  std::set<std::string> before;
  std::map<std::string, std::string> captured;
  std::function<void()> onPrompt;
};

// Sets the times of the folder and of everything in it `seconds` back.
void BackDate(const std::string& folder, time_t seconds) {
  const timespec past[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        utimensat(dirfd(d), e->d_name, past, AT_SYMLINK_NOFOLLOW);
    closedir(d);
  }
  utimensat(AT_FDCWD, folder.c_str(), past, AT_SYMLINK_NOFOLLOW);
}

// The start-up clean-up of another start of the client, in a process of its
// own, as if it came `seconds` (40 minutes) after the message files were
// made: "unsent/" and the files and folders made since `before` are
// back-dated first, and get the current time again afterwards.
void LaterStartCleansUp(const std::set<std::string>& before, time_t seconds = 40 * 60) {
  std::vector<std::string> made = {UnsentFolder()};
  for (const std::string& folder : SendFolders())
    if (before.count(folder) == 0) made.push_back(folder);
  for (const std::string& folder : made) BackDate(folder, seconds);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    zc::CleanupTempFiles();
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const std::string& folder : made) BackDate(folder, 0);
}

class ComposeSendE2e : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() {
    zc_test::TestApplication();
    smtp_ =
        new SmtpTestServer(std::string(kSmtpUser) + ":" + kSmtpPassword,
                           {{"plain", "plain"}, {"tls", "starttls"}, {"untrusted", "untrusted"}, {"reject", "reject"}});
    // The client's own transfers trust the mail server's test CA.
    zf::CURL_SetCACertFile(smtp_->CaFile());
  }
  static void TearDownTestSuite() {
    zc::SmtpResetConnectionCache();
    delete smtp_;
    smtp_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zc::LoadClientCatalog("en");
    Provider::Get().Reset();
    zc::SmtpResetConnectionCache();
    zc::SetDialogs(&dialogs_);

    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.zovafyServer = Provider::Get().URL();
    s.zovafyProviderData = e2e::KeyFile("provider_data_2.txt");
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafySenderName = "Alice Example";
    s.configChecksum = "5D41402ABC4B2A76";  // the provider's: no refresh
    s.zovafyProviderName = "zovafy test provider";
    s.fontName = "FreeSans";
    s.fontSize = 10;
    s.signature = kSignature;
    s.smtpServer = "127.0.0.1";
    s.smtpPort = smtp_->Port("plain");
    s.smtpUsername = kSmtpUser;
    s.smtpPassword = kSmtpPassword;
    s.senderAddress = "alice@example.localhost";
    s.returnAddress = "desk@example.localhost";
    s.copyToSender = 1;
    s.useTLS = 0;
    context.customisation = zc::CustomisationPreferences();
    context.customisation.ClientHeader = "<PROVIDER> - zovafy client";
    context.deviceKey = zc::GetClientDeviceKey(context.settings);
    ASSERT_EQ(context.deviceKey.size(), 64u);

    adminFile_ = zc::AdministratorFilePath();
    zc::AdministratorFilePath() = std::string(getenv("HOME")) + "/zovafy.conf";
    unlink(zc::AdministratorFilePath().c_str());
    WriteFile(zf::GetAppDataDir() + "zovafy_default_message.htm",
              "<html><body><p>@SENDERNAME@ sent you a secure message.</p><p>Reply to @SENDERADDRESS@.</p>"
              "</body></html>");
    ASSERT_TRUE(zc::InitClientDatabase());
    zc::MailAddressList().clear();

    zc::WindowProcedures procedures;
    procedures.displayAds = [](zc::ClientContext&, const std::string&) {};
    zc::SetWindowProcedures(procedures);

    files_ = std::string(getenv("HOME")) + "/files/";
    mkdir(files_.c_str(), 0700);
    dialogs_.before = SendFolders();
  }
  void TearDown() override {
    zc::SetWindowProcedures({});
    zc::CloseClientDatabase();
    zc::AdministratorFilePath() = adminFile_;
    window_.reset();
    for (const std::string& folder : SendFolders())
      if (dialogs_.before.count(folder) == 0) zf::whackFile(folder);
    PrepareUnsent(Unsent::kFolder);
  }

  // The compose window with the user's input.
  zc::ComposeWindow& Window(const std::string& to, const std::string& cc, const std::string& subject,
                            const std::vector<std::string>& files = {}, int reminder = 2) {
    window_ = std::make_unique<zc::ComposeWindow>(context, zc::ComposePrefill());
    EXPECT_TRUE(window_->IsOpen());
    window_->recipientField()->setText(QString::fromStdString(to));
    window_->copyField()->setText(QString::fromStdString(cc));
    window_->subjectField()->setText(QString::fromStdString(subject));
    window_->reminderBox()->setCurrentIndex(reminder);
    window_->editor()->setPlainText("Please see the attached message.\n" + QString(kSignature));
    for (const std::string& f : files) zc::AddAttachmentFile(window_->Attachments(), f);
    window_->RefreshAttachmentList();
    attachments_ = window_->Attachments().size();
    return *window_;
  }
  // A file for the attachment list.
  std::string File(const std::string& name, const std::string& content) {
    WriteFile(files_ + name, content);
    return files_ + name;
  }

  json Transactions() const { return Provider::Get().Call("GET", "transactions").at("transactions"); }
  // The registered transaction of that subject (null when none).
  json Transaction(const std::string& subject) const {
    json found;
    for (const json& t : Transactions())
      if (t.value("subject", "") == subject) found = t;
    return found;
  }
  static std::string Ids(const json& transaction) {
    std::string ids;
    for (const json& tid : transaction.at("tids")) ids += (ids.empty() ? "" : "_") + tid.get<std::string>();
    return ids;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& s : dialogs_.shown) out.push_back(s.kind + ": " + s.text);
    return out;
  }
  // The window as a reset leaves it, or as the user left it.
  void ExpectReset(bool reset, const std::string& to) {
    EXPECT_EQ(window_->recipientField()->text().toStdString(), reset ? "" : to);
    EXPECT_EQ(window_->subjectField()->text().isEmpty(), reset);
    EXPECT_EQ(window_->Attachments().size(), reset ? 0u : attachments_);
    if (reset) {
      EXPECT_EQ(window_->copyField()->text().toStdString(), "");
      EXPECT_EQ(window_->reminderBox()->currentIndex(), 2);
      EXPECT_EQ(window_->editor()->toPlainText().toStdString(), std::string("\n") + kSignature);
    }
  }
  // No created file left behind, nothing more sent or registered.
  void ExpectNothingCreated(size_t mails, size_t transactions) {
    EXPECT_EQ(smtp_->Messages().size(), mails);
    EXPECT_EQ(Transactions().size(), transactions);
    std::set<std::string> now = SendFolders();
    for (const std::string& f : now) EXPECT_EQ(dialogs_.before.count(f), 1u) << "left behind: " << f;
    EXPECT_EQ(UnsentNames(), std::set<std::string>{});
  }

  // The registration of that subject once the provider has recorded it
  // (its answer may still be held); null when none comes within `seconds`.
  json RegisteredSubject(const std::string& subject, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const json t = Transaction(subject);
      if (!t.is_null() || std::chrono::steady_clock::now() >= deadline) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The message files of flows since `before` that hold the registered
  // bytes (the transaction's file hash).
  static std::vector<std::string> FilesOf(const json& transaction, const std::set<std::string>& before) {
    std::vector<std::string> out;
    for (const std::string& f : MessageFiles(before))
      if (zc::FileMatchesSha256(f, transaction.at("containerHash").get<std::string>())) out.push_back(f);
    return out;
  }
  // Create in a child process of its own (so no connection the SDK keeps
  // open serves two processes), ended by `signal` once `when` returns, or
  // to its end without a signal; how the child ended.
  std::string CreateEndedBy(int signal, const std::string& subject, const std::function<void()>& when) {
    zc::ComposeWindow& w = Window("bob@example.org", "", subject);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      zc::ComposeSendOrCreate(w, zc::ComposeAction::Create);
      _exit(0);
    }
    if (child < 0) return "not started";
    if (signal != 0) {
      when();
      kill(child, signal);
    }
    return zf::test::EndOf(zf::test::WaitForChildWithin(child, 120));
  }

  static SmtpTestServer* smtp_;
  Dialogs dialogs_;
  std::unique_ptr<zc::ComposeWindow> window_;
  std::string adminFile_;
  std::string files_;
  size_t attachments_ = 0;
};

SmtpTestServer* ComposeSendE2e::smtp_ = nullptr;

// Send: the message file is registered with the addresses in the SDK's form,
// then mailed to To + CC + the sender's copy with the template as body and
// the file attached byte for byte; the window is reset and the file gone.
TEST_F(ComposeSendE2e, SendMailsTheRegisteredFileAndResetsTheWindow) {
  struct Case {
    const char* name;
    std::string to, cc;
    std::vector<std::string> registered;  // recipients at the provider
    std::vector<std::string> envelope;
    std::string toHeader;
  };
  const std::vector<Case> cases = {
      {"comma and blank, carbon copy",
       "bob@example.org, carol@example.org",
       "dave@example.org",
       {"bob@example.org", "carol@example.org", "dave@example.org"},
       {"bob@example.org", "carol@example.org", "dave@example.org", "alice@example.localhost"},
       "bob@example.org, carol@example.org"},
      {"empty entries",
       "erin@example.org,,;;",
       "",
       {"erin@example.org"},
       {"erin@example.org", "alice@example.localhost"},
       "erin@example.org"},
      // The sender's copy goes to an address already among the recipients:
      // one mail to it.
      {"the sender among the recipients",
       "Alice@Example.localhost",
       "",
       {"alice@example.localhost"},
       {"Alice@Example.localhost"},
       "Alice@Example.localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    dialogs_.captured.clear();
    zc::MailAddressList().clear();
    const size_t mailsBefore = smtp_->Messages().size();
    const std::string subject = std::string("Offer for ") + c.name;
    const std::string notes = File("notes.txt", "attached notes\n");
    zc::ComposeWindow& w = Window(c.to, c.cc, subject, {notes}, 4);
    emit w.button(zc::ComposeButton::Send)->clicked();

    EXPECT_EQ(Shown(), std::vector<std::string>{"message: " + zc::Lang(332)});
    EXPECT_EQ(zc::CurrentProgressWindow(), nullptr);
    const json t = Transaction(subject);
    ASSERT_FALSE(t.is_null()) << Transactions().dump();
    EXPECT_EQ(t["recipients"], json(c.registered));
    EXPECT_EQ(t["days"], 7);
    const std::string name = "zovafy_" + Ids(t) + ".zgf";
    ASSERT_EQ(dialogs_.captured.count(name), 1u) << "created file not found at the success box";
    const std::string created = dialogs_.captured[name];
    EXPECT_GT(created.size(), 100u);

    const auto mails = smtp_->Messages();
    ASSERT_EQ(mails.size(), mailsBefore + 1);
    const auto& mail = mails.back();
    EXPECT_EQ(mail.mailFrom, "alice@example.localhost");
    EXPECT_EQ(mail.rcptTos, c.envelope);
    EXPECT_EQ(mail.login, kSmtpUser);
    WriteFile(files_ + "received.eml", mail.content);
    const json r = Inspect(files_ + "received.eml");
    ASSERT_TRUE(r["error"].is_null()) << r["error"];
    EXPECT_EQ(r["headers"]["To"], json::array({c.toHeader}));
    EXPECT_EQ(r["headers"]["Reply-To"], json::array({"Alice Example <desk@example.localhost>"}));
    EXPECT_EQ(r["headers"]["Subject"], json::array({subject}));
    EXPECT_EQ(r["headers"].count("Bcc"), 0u);
    if (!c.cc.empty()) {
      EXPECT_EQ(r["headers"]["Cc"], json::array({c.cc}));
    }
    std::string html, attachment, attachmentName;
    for (const json& part : r["parts"]) {
      if (part["content_type"] == "text/html") html = part["text"].get<std::string>();
      if (part["filename"].is_string()) {
        attachmentName = part["filename"].get<std::string>();
        attachment = zf::Base64Decode(part["data"].get<std::string>());
      }
    }
    EXPECT_THAT(html, testing::HasSubstr("Alice Example sent you a secure message.")) << html;
    EXPECT_THAT(html, testing::HasSubstr("Reply to alice@example.localhost.")) << html;
    EXPECT_EQ(attachmentName, name);
    EXPECT_TRUE(attachment == created) << "the attachment differs from the created file";

    ExpectReset(true, c.to);
    ExpectNothingCreated(mailsBefore + 1, Transactions().size());
    for (const std::string& a : c.registered)
      EXPECT_NE(std::find(zc::MailAddressList().begin(), zc::MailAddressList().end(), a), zc::MailAddressList().end())
          << a;
  }
}

// The e-mail around the message file with the provider's own template (the
// login of Send installs the provider's configuration when its checksum
// changed): the plain alternative keeps the template's paragraphs apart by
// empty lines, and no line starts with a blank.
TEST_F(ComposeSendE2e, PlainPartOfTheProvidersTemplateKeepsItsParagraphs) {
  context.settings.configChecksum = "0000000000000000";
  const size_t mailsBefore = smtp_->Messages().size();
  zc::ComposeWindow& w = Window("bob@example.org", "", "Template");
  emit w.button(zc::ComposeButton::Send)->clicked();
  ASSERT_EQ(Shown(), std::vector<std::string>{"message: " + zc::Lang(332)});
  EXPECT_EQ(context.settings.configChecksum, "5D41402ABC4B2A76");
  EXPECT_THAT(ReadFile(zf::GetAppDataDir() + "zovafy_default_message.htm"),
              testing::HasSubstr("<p>you have received a secure message."));

  const auto mails = smtp_->Messages();
  ASSERT_EQ(mails.size(), mailsBefore + 1);
  WriteFile(files_ + "received.eml", mails.back().content);
  const json r = Inspect(files_ + "received.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  ASSERT_EQ(r["structure"][2], "text/plain");
  const std::string plain = zf::Base64Decode(r["parts"][0]["data"].get<std::string>());
  EXPECT_EQ(plain,
            "Hello,\r\n\r\n"
            "you have received a secure message. It is attached to this e-mail as a zovafy file (.zgf); only its "
            "recipients can open it.\r\n\r\n"
            "Open the attached file with the zovafy client. If you do not have it yet, your provider zovafy test "
            "provider (https://www.example.localhost/) tells you how to get it.\r\n\r\n"
            "Kind regards\r\nzovafy test provider\r\n"
            "\r\n");  // the part's closing line end
}

// A failed sending names the reason and offers to try again or to save the
// registered file; an untrusted certificate first asks for trust. The file
// is saved where the user says, or kept where it is and the user told where.
TEST_F(ComposeSendE2e, FailedSendingAsksThenSavesOrKeepsTheFile) {
  const int refusedPort = ClosedPort();
  const std::string trust =
      "ask: " + zc::LangVars(525, "SERVER", "127.0.0.1:" + std::to_string(smtp_->Port("untrusted")));
  const std::string retry = "ask: " + zc::Lang(513) + "\n\n";
  struct Case {
    const char* name;
    std::string listener;
    int port;  // instead of the listener's
    int64_t useTLS;
    std::string password;
    std::vector<zc::Answer> answers;
    bool chooseAPlace;
    std::vector<std::string> shown;  // each a prefix
    std::string reason;              // the failure text after the blank line
    bool sent;
  };
  const std::vector<Case> cases = {
      {"login refused",
       "plain",
       0,
       0,
       "wrong",
       {zc::Answer::No},
       true,
       {retry, "save: ", "message: " + zc::Lang(330)},
       "Login denied Details(",
       false},
      {"TLS required, no STARTTLS",
       "plain",
       0,
       1,
       kSmtpPassword,
       {zc::Answer::Yes, zc::Answer::No},
       false,
       {retry, retry, "save: ", "message: The file zovafy_"},
       zf::CURL_ErrorText(CURLE_USE_SSL_FAILED),
       false},
      {"untrusted certificate, not trusted",
       "untrusted",
       0,
       1,
       kSmtpPassword,
       {zc::Answer::No, zc::Answer::No},
       true,
       {trust, retry, "save: ", "message: " + zc::Lang(330)},
       "SSL peer certificate or SSH remote key was not OK",
       false},
      {"untrusted certificate, trusted",
       "untrusted",
       0,
       1,
       kSmtpPassword,
       {zc::Answer::Yes},
       false,
       {trust, "message: " + zc::Lang(332)},
       "",
       true},
      // The server's own reply, which libcurl does not give for a message
      // refused after its data.
      {"message refused by the server",
       "reject",
       0,
       0,
       kSmtpPassword,
       {zc::Answer::No},
       true,
       {retry, "save: ", "message: " + zc::Lang(330)},
       "Weird server reply Details(554 5.6.0 Message refused by the test server)",
       false},
      {"server down",
       "plain",
       refusedPort,
       0,
       kSmtpPassword,
       {zc::Answer::No},
       true,
       {retry, "save: ", "message: " + zc::Lang(330)},
       zf::CURL_ErrorText(CURLE_COULDNT_CONNECT),
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ClientSettings& s = context.settings;
    s.smtpPort = c.port != 0 ? c.port : smtp_->Port(c.listener);
    s.useTLS = c.useTLS;
    s.smtpPassword = c.password;
    s.ignoreSSLError = 0;
    dialogs_.shown.clear();
    dialogs_.answers.assign(c.answers.begin(), c.answers.end());
    const std::string place = files_ + "saved_" + std::to_string(++n) + ".zgf";
    dialogs_.paths.clear();
    if (c.chooseAPlace) dialogs_.paths.push_back(place);
    const size_t mailsBefore = smtp_->Messages().size();
    const std::string subject = std::string("Failing: ") + c.name;
    const std::string to = "bob@example.org";
    zc::ComposeWindow& w = Window(to, "", subject);
    zc::ComposeSendOrCreate(w, zc::ComposeAction::Send);

    const std::vector<std::string> shown = Shown();
    ASSERT_EQ(shown.size(), c.shown.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].substr(0, c.shown[i].size()), c.shown[i]) << i;
      if (c.shown[i] == retry) {
        EXPECT_EQ(shown[i].substr(retry.size(), c.reason.size()), c.reason);
      }
    }
    for (const auto& d : dialogs_.shown) {
      if (d.kind == "save") {
        EXPECT_EQ(d.title, zc::Lang(7));
      }
      if (d.kind == "ask" && d.text.rfind(zc::Lang(513), 0) == 0) {
        EXPECT_EQ(d.title, zc::Lang(1));
      }
      if (d.kind == "ask" && d.text.rfind(trust.substr(5), 0) == 0) {
        EXPECT_EQ(d.title, zc::Lang(524));
      }
    }
    const json t = Transaction(subject);
    ASSERT_FALSE(t.is_null());
    EXPECT_EQ(smtp_->Messages().size(), mailsBefore + (c.sent ? 1 : 0));
    EXPECT_EQ(s.ignoreSSLError, c.listener == "untrusted" && c.sent ? 1 : 0);
    ExpectReset(c.sent, to);
    if (c.sent) {
      EXPECT_EQ(UnsentNames(), std::set<std::string>{});
      continue;
    }
    // Never lost: at the chosen place, or in "unsent/" where the message
    // says; one copy, the user's alone.
    const std::string file = c.chooseAPlace ? place : PlaceNamed(dialogs_.shown.back().text);
    if (!c.chooseAPlace) {
      EXPECT_EQ(file, UnsentFolder() + "zovafy_" + Ids(t) + ".zgf") << dialogs_.shown.back().text;
    }
    EXPECT_GT(zf::FileSize(file).value_or(0), 100) << file;
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    EXPECT_EQ(UnsentNames(),
              c.chooseAPlace ? std::set<std::string>{} : std::set<std::string>{"zovafy_" + Ids(t) + ".zgf"});
    if (!c.chooseAPlace) unlink(file.c_str());
  }
}

// Create: the file goes where the user says (the extension added), or stays
// where it is after a cancel; nothing is mailed.
TEST_F(ComposeSendE2e, CreateSavesTheFileWhereTheUserSays) {
  const size_t mails = smtp_->Messages().size();
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"saved", {files_ + "Offer"}, true},
      {"cancelled", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    dialogs_.paths.assign(c.paths.begin(), c.paths.end());
    const std::string subject = std::string("Created ") + c.name;
    zc::ComposeWindow& w = Window("bob@example.org", "", subject);
    emit w.button(zc::ComposeButton::Create)->clicked();
    const json t = Transaction(subject);
    ASSERT_FALSE(t.is_null());
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].kind, "save");
    const std::string name = "zovafy_" + Ids(t) + ".zgf";
    if (c.saved) {
      EXPECT_EQ(dialogs_.shown[1].text, zc::Lang(330));
      EXPECT_GT(zf::FileSize(files_ + "Offer.zgf").value_or(0), 100);
      EXPECT_EQ(ModeOf(files_ + "Offer.zgf"), 0600u);
      EXPECT_EQ(UnsentNames(), std::set<std::string>{});
    } else {
      // The box names "unsent/", where the message stays, the user's alone.
      const std::string& text = dialogs_.shown[1].text;
      EXPECT_EQ(text, zc::LangVars(510, "FILE", name, "PATH", UnsentFolder() + name));
      EXPECT_GT(zf::FileSize(UnsentFolder() + name).value_or(0), 100);
      EXPECT_EQ(ModeOf(UnsentFolder() + name), 0600u);
      EXPECT_EQ(ModeOf(UnsentFolder()), 0700u);
      EXPECT_EQ(UnsentNames(), std::set<std::string>{name});
    }
    ExpectReset(c.saved, "bob@example.org");
  }
  EXPECT_EQ(smtp_->Messages().size(), mails);
}

// What the connection window's status line is given while it lives; the
// window's own procedures again when it goes.
class StatusLines {
 public:
  StatusLines() {
    lines_.clear();
    window_ = zc::ProgressWindowCallbacks();
    ZfProgressCallbacks watched = window_;
    watched.statusText = +[](int64_t context, const uint16_t* text) {
      lines_.push_back(zf::Utf16zToUtf8(reinterpret_cast<const char16_t*>(text)));
      window_.statusText(context, text);
    };
    zc::SetProgressProcedures(watched);
  }
  ~StatusLines() { zc::SetProgressProcedures(window_); }
  StatusLines(const StatusLines&) = delete;
  StatusLines& operator=(const StatusLines&) = delete;
  // The lines given; none names the client's own working path (a folder's
  // descriptor under /proc).
  const std::vector<std::string>& Checked() const {
    for (const std::string& line : lines_) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
    EXPECT_FALSE(lines_.empty());
    return lines_;
  }

 private:
  static inline std::vector<std::string> lines_;
  static inline ZfProgressCallbacks window_;
};

// Create whose registration gets no answer (the provider recorded it, then
// the connection closed): sent once, never again unasked; the message stays
// in "unsent/" under the name of one whose registration is not confirmed,
// and beside the catalog text the user reads where it is and that it may be
// registered already. The window keeps the user's input, and its connection
// line never names the client's own working path.
TEST_F(ComposeSendE2e, CreateWithoutAnAnswerNamesTheKeptFile) {
  ASSERT_TRUE(PrepareUnsent(Unsent::kFolder));
  Provider::Get().ClearLog();
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
  const StatusLines lines;
  const std::string subject = "Create without an answer";
  zc::ComposeWindow& w = Window("bob@example.org", "", subject);
  emit w.button(zc::ComposeButton::Create)->clicked();
  EXPECT_EQ(lines.Checked().back(), "zovafy-file kept, registration not confirmed");
  ASSERT_EQ(dialogs_.shown.size(), 2u) << ::testing::PrintToString(Shown());
  EXPECT_EQ(dialogs_.shown[0].text.rfind(zc::MessageDialogText(59, "", "", ""), 0), 0u) << dialogs_.shown[0].text;
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u) << "the registration was sent again";
  const json t = Transaction(subject);
  ASSERT_FALSE(t.is_null());
  const std::set<std::string> names = UnsentNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->rfind("zovafy_pending_", 0), 0u) << *names.begin();
  EXPECT_TRUE(zc::FileMatchesSha256(UnsentFolder() + *names.begin(), t.at("containerHash").get<std::string>()));
  EXPECT_EQ(dialogs_.shown[1].text,
            zc::LangVars(zc::Text::MessageKeptUnconfirmed, "PATH", UnsentFolder() + *names.begin()));
  ExpectReset(false, "bob@example.org");
}

// Create into a full "unsent/": nothing is registered, and beside the
// catalog text the user reads which file could not be written and why.
TEST_F(ComposeSendE2e, CreateIntoAFullUnsentFolderNamesTheFileAndWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_TRUE(PrepareUnsent(Unsent::kFolder));
  Provider::Get().ClearLog();
  const std::string unsent = UnsentFolder().substr(0, UnsentFolder().size() - 1);
  ASSERT_EQ(mkdir(unsent.c_str(), 0700), 0);
  const FullFileSystem filled(unsent, "size=64k,mode=0700");
  ASSERT_TRUE(filled.Mounted());
  // The line 562 says, split where the file's name goes.
  const std::string notWritten =
      zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", "\x01", "REASON", std::strerror(ENOSPC));
  const std::string before = notWritten.substr(0, notWritten.find('\x01'));
  const std::string after = notWritten.substr(notWritten.find('\x01') + 1);
  const StatusLines lines;
  zc::ComposeWindow& w = Window("bob@example.org", "", "Create into a full unsent/");
  emit w.button(zc::ComposeButton::Create)->clicked();
  lines.Checked();
  ASSERT_EQ(dialogs_.shown.size(), 2u) << ::testing::PrintToString(Shown());
  const std::string& line = dialogs_.shown[1].text;
  EXPECT_EQ(dialogs_.shown[0].text.rfind(zc::MessageDialogText(70, "", "", ""), 0), 0u) << dialogs_.shown[0].text;
  EXPECT_EQ(line.rfind(before + UnsentFolder() + "zovafy_TNR_", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - after.size() - 4), ".zgf" + after) << line;
  EXPECT_TRUE(Provider::Get().Requests("newTransaction").empty());
  EXPECT_EQ(UnsentNames(), std::set<std::string>{"filler"});
  ExpectReset(false, "bob@example.org");
}

// Create registered while "unsent/" became immutable: the message is named
// as registered, with its ids, where it is and why, and no code of the
// SDK's is shown.
TEST_F(ComposeSendE2e, CreateIntoAnUnsentFolderMadeImmutableNamesTheRegisteredMessage) {
  ASSERT_TRUE(PrepareUnsent(Unsent::kFolder));
  Provider::Get().ClearLog();
  const std::string unsent = UnsentFolder().substr(0, UnsentFolder().size() - 1);
  ASSERT_EQ(mkdir(unsent.c_str(), 0700), 0);
  if (!SetImmutable(unsent, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  ASSERT_TRUE(SetImmutable(unsent, false));
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 120000}});
  const std::string subject = "Create into an immutable unsent/";
  const StatusLines lines;
  // Registered, then "unsent/" becomes immutable before the answer comes.
  json registered;
  std::thread meanwhile([&] {
    registered = RegisteredSubject(subject, 60);
    SetImmutable(unsent, true);
    Provider::Get().Call("POST", "release", json::object());
  });
  zc::ComposeWindow& w = Window("bob@example.org", "", subject);
  emit w.button(zc::ComposeButton::Create)->clicked();
  meanwhile.join();
  ASSERT_TRUE(SetImmutable(unsent, false));
  EXPECT_EQ(lines.Checked().back(), "zovafy-file registered, kept under its pending name");
  ASSERT_FALSE(registered.is_null());
  const std::set<std::string> names = UnsentNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->rfind("zovafy_pending_", 0), 0u) << *names.begin();
  EXPECT_TRUE(
      zc::FileMatchesSha256(UnsentFolder() + *names.begin(), registered.at("containerHash").get<std::string>()));
  std::string ids;
  for (const json& tid : registered.at("tids")) ids += (ids.empty() ? "" : "|") + tid.get<std::string>();
  EXPECT_EQ(Shown(), std::vector<std::string>{"message: " + zc::LangVars(zc::Text::MessageRegisteredKept, "IDS", ids,
                                                                         "PATH", UnsentFolder() + *names.begin(),
                                                                         "REASON", std::strerror(EPERM))});
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u);
  ExpectReset(false, "bob@example.org");
}

// A registered message is the user's only copy: another start of the client
// 40 minutes later, while the failed sending's question, the save requester
// or the box that names the file's place is open, or after the flow, leaves
// it where the user is told it is.
TEST_F(ComposeSendE2e, StartUpCleanUpLeavesTheRegisteredMessage) {
  struct Case {
    const char* name;
    zc::ComposeAction action;
    std::vector<zc::Answer> answers;
    std::vector<std::string> shown;  // each a prefix
    Unsent unsent = Unsent::kFolder;
  };
  const std::string retry = "ask: " + zc::Lang(513) + "\n\n";
  const std::vector<Case> cases = {
      {"failed sending, not tried again",
       zc::ComposeAction::Send,
       {zc::Answer::No},
       {retry, "save: ", "message: The file zovafy_"}},
      {"failed sending, tried again",
       zc::ComposeAction::Send,
       {zc::Answer::Yes, zc::Answer::No},
       {retry, retry, "save: ", "message: The file zovafy_"}},
      {"created, save requester cancelled", zc::ComposeAction::Create, {}, {"save: ", "message: The file zovafy_"}},
      {"created, save requester cancelled, unsent/ a link",
       zc::ComposeAction::Create,
       {},
       {"save: ", "message: The file zovafy_"},
       Unsent::kLink},
      {"failed sending, not tried again, unsent/ a file",
       zc::ComposeAction::Send,
       {zc::Answer::No},
       {retry, "save: ", "message: The file zovafy_"},
       Unsent::kFile},
  };
  context.settings.smtpPassword = "wrong";  // the server refuses the login
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PrepareUnsent(c.unsent));
    dialogs_.shown.clear();
    dialogs_.paths.clear();
    dialogs_.answers.assign(c.answers.begin(), c.answers.end());
    const std::set<std::string> before = SendFolders();
    // At every prompt: the message files of the flow are all still there
    // after another start's clean-up.
    int prompts = 0;
    dialogs_.onPrompt = [&] {
      ++prompts;
      const std::vector<std::string> made = MessageFiles(before);
      EXPECT_FALSE(made.empty()) << "no message file at prompt " << prompts;
      LaterStartCleansUp(before);
      for (const std::string& f : made) EXPECT_GT(zf::FileSize(f).value_or(0), 100) << "lost at prompt " << prompts;
    };
    const std::string subject = std::string("Kept: ") + c.name;
    zc::ComposeWindow& w = Window("bob@example.org", "", subject);
    zc::ComposeSendOrCreate(w, c.action);
    dialogs_.onPrompt = nullptr;

    const std::vector<std::string> shown = Shown();
    ASSERT_EQ(shown.size(), c.shown.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].substr(0, c.shown[i].size()), c.shown[i]) << i;
    const json t = Transaction(subject);
    ASSERT_FALSE(t.is_null());
    const std::string file = PlaceNamed(dialogs_.shown.back().text);
    const std::string name = "zovafy_" + Ids(t) + ".zgf";
    if (c.unsent == Unsent::kFolder) {
      EXPECT_EQ(file, UnsentFolder() + name) << dialogs_.shown.back().text;
    } else {
      // In a private folder of its own beside "unsent/", 0700; the box
      // names it there.
      const std::set<std::string> own = OwnFolders();
      EXPECT_EQ(own.size(), 1u) << dialogs_.shown.back().text;
      if (own.size() != 1u) continue;
      EXPECT_EQ(file, *own.begin() + name) << dialogs_.shown.back().text;
      EXPECT_EQ(dialogs_.shown.back().text, zc::LangVars(510, "FILE", name, "PATH", file));
      EXPECT_EQ(ModeOf(*own.begin()), 0700u);
    }
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    const std::string content = ReadFile(file);
    EXPECT_GT(content.size(), 100u) << file;
    // The flow holds no folder any more: what keeps the message now is not
    // a running client. Starts 40 minutes after the flow leave it, too,
    // and so does a restart that empties the temporary folder.
    for (const std::string& folder : SendFolders()) {
      if (before.count(folder) == 0) {
        EXPECT_NE(zc::PrivateFolderHolder(folder), zc::FolderHolder::kRunning) << folder;
      }
    }
    LaterStartCleansUp(before);
    for (const std::string& folder : SendFolders())
      if (before.count(folder) == 0) zf::whackFile(folder);
    EXPECT_EQ(ReadFile(file), content) << file;
  }
}

// A compose ended by SIGKILL (or a crash) at any question after the
// registration leaves its message in "unsent/": a start hours later, after
// a reboot emptied the temporary folder, finds it there, the user's alone.
TEST_F(ComposeSendE2e, RegisteredMessageOutlivesAKillAndAReboot) {
  struct Case {
    const char* name;
    zc::ComposeAction action;
    std::vector<zc::Answer> answers;
    const char* killedAt;  // the kind of prompt
    Unsent unsent = Unsent::kFolder;
  };
  const std::vector<Case> cases = {
      {"Create, at the save requester", zc::ComposeAction::Create, {}, "save"},
      {"failed sending, at the question to try again", zc::ComposeAction::Send, {}, "ask"},
      {"failed sending, at the save requester after No", zc::ComposeAction::Send, {zc::Answer::No}, "save"},
      {"Create, at the save requester, unsent/ a link", zc::ComposeAction::Create, {}, "save", Unsent::kLink},
      {"Create, at the save requester, unsent/ a file", zc::ComposeAction::Create, {}, "save", Unsent::kFile},
      {"Create, at the save requester, unsent/ another user's folder",
       zc::ComposeAction::Create,
       {},
       "save",
       Unsent::kOtherUsersFolder},
      {"failed sending, at the save requester after No, unsent/ a link",
       zc::ComposeAction::Send,
       {zc::Answer::No},
       "save",
       Unsent::kLink},
  };
  context.settings.smtpPassword = "wrong";  // the server refuses the login
  const std::string logFile = std::string(getenv("HOME")) + "/killed.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!PrepareUnsent(c.unsent)) continue;
    unlink(logFile.c_str());
    dialogs_.shown.clear();
    dialogs_.paths.clear();
    dialogs_.answers.assign(c.answers.begin(), c.answers.end());
    const std::set<std::string> before = SendFolders();
    const std::string subject = std::string("Killed: ") + c.name;
    zc::ComposeWindow& w = Window("bob@example.org", "", subject);
    // The killed process's log up to the kill.
    LogCapture log;
    dialogs_.onPrompt = [&] {
      if (dialogs_.shown.back().kind != c.killedAt) return;
      WriteFile(logFile, log.Text());
      raise(SIGKILL);
    };
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      zc::ComposeSendOrCreate(w, c.action);
      _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(zf::test::EndOf(zf::test::WaitForChildWithin(child, 120)), zf::test::KilledBy(SIGKILL));
    dialogs_.onPrompt = nullptr;
    const json t = Transaction(subject);
    ASSERT_FALSE(t.is_null());

    // The reboot empties the temporary folder (of what this flow made there:
    // other tests may work there meanwhile); the start comes hours later.
    const std::string name = "zovafy_" + Ids(t) + ".zgf";
    for (const std::string& folder : SendFolders())
      if (before.count(folder) == 0 && zf::FileSize(folder + "/" + name)) zf::whackFile(folder);
    LaterStartCleansUp(before, 5 * 3600);
    if (c.unsent == Unsent::kFolder) {
      EXPECT_EQ(UnsentNames(), std::set<std::string>{name});
      EXPECT_GT(zf::FileSize(UnsentFolder() + name).value_or(0), 100);
      EXPECT_EQ(ModeOf(UnsentFolder() + name), 0600u);
      EXPECT_EQ(ModeOf(UnsentFolder()), 0700u);
      unlink((UnsentFolder() + name).c_str());
      continue;
    }
    // In a private folder of its own beside "unsent/", which the log named
    // before the kill.
    const std::set<std::string> own = OwnFolders();
    EXPECT_EQ(own.size(), 1u);
    if (own.size() != 1u) continue;
    const std::string folder = *own.begin();
    EXPECT_GT(zf::FileSize(folder + name).value_or(0), 100);
    EXPECT_EQ(ModeOf(folder + name), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_THAT(ReadFile(logFile), testing::HasSubstr("The message file is made in " + folder + " instead of "));
  }
}

// Create ended (KILL, TERM, HUP) while the provider has recorded the
// registration and holds its answer: the message file is there already,
// complete, in "unsent/" (or the private folder beside it) under the name
// of a message whose registration is not confirmed,
// "zovafy_pending_<random>.zgf", and neither a start of the client hours
// later nor the next Create removes it.
TEST_F(ComposeSendE2e, CreateEndedWhileRegisteringKeepsTheMessage) {
  struct Case {
    const char* name;
    int signal;
    Unsent unsent = Unsent::kFolder;
  };
  const Case cases[] = {
      {"KILL", SIGKILL},
      {"TERM", SIGTERM},
      {"HUP", SIGHUP},
      {"KILL, unsent/ a link", SIGKILL, Unsent::kLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PrepareUnsent(c.unsent));
    dialogs_.shown.clear();
    dialogs_.paths.clear();
    const std::set<std::string> before = SendFolders();
    Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 120000}});
    const std::string subject = std::string("Ended while registering: ") + c.name;
    json t;
    const std::string end = CreateEndedBy(c.signal, subject, [&] { t = RegisteredSubject(subject, 60); });
    Provider::Get().Call("POST", "release", json::object());
    EXPECT_EQ(end, zf::test::KilledBy(c.signal));
    ASSERT_FALSE(t.is_null()) << "no registration recorded";

    const std::vector<std::string> files = FilesOf(t, before);
    ASSERT_EQ(files.size(), 1u) << "the registered message is lost: " << ::testing::PrintToString(MessageFiles(before));
    const std::string file = files[0];
    const std::string name = file.substr(file.rfind('/') + 1);
    EXPECT_EQ(name.rfind("zovafy_pending_", 0), 0u) << file;
    EXPECT_EQ(name.substr(name.size() - 4), ".zgf") << file;
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    if (c.unsent == Unsent::kFolder) {
      EXPECT_EQ(file, UnsentFolder() + name);
    } else {
      const std::set<std::string> own = OwnFolders();
      ASSERT_EQ(own.size(), 1u);
      EXPECT_EQ(file, *own.begin() + name);
    }
    const std::string content = ReadFile(file);

    // A start hours later, then the next Create (its message stays in
    // "unsent/" as the save requester is cancelled).
    LaterStartCleansUp(before, 5 * 3600);
    EXPECT_EQ(ReadFile(file), content) << file;
    const std::string nextSubject = subject + ", the next one";
    EXPECT_EQ(CreateEndedBy(0, nextSubject, {}), zf::test::Exited(0));
    const json next = Transaction(nextSubject);
    ASSERT_FALSE(next.is_null());
    EXPECT_EQ(FilesOf(next, before).size(), 1u);
    EXPECT_EQ(ReadFile(file), content) << file;
  }
}

// Create ended at steps of 20 ms from the click to a second after it, by
// KILL, TERM and HUP, while the provider takes 150 ms to answer a
// registration (as over a slow network): after every end each registration
// the provider holds has its file, complete, where the user's messages are,
// and no later start or Create removes one. A file whose registration never
// came in stays as well (its registration is not known to the client).
TEST_F(ComposeSendE2e, CreateEndedAtAnyMomentLeavesEveryRegistrationItsFile) {
  ASSERT_TRUE(PrepareUnsent(Unsent::kFolder));
  const std::set<std::string> before = SendFolders();
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 150}, {"times", 1000}});
  struct Figures {
    int runs = 0, beforeRegistration = 0, afterRegistration = 0, found = 0, missing = 0, unregisteredKept = 0;
  } figures;
  std::map<std::string, std::string> kept;  // every message file so far, with its bytes
  for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
    for (int ms = 0; ms <= 1000; ms += 20) {
      const std::string subject = "Swept " + std::to_string(signal) + "/" + std::to_string(ms);
      SCOPED_TRACE(subject);
      dialogs_.shown.clear();
      dialogs_.paths.clear();
      const std::set<std::string> filesBefore = [&] {
        const std::vector<std::string> f = MessageFiles(before);
        return std::set<std::string>(f.begin(), f.end());
      }();
      const std::string end =
          CreateEndedBy(signal, subject, [&] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      EXPECT_TRUE(end == zf::test::KilledBy(signal) || end == zf::test::Exited(0)) << end;
      ++figures.runs;
      const json t = Transaction(subject);
      std::vector<std::string> fresh;
      for (const std::string& f : MessageFiles(before))
        if (filesBefore.count(f) == 0) fresh.push_back(f);
      if (t.is_null()) {
        ++figures.beforeRegistration;
        figures.unregisteredKept += static_cast<int>(fresh.size());
      } else {
        ++figures.afterRegistration;
        const size_t found = FilesOf(t, before).size();
        EXPECT_EQ(found, 1u) << "registration without its file";
        ++(found == 1 ? figures.found : figures.missing);
      }
      for (const std::string& f : fresh) kept[f] = ReadFile(f);
      // The next start; the next run's Create comes after it.
      LaterStartCleansUp(before, 5 * 3600);
      for (const auto& [file, content] : kept) EXPECT_EQ(ReadFile(file), content) << "lost: " << file;
    }
  }
  Provider::Get().Call("POST", "release", json::object());
  std::printf(
      "Create ended at 20 ms steps: %d runs, %d ended before the registration was recorded (%d files of "
      "unknown registration kept), %d after it: %d with their file, %d without\n",
      figures.runs, figures.beforeRegistration, figures.unregisteredKept, figures.afterRegistration, figures.found,
      figures.missing);
  EXPECT_EQ(figures.missing, 0);
}

// Input the window refuses, a denied administrator switch, no mail server and
// an attachment gone before Send: the reason is shown, nothing is
// registered, created or mailed, and the user's input stays.
TEST_F(ComposeSendE2e, BadInputCreatesNothing) {
  struct Case {
    const char* name;
    std::string to, cc, subject;
    zc::ComposeAction action;
    std::string shown;  // prefix of the first prompt
    bool deleteAttachment = false;
    bool denySend = false;
    bool noServer = false;
  };
  const std::vector<Case> cases = {
      {"invalid addresses", "bob@example.org; nope", "x@y", "S", zc::ComposeAction::Send,
       "message: " + zc::LangVars(517, "EMAILS", "nope x@y")},
      {"no recipient", "", "carol@example.org", "S", zc::ComposeAction::Create, "message: " + zc::Lang(518)},
      {"subject of blanks", "bob@example.org", "", "    ", zc::ComposeAction::Send, "message: " + zc::Lang(519)},
      {"attachment deleted before sending", "bob@example.org", "", "S", zc::ComposeAction::Send, "status: ", true},
      {"sending denied", "bob@example.org", "", "S", zc::ComposeAction::Send,
       "message: You are not allowed to send zovamails.", false, true},
      {"creating denied", "bob@example.org", "", "S", zc::ComposeAction::Create,
       "message: You are not allowed to send zovamails.", false, true},
      {"no mail server", "bob@example.org", "", "S", zc::ComposeAction::Send, "message: " + zc::Lang(512), false, false,
       true},
  };
  const size_t mails = smtp_->Messages().size();
  const size_t transactions = Transactions().size();
  // A mail assistant window, if one opens, is closed without taking anything.
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [this] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible() && d != window_->window()) d->reject();
  });
  closer.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    context.settings.smtpServer = c.noServer ? "" : "127.0.0.1";
    WriteFile(zc::AdministratorFilePath(), c.denySend ? "DenySend = 1\n" : "DenySend = 0\n");
    const std::string attachment = File("gone.pdf", "%PDF-1.4");
    zc::ComposeWindow& w = Window(c.to, c.cc, c.subject, {attachment});
    if (c.deleteAttachment) unlink(attachment.c_str());
    zc::ComposeSendOrCreate(w, c.action);
    const std::vector<std::string> shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].substr(0, c.shown.size()), c.shown);
    ExpectNothingCreated(mails, transactions);
    ExpectReset(false, c.to);
    EXPECT_EQ(window_->copyField()->text().toStdString(), c.cc);
  }
  EXPECT_EQ(context.settings.smtpServer, "");
}

}  // namespace
}  // namespace compose_send_e2e_test
