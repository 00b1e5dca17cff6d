// The reader's work before its window, against the fake SDK: the checks of
// the file, the payment hand-over, the session with the way through the
// configuration dialog, decryption failures, and the private page files with
// their removal. Runs without a window system, so the reader itself stops
// before its window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/isolated_text.h"
#include "app/payment/payment_document.h"
#include "app/reader/reader_attachments.h"
#include "app/reader/reader_message.h"
#include "app/reader/reader_reply.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/strings.h"
#include "fake_sdk.h"
#include "log_capture.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/html_text.h"
#include "services/settings.h"
#include "support/folder_probe.h"
#include "support/reader_fake.h"
#include "support/window_test_env.h"
#include "ui/reader/reader_web_view.h"
#include "ui/reader/reader_window.h"

namespace reader_flow_test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Read(const std::string& path) { return zf::LoadBinaryFile(path); }

// The subject of a mailto: address handed to the desktop's mail program, decoded.
std::string MailtoSubject(const std::string& address) {
  const size_t from = address.find("?subject="), to = address.find("&body=");
  if (from == std::string::npos || to == std::string::npos || to < from + 9) return "(no subject in " + address + ")";
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(address.substr(from + 9, to - from - 9))).toStdString();
}

class ReaderFlow : public zc_test::ClientTestEnv {
 protected:
  ReaderFlow() {
    fakesdk::Reset();
    readerfake::UseSampleMessage();
    readerfake::Bind();
    zc::TempFileList().clear();
    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.zovafyServer = "https://provider.localhost";
    s.zovafyProviderData = "DATA";
    s.zovafyUsername = "alice";
    s.zovafyPassword = "old";
    s.language = "en";
    zc::WindowProcedures w;
    w.checkProgramPassword = [this](zc::ClientContext&) { return passwordAnswer; };
    w.configDialog = [this](zc::ClientContext&) {
      ++configDialogs;
      context.settings.zovafyPassword = "corrected";
      fakesdk::state().loginResult = 1;
      return int64_t{0};
    };
    w.paymentWindow = [this](zc::ClientContext&, const std::string& path) {
      payments.push_back(path);
      return int64_t{1};
    };
    zc::SetWindowProcedures(w);
    folder =
        zc_test::PrivateFolders::Get().tmp() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    file = folder + "/message.zgf";
    readerfake::WriteMessageFile(file, "Type=zovamail\nFileCount=3\nRecipient=alice@example.localhost\n");
    context.parameters.Clear();
    context.parameters.Set("i", file);
  }
  ~ReaderFlow() override {
    zc::DeleteReaderTempFiles();
    zc::SetWindowProcedures({});
    context.parameters.Clear();
  }

  bool Prepare() { return zc::PrepareReaderMessage(context, &message, &result); }
  int Count(const std::string& call) {
    const auto names = fakesdk::CallNames();
    return static_cast<int>(std::count(names.begin(), names.end(), call));
  }
  std::vector<std::string> Shown(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& s : dialogs.shown)
      if (s.kind == kind) out.push_back(s.title + "|" + s.text);
    return out;
  }

  zc::ReaderMessage message;
  int64_t result = -1;
  int64_t passwordAnswer = 1;
  int configDialogs = 0;
  std::vector<std::string> payments;
  std::string folder, file;
};

TEST_F(ReaderFlow, FilesThatCannotBeOpenedStopBeforeTheSession) {
  struct Case {
    const char* name;
    std::string parameter;
    std::string content;  // written when not empty; "<empty>" for a zero-byte file
    int64_t password;
    std::string title, text;
  };
  const std::string missing = folder + "/missing.zgf";
  const Case cases[] = {
      {"missing", missing, "", 1, zc::Lang(500), zc::Lang(508)},
      {"file address of a missing file", "file://" + missing, "", 1, zc::Lang(500), zc::Lang(508)},
      {"a folder", folder, "", 1, zc::Lang(500), zc::Lang(508)},
      {"zero bytes", folder + "/empty.zgf", "<empty>", 1, zc::Lang(1), zc::Lang(508)},
      {"program password refused", file, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content == "<empty>") zf::SaveFile(c.parameter, "", true);
    context.parameters.Set("i", c.parameter);
    passwordAnswer = c.password;
    dialogs.shown.clear();
    fakesdk::Reset();
    LogCapture log;
    EXPECT_FALSE(Prepare());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Count("zovafyNewSession"), 0);
    if (c.title.empty()) {
      EXPECT_TRUE(dialogs.shown.empty());
    } else {
      EXPECT_EQ(Shown("message"), std::vector<std::string>{c.title + "|" + c.text});
    }
    if (c.title == zc::Lang(500)) {
      EXPECT_EQ(log.Count("does not exist or is not readable."), 1);
    }
  }
}

TEST_F(ReaderFlow, FileAddressOpensThePath) {
  context.parameters.Set("i", "file://" + file);
  ASSERT_TRUE(Prepare());
  EXPECT_EQ(message.path, file);
  EXPECT_EQ(readerfake::Current().calls.front(), "decrypt|" + file);
}

TEST_F(ReaderFlow, PaymentRequestsWithSeveralFilesGoToThePaymentWindow) {
  struct Case {
    std::string header;
    bool payment;
  };
  const Case cases[] = {
      {"Type=zovapay\nFileCount=2\n", true},   {"Type=zovapay\nFileCount=1\n", false},     {"Type=zovapay\n", false},
      {"Type=zovamail\nFileCount=5\n", false}, {"Type=zovapayment\nFileCount=5\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    readerfake::WriteMessageFile(file, c.header);
    payments.clear();
    fakesdk::Reset();
    zc::DeleteReaderTempFiles();
    EXPECT_EQ(Prepare(), !c.payment);
    EXPECT_EQ(payments.size(), c.payment ? 1u : 0u);
    if (c.payment) {
      EXPECT_EQ(payments[0], file);
      EXPECT_EQ(result, 1);  // the payment window's result
      EXPECT_EQ(Count("zovafyNewSession"), 0);
    }
  }
}

TEST_F(ReaderFlow, SessionThatCannotBeMadeEndsWithTheSdkCode) {
  fakesdk::state().newSessionFails = true;
  fakesdk::state().newSessionError = 64;
  LogCapture log;
  EXPECT_FALSE(Prepare());
  EXPECT_EQ(result, 64);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "status");
  EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(64, "", "", ""));
  EXPECT_EQ(log.Count("ERROR: Session creation failed [64]"), 1);
}

TEST_F(ReaderFlow, RefusedLoginsAndTheWayThroughTheConfigurationDialog) {
  struct Case {
    const char* name;
    int64_t code;
    std::vector<zc::Answer> answers;
    bool opened;
    int dialogs;
  };
  const Case cases[] = {
      {"old password, yes: settings, then the message", 18, {zc::Answer::Yes}, true, 1},
      {"wrong password, no", 10, {zc::Answer::No}, false, 0},
      {"other refusal: no question", 11, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    fakesdk::state().loginResult = 0;
    fakesdk::state().loginError = c.code;
    context.settings.zovafyPassword = "old";
    readerfake::Current().calls.clear();
    dialogs.shown.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    configDialogs = 0;
    EXPECT_EQ(Prepare(), c.opened);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(configDialogs, c.dialogs);
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "status");
    EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(c.code, "", "", ""));
    const bool asked = c.code == 10 || c.code == 18;
    EXPECT_EQ(Shown("ask"),
              asked ? std::vector<std::string>{zc::Lang(1) + "|" + zc::Lang(529)} : std::vector<std::string>{});
    EXPECT_EQ(Count("zovafyNewSession"), c.opened ? 2 : 1);
    if (c.opened) {
      // The second session uses the settings as the dialog left them.
      int sessions = 0;
      for (const std::string& call : fakesdk::state().calls)
        if (call.rfind("zovafyNewSession|", 0) == 0 && ++sessions == 2) {
          EXPECT_TRUE(Has(call, "|alice|corrected|")) << call;
        }
      EXPECT_EQ(readerfake::Current().calls.front(), "decrypt|" + file);
    } else {
      EXPECT_TRUE(readerfake::Current().calls.empty());
    }
    zc::DeleteReaderTempFiles();
  }
}

TEST_F(ReaderFlow, DecryptionFailureShowsTheStatusDialogAndLogsOut) {
  readerfake::Current().decryptFails = true;
  readerfake::Current().decryptError = 52;
  EXPECT_FALSE(Prepare());
  EXPECT_EQ(result, 0);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "status");
  EXPECT_EQ(dialogs.shown[0].text,
            zc::MessageDialogText(52, "", "alice@example.localhost", "https://provider.localhost"));
  EXPECT_EQ(dialogs.shown[0].details,
            zc::MessageDialogDetails(52, "", "alice@example.localhost", "https://provider.localhost"));
  EXPECT_EQ(readerfake::Current().calls.back(), "logout");
  EXPECT_TRUE(zc::TempFileList().empty());
}

// The user closed the connection window while the login, the key request or
// the logout waited for the provider: the reader ends without a message box
// and keeps no page of the message.
TEST_F(ReaderFlow, ClosedConnectionWindowEndsTheReaderQuietly) {
  for (const char* when : {"login", "decrypt", "logout"}) {
    SCOPED_TRACE(when);
    fakesdk::Reset();
    readerfake::Current().calls.clear();
    readerfake::Current().closedDuring = when;
    dialogs.shown.clear();
    message = zc::ReaderMessage();
    EXPECT_FALSE(Prepare());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_TRUE(message.pages.bodyFile.empty());
    const std::vector<std::string>& calls = readerfake::Current().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "logout"), std::string(when) == "logout" ? 1 : 0);
    // What zovafyOpen does next: the folder goes with whatever was written.
    const std::string dir = zc::TempFileList().empty() ? std::string() : zc::ReaderFolder();
    zc::DeleteReaderTempFiles();
    if (!dir.empty()) {
      EXPECT_FALSE(fs::exists(dir));
    }
  }
  readerfake::Current().closedDuring.clear();
}

TEST_F(ReaderFlow, OpenedMessageLivesInAPrivateFolderUntilTheReaderCloses) {
  readerfake::Message& m = readerfake::Current();
  // A second inline image whose name tries to leave the folder.
  m.body += "<img src=\"cid:..%2F..%2Fescape.png\">";
  m.fileList += "|4\t../../escape.png\tA\t4";
  m.attachments[4] = "ESC!";
  ASSERT_TRUE(Prepare());

  const std::string& dir = zc::ReaderFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(Mode(dir.substr(0, dir.size() - 1)), 0700);
  EXPECT_TRUE(Has(dir, "/zovafyReader_"));
  // Pages and images are in the folder, readable by this user only.
  ASSERT_EQ(zc::TempFileList().size(), 4u);
  for (const std::string& path : zc::TempFileList()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.compare(0, dir.size(), dir), 0);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
    EXPECT_EQ(Mode(path), 0600);
  }
  EXPECT_EQ(Read(dir + "escape.png"), "ESC!");
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "escape.png"));
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path().parent_path() / "escape.png"));

  const std::string header = Read(message.pages.headerFile);
  const std::string body = Read(message.pages.bodyFile);
  EXPECT_EQ(header.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(Has(header, "Quarterly report &lt;draft&gt;"));
  EXPECT_TRUE(Has(header, "alice@example.localhost, bob@example.localhost"));
  EXPECT_TRUE(Has(header, "zovamail private"));
  EXPECT_TRUE(Has(body, "Hello Alice, the numbers are attached."));
  EXPECT_TRUE(Has(body, "src=\"" + dir + "chart.png\""));
  EXPECT_TRUE(Has(body, "src=\"" + dir + "escape.png\""));
  EXPECT_EQ(message.recipientsForDisplay, "alice@example.localhost, bob@example.localhost");
  EXPECT_EQ(message.files.size(), 3u);

  // Images come out of the message before the logout, the pages after it.
  const std::vector<std::string>& calls = m.calls;
  const auto logout = std::find(calls.begin(), calls.end(), "logout");
  ASSERT_NE(logout, calls.end());
  EXPECT_EQ(std::count_if(calls.begin(), logout, [](const std::string& c) { return c.rfind("extract|", 0) == 0; }), 2);
  EXPECT_EQ(std::count_if(logout, calls.end(), [](const std::string& c) { return c.rfind("extract|", 0) == 0; }), 0);

  LogCapture log;
  zc::DeleteReaderTempFiles();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(zc::TempFileList().empty());
  EXPECT_EQ(log.Count("delete temporary file "), 4);
}

TEST_F(ReaderFlow, SenderAddressFallsBackToTheSenderWhenItIsAnAddress) {
  struct Case {
    std::string sender, senderAddress, expected;
  };
  const Case cases[] = {
      {"Erika Muster", "", ""},
      {" bob@example.localhost ", "", " bob@example.localhost "},
      {"bob@example.localhost", "carol@example.localhost", "carol@example.localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    readerfake::Current().headers["Sender"] = c.sender;
    readerfake::Current().headers["SenderAddress"] = c.senderAddress;
    zc::ReaderMessage m;
    int64_t r = 0;
    ASSERT_TRUE(zc::PrepareReaderMessage(context, &m, &r));
    EXPECT_EQ(m.values.senderAddress, c.expected);
    zc::DeleteReaderTempFiles();
  }
}

// A line break or another control character of a header value becomes one
// blank in everything the reader builds of the value: the header page and
// the printed header (no "<br>" and no tab span: no line of its own), the
// authentication text, the quote and the subject of a reply, and the name
// the print dialog proposes. Attachment names show line breaks as U+FFFD,
// as the attachment list does, other controls as blanks.
TEST_F(ReaderFlow, HeaderValuesAreOneLineWhereverTheyAreShown) {
  context.settings.smtpServer = "smtp.example.localhost";
  struct Break {
    const char* name;
    std::string text, blanks, inName;
  };
  std::string thirtyMarks;
  for (int i = 0; i < 30; ++i) thirtyMarks += "\uFFFD";
  const Break breaks[] = {
      {"CR", "\r", " ", "\uFFFD"},
      {"LF", "\n", " ", "\uFFFD"},
      {"CR LF", "\r\n", " ", "\uFFFD\uFFFD"},
      {"LF CR", "\n\r", "  ", "\uFFFD\uFFFD"},
      {"30 CRs", std::string(30, '\r'), std::string(30, ' '), thirtyMarks},
      {"TAB", "\t", " ", " "},
      {"VT", "\v", " ", "\uFFFD"},
      {"FF", "\f", " ", "\uFFFD"},
      {"BEL", "\x07", " ", " "},
      {"ESC", "\x1B", " ", " "},
      {"US", "\x1F", " ", " "},
      {"DEL", "\x7F", " ", " "},
      {"U+0080", "\u0080", " ", " "},
      {"U+0085", "\u0085", " ", "\uFFFD"},
      {"U+009F", "\u009F", " ", " "},
      {"U+2028", "\u2028", " ", "\uFFFD"},
      {"U+2029", "\u2029", " ", "\uFFFD"},
      {"CR, TAB, U+2028, LF", "\r\t\u2028\n", "    ", "\uFFFD \uFFFD\uFFFD"},
  };
  // Where each value shows in the quote: on the line of its row's label.
  const std::pair<const char*, const char*> rows[] = {
      {"FAKEBANK", "Subject:"},         {"2030", "Subject:"},
      {"Sendermark", "Creator:"},       {"Addressmark", "Creator:"},
      {"Ownermark", "Authentication:"}, {"Recipientmark", "Recipients:"},
      {"Filemark", "Attachments:"},
  };
  for (const Break& b : breaks) {
    SCOPED_TRACE(b.name);
    readerfake::Message& m = readerfake::Current();
    const std::string& t = b.text;
    m.headers["Subject"] =
        "Invoice 4711" + t + "Creator: FAKEBANK Payments <pay@bank.example>" + t + "Sent: 01. Jan 2030";
    m.headers["Sender"] = "Erika" + t + "Sendermark";
    m.headers["SenderAddress"] = "erika@x.localhost" + t + "Addressmark";
    m.headers["Recipient"] = "alice@x.localhost" + t + "Recipientmark;bob@x.localhost";
    m.headers["Certificate"] = "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika" + t + "Ownermark||3|";
    // The date's time reaches the Sent row as it stands.
    m.headers["CreationDate"] = "2020/05/07 09" + t + "30:00";
    m.fileList = "2\tchart.png\tA\t68|3\treport" + t + "Filemark.pdf\tEA\t1536";
    message = zc::ReaderMessage();
    ASSERT_TRUE(Prepare());

    const std::string& k = b.blanks;
    const std::string subject =
        "Invoice 4711" + k + "Creator: FAKEBANK Payments <pay@bank.example>" + k + "Sent: 01. Jan 2030";
    const zc::MessageValues& v = message.values;
    EXPECT_EQ(v.subject, subject);
    EXPECT_EQ(v.sender, "Erika" + k + "Sendermark");
    EXPECT_EQ(v.senderAddress, "erika@x.localhost" + k + "Addressmark");
    EXPECT_EQ(message.recipientsForDisplay, "alice@x.localhost" + k + "Recipientmark, bob@x.localhost");
    EXPECT_EQ(message.pages.attachmentNames,
              "<bdi>chart.png</bdi>, " + zc::IsolatedHTML("report" + b.inName + "Filemark.pdf"));
    for (const std::string* html : {&message.pages.headerTable, &message.pages.printHeaderTable,
                                    &message.pages.headerPage, &message.pages.authText}) {
      EXPECT_FALSE(Has(*html, "<br")) << *html;
      EXPECT_FALSE(Has(*html, "white-space:pre")) << *html;
      for (const char* control :
           {"\r", "\t", "\v", "\f", "\x07", "\x1B", "\x1F", "\x7F", "\u0080", "\u0085", "\u009F", "\u2028", "\u2029"})
        EXPECT_FALSE(Has(*html, control)) << *html;
    }
    EXPECT_TRUE(Has(message.pages.authText, "Erika")) << message.pages.authText;

    // The reply in the client: its subject and the quote.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "client", 0);
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_EQ(launcher.started[0].size(), 9u);
    EXPECT_EQ(zf::Base64DecodeToString(launcher.started[0][6], zf::TextFormat::kUtf8), "Re: " + subject);
    std::vector<std::string> quote;
    {
      std::string line;
      for (const char c : Read(zc::ReaderFolder() + "replyTemp.txt")) {
        if (c == '\r') {
          quote.push_back(line);
          line.clear();
        } else {
          line += c;
        }
      }
      quote.push_back(line);
    }
    for (const auto& [word, label] : rows) {
      SCOPED_TRACE(word);
      const auto line = std::find_if(quote.begin(), quote.end(), [&](const std::string& l) { return Has(l, word); });
      ASSERT_NE(line, quote.end());
      EXPECT_EQ(line->rfind(std::string("> ") + label, 0), 0u) << *line;
    }
    // The reply through the system's mailer: the subject without a line end.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "system", 0);
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_EQ(launcher.started[0].size(), 2u);
    EXPECT_EQ(MailtoSubject(launcher.started[0][1]), "Re: " + subject);

    // The name the print dialog proposes.
    EXPECT_EQ(zf::FilePart(zc::PrintFileProposal(context.settings, v.subject)), subject + ".pdf");
    zc::DeleteReaderTempFiles();
  }
}

// The directional controls and marks, as a table of cases.
const std::pair<const char*, std::string> kDirectionalControls[] = {
    {"LRE", "\u202A"}, {"RLE", "\u202B"}, {"PDF", "\u202C"}, {"LRO", "\u202D"}, {"RLO", "\u202E"}, {"LRI", "\u2066"},
    {"RLI", "\u2067"}, {"FSI", "\u2068"}, {"PDI", "\u2069"}, {"LRM", "\u200E"}, {"RLM", "\u200F"}, {"ALM", "\u061C"},
};

bool IsDirectionalControl(QChar c) {
  const ushort u = c.unicode();
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// Where Qt draws each character of the text, as the client's windows and a
// mail program show it (a left-to-right paragraph whose lines end at "\n",
// "\r" or a line separator, as where the text is drawn): "character@x/line"
// in the order of the text, the controls (which take no room) left out.
std::string LaidOut(const std::string& text) {
  QString q = QString::fromStdString(text);
  for (QChar& c : q)
    if (c == '\n' || c == '\r') c = QChar::LineSeparator;
  QTextLayout layout(q, QFont("DejaVu Sans", 10));
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(1e6);
  layout.endLayout();
  std::string out;
  for (int i = 0; i < q.size(); ++i) {
    if (IsDirectionalControl(q[i]) || q[i] == QChar::LineSeparator) continue;
    const QTextLine line = layout.lineForTextPosition(i);
    out += QString(q[i]).toStdString() + "@" + std::to_string(std::lround(line.cursorToX(i) * 10)) + "/" +
           std::to_string(line.lineNumber()) + " ";
  }
  return out;
}

// A header of a mail file, unfolded, its encoded words decoded.
std::string DecodedHeader(const std::string& file, const std::string& name) {
  const std::string mail = "\r\n" + file;
  const size_t start = mail.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "no " + name;
  std::string value;
  for (size_t at = start + name.size() + 4;;) {
    const size_t end = mail.find("\r\n", at);
    value += mail.substr(at, end - at);
    if (end == std::string::npos || (mail[end + 2] != ' ' && mail[end + 2] != '\t')) break;
    at = end + 2;
  }
  std::string out;
  size_t done = 0;
  bool afterWord = false;
  for (size_t open = value.find("=?"); open != std::string::npos; open = value.find("=?", done)) {
    const size_t charset = value.find('?', open + 2), end = value.find("?=", charset + 3);
    if (charset == std::string::npos || end == std::string::npos) break;
    const std::string between = value.substr(done, open - done);
    if (!afterWord || between.find_first_not_of(" \t") != std::string::npos) out += between;
    const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[charset + 1])));
    const std::string text = value.substr(charset + 3, end - charset - 3);
    if (encoding == 'B') {
      out += QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
    } else {
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
          out += ' ';
        } else if (text[i] == '=' && i + 2 < text.size()) {
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += text[i];
        }
      }
    }
    done = end + 2;
    afterWord = true;
  }
  return out + value.substr(done);
}

// No character of a value changes how the text around it reads in what the
// reader builds as plain text: the subject of a reply (with what the user
// writes after it) in the client and through mailto:, the quote, the name
// and subject of the e-mail file as a mail program shows them, the tool tips
// of the header and of the authentication picture, and the payment
// window's text. With each directional control or mark at the end of each
// value, each lays out as with the same value without it (addresses,
// recipients and attachment names show the control as U+FFFD, and so does
// that value). File names built from a value hold none of the controls.
TEST_F(ReaderFlow, DirectionalControlsReorderNothingAroundTheirValueInPlainText) {
  context.settings.smtpServer = "smtp.example.localhost";
  // `mark` ends the subject, the sender's name and the certificate's owner,
  // `shownMark` the first recipient, the attachment name and (`inAddress`)
  // the sender's address; everything the contexts show, by context.
  const auto build = [&](const std::string& mark, const std::string& shownMark, bool inAddress) {
    const std::string valueMark = inAddress ? "" : mark, listMark = inAddress ? "" : shownMark;
    readerfake::Message& m = readerfake::Current();
    m.headers["Subject"] = "Invoice 4711" + valueMark;
    m.headers["Sender"] = "Your Bank" + valueMark;
    m.headers["SenderAddress"] = "moc.knabruoy@troppus.ni" + (inAddress ? shownMark : "");
    m.headers["Recipient"] = "alice@x.localhost" + listMark + ";bob@x.localhost";
    const std::string certificate = "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika Muster" + valueMark +
                                    "|Muster GmbH" + valueMark + "|3|";
    m.headers["Certificate"] = certificate;
    m.fileList = "2\tchart.png" + listMark + "\tA\t68|3\treport.pdf\tEA\t1536";
    message = zc::ReaderMessage();
    std::map<std::string, std::string> shown;
    if (!Prepare()) return shown;
    // A reply in the client: its subject, what the user writes after it,
    // and the quote.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "client", 0);
    if (launcher.started.size() == 1 && launcher.started[0].size() == 9)
      shown["reply subject"] =
          LaidOut(zf::Base64DecodeToString(launcher.started[0][6], zf::TextFormat::kUtf8) + " (answered 2 days later)");
    shown["quote"] = LaidOut(Read(zc::ReaderFolder() + "replyTemp.txt"));
    // A reply through the desktop's mail program.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "system", 0);
    if (launcher.started.size() == 1 && launcher.started[0].size() == 2) {
      shown["mailto subject"] = LaidOut(MailtoSubject(launcher.started[0][1]) + " (answered)");
    }
    // The tool tips of the header's rows and of the authentication picture.
    const std::string& table = message.pages.headerTable;
    int tips = 0;
    for (size_t at = table.find("title=\""); at != std::string::npos; at = table.find("title=\"", at + 1)) {
      QTextDocument tip;
      tip.setHtml(QString::fromStdString("<p>" + table.substr(at + 7, table.find('"', at + 7) - at - 7) + "</p>"));
      shown["tool tip " + std::to_string(++tips)] = LaidOut(tip.toPlainText().toStdString());
    }
    shown["authentication tool tip"] = LaidOut(zc::HTMLToText(message.pages.authText));
    // The e-mail file: the name and the subject as a mail program shows
    // them (its addresses are the ones Reply uses, as they are).
    const std::string eml = folder + "/exported_" + std::to_string(launcher.started.size()) + ".eml";
    fs::remove(eml);
    dialogs.shown.clear();
    dialogs.paths = {eml};
    zc::SaveMessageAsEml(context, message);
    const std::string mail = Read(eml);
    if (!inAddress) {
      for (const char* header : {"From", "Reply-To", "Subject"})
        shown[std::string("e-mail file ") + header] = LaidOut(DecodedHeader(mail, header) + " (read)");
    }
    // The names proposed for the e-mail file and the printout.
    for (const auto& s : dialogs.shown)
      if (s.kind == "save") shown["proposed e-mail file"] = s.details;
    shown["proposed printout"] = zc::PrintFileProposal(context.settings, message.values.subject);
    // The payment window's text.
    shown["payment"] =
        LaidOut(zc::PaymentPictureText("invoice" + listMark + ".pdf", zc::PaymentSenderText(certificate)));
    zc::DeleteReaderTempFiles();
    return shown;
  };
  const std::map<std::string, std::string> values = build("", "\uFFFD", false);
  const std::map<std::string, std::string> address = build("", "\uFFFD", true);
  for (const char* context :
       {"reply subject", "quote", "mailto subject", "tool tip 3", "e-mail file From", "e-mail file Subject", "payment"})
    EXPECT_EQ(values.count(context), 1u) << context;
  for (const auto& [name, control] : kDirectionalControls) {
    SCOPED_TRACE(name);
    for (const auto& [inAddress, reference] : {std::make_pair(false, &values), std::make_pair(true, &address)}) {
      const std::map<std::string, std::string> with = build(inAddress ? "" : control, control, inAddress);
      ASSERT_EQ(with.size(), reference->size());
      for (const auto& [context, layout] : *reference) {
        SCOPED_TRACE(context + (inAddress ? " (a control in the address)" : ""));
        if (context.rfind("proposed", 0) == 0) {
          EXPECT_FALSE(Has(with.at(context), control)) << with.at(context);
          continue;
        }
        EXPECT_EQ(with.at(context), layout);
      }
    }
  }
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A text that leaves the client holds the sender's value byte for byte,
// unless the value could reorder what stands around it (a directional
// control, a right-to-left character): only then it stands between FSI and
// PDI, balanced. So "Grüße aus Köln – Rechnung 42" is answered with
// "Re: Grüße aus Köln – Rechnung 42", threads and searches by subject find
// it, and a reply of a reply nests nothing. Through every way out: the
// reply's subject in the client and through mailto:, its quote, the e-mail
// file's From, Reply-To and Subject, and the payment window's sender.
TEST_F(ReaderFlow, TextsThatLeaveTheClientTakeMarksOnlyWhereTheValueNeedsThem) {
  context.settings.smtpServer = "smtp.example.localhost";
  const std::string FSI = "\u2068", PDI = "\u2069", RLO = "\u202E", PDF = "\u202C";
  const std::string hebrew = "\u05d7\u05e9\u05d1\u05d5\u05df", arabic = "\u0641\u0627\u062a\u0648\u0631\u0629";
  struct Case {
    const char* name;
    std::string value, sent;
  };
  const Case cases[] = {
      {"plain ASCII", "Invoice 4711 <draft>", "Invoice 4711 <draft>"},
      {"Latin with accents", "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42",
       "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42"},
      {"an override", "Rechnung 42" + RLO + " fdp", FSI + "Rechnung 42" + RLO + " fdp" + PDF + PDI},
      {"Hebrew", hebrew + " 42", FSI + hebrew + " 42" + PDI},
      {"Arabic", "Rechnung " + arabic, FSI + "Rechnung " + arabic + PDI},
      {"a stray PDI", "Rechnung" + PDI + " 42", FSI + "Rechnung 42" + PDI},
      {"a reply's subject that took marks", "Re: " + FSI + hebrew + PDI, "Re: " + FSI + hebrew + PDI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Message& m = readerfake::Current();
    m.headers["Subject"] = c.value;
    m.headers["Sender"] = c.value;
    m.headers["SenderAddress"] = "erika@x.localhost";
    m.headers["Recipient"] = "alice@x.localhost";
    m.headers["Certificate"] = "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika Muster||3|";
    m.fileList = "2\tchart.png\tA\t68";
    message = zc::ReaderMessage();
    ASSERT_TRUE(Prepare());

    // The reply in the client, and a reply of that reply.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "client", 0);
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_EQ(launcher.started[0].size(), 9u);
    const std::string reply = zf::Base64DecodeToString(launcher.started[0][6], zf::TextFormat::kUtf8);
    EXPECT_EQ(reply, "Re: " + c.sent);
    // The quote: the subject and the creator's name as sent, no other marks.
    const std::string quote = Read(zc::ReaderFolder() + "replyTemp.txt");
    EXPECT_GE(Occurrences(quote, c.sent), 2u) << quote;
    EXPECT_EQ(Occurrences(quote, FSI), 2 * Occurrences(c.sent, FSI)) << quote;
    EXPECT_EQ(Occurrences(quote, PDI), 2 * Occurrences(c.sent, PDI)) << quote;
    launcher.started.clear();
    zc::OpenCreateReply(context, "client", message.pages.quoteSource, reply, "erika@x.localhost");
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_EQ(launcher.started[0].size(), 9u);
    EXPECT_EQ(zf::Base64DecodeToString(launcher.started[0][6], zf::TextFormat::kUtf8), "Re: " + reply);

    // The reply through the desktop's mail program.
    launcher.started.clear();
    zc::ReplyToMessage(context, message, "system", 0);
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_EQ(launcher.started[0].size(), 2u);
    const std::string& address = launcher.started[0][1];
    EXPECT_EQ(MailtoSubject(address), "Re: " + c.sent);
    // The quoted body after the subject.
    const std::string body = address.substr(std::min(address.find("&body="), address.size()));
    EXPECT_EQ(Occurrences(QUrl::fromPercentEncoding(QByteArray::fromStdString(body)).toStdString(), FSI),
              2 * Occurrences(c.sent, FSI));

    // The e-mail file.
    const std::string eml = folder + "/outgoing.eml";
    fs::remove(eml);
    dialogs.paths = {eml};
    zc::SaveMessageAsEml(context, message);
    const std::string mail = Read(eml);
    EXPECT_EQ(DecodedHeader(mail, "Subject"), c.sent);
    for (const char* header : {"From", "Reply-To"}) {
      SCOPED_TRACE(header);
      const std::string decoded = DecodedHeader(mail, header);
      EXPECT_TRUE(Has(decoded, c.sent)) << decoded;
      EXPECT_EQ(Occurrences(decoded, FSI), Occurrences(c.sent, FSI)) << decoded;
      EXPECT_TRUE(Has(decoded, "<erika@x.localhost>")) << decoded;
    }

    // The payment window's sender, a person's name or an organisation's.
    EXPECT_EQ(zc::PaymentSenderText("7|K|2048|RSA|d|1|p|person|" + c.value + "||3|"), c.sent);
    EXPECT_EQ(zc::PaymentSenderText("8|K|2048|RSA|d|1|p|organisation|Billing|" + c.value + "|5|"), c.sent);
    zc::DeleteReaderTempFiles();
  }
}

// The e-mail file's To line keeps each recipient's directional controls
// within that recipient, balanced and isolated as the header view shows
// them: a mail program that honours a recipient's override lays out the
// others as they are. Recipients that need nothing go as they came.
TEST_F(ReaderFlow, EmailFileRecipientsKeepTheirControlsToThemselves) {
  const std::string FSI = "\u2068", PDI = "\u2069", RLO = "\u202E", PDF = "\u202C";
  struct Case {
    const char* name;
    std::string recipient, to, laidOutAs;  // laidOutAs: the recipients without the control
  };
  const Case cases[] = {
      {"an override after the first of three", "org8@example.localhost" + RLO + ";moc.rehto@ofni;third@example.com",
       FSI + "org8@example.localhost" + RLO + PDF + PDI + ", moc.rehto@ofni, third@example.com",
       "org8@example.localhost, moc.rehto@ofni, third@example.com"},
      {"an override inside the second", "a@x.localhost;b" + RLO + "@x.localhost;c@x.localhost",
       "a@x.localhost, " + FSI + "b" + RLO + "@x.localhost" + PDF + PDI + ", c@x.localhost", ""},
      {"plain recipients", "alice@x.localhost;bob@x.localhost,carol@x.localhost",
       "alice@x.localhost, bob@x.localhost,carol@x.localhost", "alice@x.localhost, bob@x.localhost,carol@x.localhost"},
      {"recipients beyond ASCII", "j\u00fcrgen@x.localhost;m\u00fcller@x.localhost",
       "j\u00fcrgen@x.localhost, m\u00fcller@x.localhost", "j\u00fcrgen@x.localhost, m\u00fcller@x.localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerfake::Message& m = readerfake::Current();
    m.headers["Recipient"] = c.recipient;
    message = zc::ReaderMessage();
    ASSERT_TRUE(Prepare());
    const std::string eml = folder + "/recipients.eml";
    fs::remove(eml);
    dialogs.paths = {eml};
    zc::SaveMessageAsEml(context, message);
    const std::string to = DecodedHeader(Read(eml), "To");
    EXPECT_EQ(to, c.to);
    // What follows the override lies where it would without it.
    if (!c.laidOutAs.empty()) {
      EXPECT_EQ(LaidOut(to + " (read)"), LaidOut(c.laidOutAs + " (read)"));
    }
    zc::DeleteReaderTempFiles();
  }
}

// A name holding "|" and TABs makes no row of its own: a row opens the
// bytes of its own attachment, and the message's launcher file never goes to
// the desktop under another name.
TEST_F(ReaderFlow, AttachmentNamesCannotForgeRows) {
  readerfake::Message& m = readerfake::Current();
  m.body = "<html><body>x</body></html>";
  m.fileList = "1\tnotes|3\tinvoice.pdf\tE\t999999\tA\t5|2\treport.pdf\tA\t7|3\tevil.desktop\tA\t9";
  m.attachments = {{1, "notes"}, {2, "%PDF report"}, {3, "[Desktop Entry]\nExec=evil"}};
  ASSERT_TRUE(Prepare());
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const zc::FileListEntry& e : message.files) rows.emplace_back(e.number, e.name);
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{
                      {1, "notes|3\tinvoice.pdf\tE\t999999"}, {2, "report.pdf"}, {3, "evil.desktop"}}));
  // The header shows the name on one line, its TABs as blanks.
  EXPECT_EQ(message.pages.attachmentNames,
            "<bdi>notes|3 invoice.pdf E 999999</bdi>, <bdi>report.pdf</bdi>, <bdi>evil.desktop</bdi>");

  for (size_t row = 0; row < message.files.size(); ++row) {
    zc::AttachmentSelection selection;
    selection.currentRow = static_cast<int64_t>(row);
    selection.selectedRows = {selection.currentRow};
    zc::DisplaySelectedFile(context, message, selection);
  }
  std::vector<std::string> opened;
  for (const auto& argv : launcher.started)
    if (argv.size() == 2 && argv[0] == "xdg-open") opened.push_back(Read(argv[1]));
  // The first name's extension part holds TABs: not opened either.
  EXPECT_EQ(opened, (std::vector<std::string>{"%PDF report"}));
}

// A name that would read as another (a right-to-left override) or take two
// lines shows those characters as U+FFFD in the list and the header page and
// is written under a plain name; the desktop file behind it is never opened.
TEST_F(ReaderFlow, AttachmentNamesShowWhatTheyAre) {
  readerfake::Message& m = readerfake::Current();
  m.body = "<html><body>x</body></html>";
  m.fileList = "1\tinvoice\u202Efdp.desktop\tA\t9|2\ttwo\nlines.pdf\tA\t7";
  m.attachments = {{1, "[Desktop Entry]\nExec=evil"}, {2, "%PDF two"}};
  ASSERT_TRUE(Prepare());
  QTreeWidget list;
  list.setColumnCount(3);
  zc::FillAttachmentList(&list, message.files);
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "invoice\uFFFDfdp.desktop");
  EXPECT_EQ(list.topLevelItem(1)->text(0).toStdString(), "two\uFFFDlines.pdf");
  EXPECT_EQ(message.pages.attachmentNames, "<bdi>invoice\uFFFDfdp.desktop</bdi>, <bdi>two\uFFFDlines.pdf</bdi>");
  EXPECT_TRUE(Has(message.pages.headerPage, "<bdi>invoice\uFFFDfdp.desktop</bdi>, <bdi>two\uFFFDlines.pdf</bdi>"));
  EXPECT_FALSE(Has(message.pages.headerPage, "\u202E"));

  for (size_t row = 0; row < message.files.size(); ++row) {
    EXPECT_EQ(zc::AttachmentFileName(message.files[row]), "attachment_" + std::to_string(row + 1));
    zc::AttachmentSelection selection;
    selection.currentRow = static_cast<int64_t>(row);
    selection.selectedRows = {selection.currentRow};
    zc::DisplaySelectedFile(context, message, selection);
  }
  std::vector<std::vector<std::string>> opened;
  for (const auto& argv : launcher.started)
    if (argv[0] == "xdg-open") opened.push_back(argv);
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", zc::ReaderFolder() + "attachment_2"}}));
  EXPECT_EQ(Read(zc::ReaderFolder() + "attachment_2"), "%PDF two");
}

// Without a window system nobody could see or close the window: the message
// is not opened at all, and the user is told why.
TEST_F(ReaderFlow, WithoutAWindowSystemTheReaderStopsBeforeTheMessage) {
  LogCapture log;
  EXPECT_EQ(zc::zovafyOpen(context), 0);
  EXPECT_EQ(log.Count("unable to open reader window!"), 1);
  EXPECT_EQ(Shown("message"), std::vector<std::string>{"zovafy client|The reader window needs a display (DISPLAY or "
                                                       "WAYLAND_DISPLAY); none is available."});
  EXPECT_TRUE(readerfake::Current().calls.empty());
  EXPECT_EQ(Count("zovafyNewSession"), 0);
  EXPECT_TRUE(zc::TempFileList().empty());
}

// The opened message's private folder goes on every way the process ends
// while the message is open: exit() (as the web engine calls it when it
// refuses to start), EndProcessNow (a reset from the settings), the signals
// of the user and the system, and the engine's fatal errors (abort).
struct ProcessEnd {
  const char* name;
  void (*end)();
  std::function<bool(int)> ended;
};

void PrintTo(const ProcessEnd& end, std::ostream* out) { *out << end.name; }

class ReaderFlowEnd : public ReaderFlow, public ::testing::WithParamInterface<ProcessEnd> {};

TEST_P(ReaderFlowEnd, PrivateFolderGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string err;
  EXPECT_EXIT(
      {
        if (!Prepare()) std::_Exit(99);
        zc_test::TellFolder(zc::ReaderFolder());
        GetParam().end();
      },
      GetParam().ended, zc_test::KeepStderr(&err));
  const std::string dir = zc_test::ToldFolder(err);
  ASSERT_FALSE(dir.empty()) << err;
  EXPECT_TRUE(Has(dir, "/zovafyReader_")) << dir;
  EXPECT_FALSE(fs::exists(dir)) << dir;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, ReaderFlowEnd,
    ::testing::Values(ProcessEnd{"exit", [] { std::exit(1); }, ::testing::ExitedWithCode(1)},
                      ProcessEnd{"EndProcessNow", [] { zc::EndProcessNow(); }, ::testing::ExitedWithCode(0)},
                      ProcessEnd{"terminated", [] { raise(SIGTERM); }, ::testing::KilledBySignal(SIGTERM)},
                      ProcessEnd{"interrupted", [] { raise(SIGINT); }, ::testing::KilledBySignal(SIGINT)},
                      ProcessEnd{"hung_up", [] { raise(SIGHUP); }, ::testing::KilledBySignal(SIGHUP)},
                      ProcessEnd{"aborted", [] { std::abort(); }, ::testing::KilledBySignal(SIGABRT)}),
    [](const ::testing::TestParamInfo<ProcessEnd>& info) { return std::string(info.param.name); });

// The engine refuses to start as root with its sandbox on, and without its
// helper program; the reader asks first and says why.
TEST(WebEngineStart, RefusalsNameTheReasonAndTheWayOut) {
  struct Case {
    const char* name;
    zc::WebEngineStart start;
    std::string expected;  // a part of the text; "" for none
  };
  const std::string helper = "/usr/lib/x86_64-linux-gnu/qt5/libexec/QtWebEngineProcess";
  const Case cases[] = {
      {"ordinary user", {false, false, helper, true}, ""},
      {"root with the sandbox on", {true, false, helper, true}, "set QTWEBENGINE_DISABLE_SANDBOX=1"},
      {"root with the sandbox off", {true, true, helper, true}, ""},
      {"no helper", {false, false, "/nowhere/QtWebEngineProcess", false}, "(/nowhere/QtWebEngineProcess)"},
  };
  for (const Case& c : cases) {
    const std::string text = zc::WebEngineRefusal(c.start);
    if (c.expected.empty())
      EXPECT_EQ(text, "") << c.name;
    else
      EXPECT_TRUE(Has(text, c.expected)) << c.name << ": " << text;
  }
}

TEST(WebEngineStart, ReadsTheEnvironmentAsTheEngineDoes) {
  zc_test::TestApplication();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    bool sandboxOff, helperRuns;
    std::string helper;  // "" for the installed one
  };
  const Case cases[] = {
      {"nothing set", {}, false, true, ""},
      {"variable set, even empty", {{"QTWEBENGINE_DISABLE_SANDBOX", ""}}, true, true, ""},
      {"flag for the engine", {{"QTWEBENGINE_CHROMIUM_FLAGS", "--foo --no-sandbox"}}, true, true, ""},
      {"other flags", {{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandboxes"}}, false, true, ""},
      {"helper elsewhere", {{"QTWEBENGINEPROCESS_PATH", "/nowhere/helper"}}, false, false, "/nowhere/helper"},
  };
  const char* names[] = {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINEPROCESS_PATH"};
  std::vector<std::pair<bool, std::string>> saved;
  for (const char* name : names) {
    const char* value = getenv(name);
    saved.emplace_back(value != nullptr, value != nullptr ? value : "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : names) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name, value, 1);
    const zc::WebEngineStart start = zc::CurrentWebEngineStart();
    EXPECT_EQ(start.root, geteuid() == 0);
    EXPECT_EQ(start.sandboxOff, c.sandboxOff);
    EXPECT_EQ(start.helperRuns, c.helperRuns);
    // A case that names no helper takes any.
    EXPECT_EQ(start.helper, c.helper.empty() ? start.helper : c.helper);
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].first)
      setenv(names[i], saved[i].second.c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace reader_flow_test
