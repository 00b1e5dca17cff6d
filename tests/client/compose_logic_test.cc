// The compose window's rules without a window: the attachment list from
// files, drops, folders and prefills (real files in a private folder), the
// address completion as a sequence of field texts, the reminder periods,
// the editor text and title, and the connectivity check's calls into the
// SDK (the fake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/compose/address_completion.h"
#include "app/compose/compose_attachments.h"
#include "app/compose/compose_logic.h"
#include "common/log.h"
#include "fake_sdk.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/settings.h"
#include "support/seam_fakes.h"
#include "temp_dir.h"

namespace compose_logic_test {
namespace {

void WriteSized(const std::string& path, size_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
}

// Dialogs whose file requester returns several files at once.
class RequesterDialogs : public zc_test::RecordingDialogs {
 public:
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& folder,
                                     const std::string& filter) override {
    shown.push_back({"openMany", title, filter, folder});
    return chosen;
  }
  std::vector<std::string> chosen;
};

class Attachments : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    zc::SetDialogs(&dialogs_);
    mkdir(dir("a").c_str(), 0700);
    mkdir(dir("b").c_str(), 0700);
  }
  void TearDown() override { zc::SetDialogs(nullptr); }
  std::string dir(const std::string& name) const { return tmp_ / name; }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& s : dialogs_.shown)
      if (s.kind == "message") out.push_back(s.text);
    return out;
  }

  TempDir tmp_{"zc_attach_"};
  RequesterDialogs dialogs_;
};

TEST(AttachmentSize, Text) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},     {1024, "1 KB"},
      {1536, "1 KB"},       {1048575, "1023 KB"}, {1048576, "1.00 MB"},
      {1572864, "1.50 MB"}, {5000000, "4.77 MB"}, {int64_t(3) << 30, "3072.00 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(zc::AttachmentSizeText(bytes), text) << bytes;
}

TEST_F(Attachments, FilesAreAddedOnceByNameAndOnlyWhenTheyAreFiles) {
  WriteSized(dir("a/report.pdf"), 1536);
  WriteSized(dir("b/Report.PDF"), 10);
  WriteSized(dir("a/empty.txt"), 0);
  WriteSized(dir("a/big.bin"), 1048576);
  mkfifo(dir("a/pipe").c_str(), 0600);
  const std::string mixedCase = dir("b/Ärger.txt");
  WriteSized(mixedCase, 3);
  struct Case {
    std::string path;
    std::string message;  // "" when added
  };
  const std::string refusedFile = zc::Lang(508);
  const Case cases[] = {
      {dir("a/report.pdf"), ""},
      // Same name in another folder, differing in case only.
      {dir("b/Report.PDF"),
       "You are not allowed to add multiple files with the same filename.\n\nFile 'Report.PDF' "
       "is already in the list."},
      {dir("a/empty.txt"), ""},
      {dir("a/big.bin"), ""},
      {dir("a/missing.txt"), refusedFile},
      {dir("a"), refusedFile},
      {dir("a/pipe"), refusedFile},
      {mixedCase, ""},
      {dir("a/ärger.TXT"),
       "You are not allowed to add multiple files with the same filename.\n\nFile 'ärger.TXT' "
       "is already in the list."},
      {"", ""},
  };
  zc::AttachmentList list;
  size_t messages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    zc::AddAttachmentFile(list, c.path);
    const auto shown = Messages();
    if (c.message.empty()) {
      EXPECT_EQ(shown.size(), messages);
    } else {
      ASSERT_EQ(shown.size(), messages + 1);
      EXPECT_EQ(shown.back(), c.message);
      EXPECT_EQ(dialogs_.shown.back().title, "zovafy client");
    }
    messages = shown.size();
  }
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::vector<std::string>> rows = {{"report.pdf", "1 KB", dir("a/report.pdf")},
                                                      {"empty.txt", "0 B", dir("a/empty.txt")},
                                                      {"big.bin", "1.00 MB", dir("a/big.bin")},
                                                      {"Ärger.txt", "3 B", mixedCase}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(list[i].name, rows[i][0]);
    EXPECT_EQ(list[i].size, rows[i][1]);
    EXPECT_EQ(list[i].path, rows[i][2]);
  }
}

TEST_F(Attachments, DroppedFoldersGiveTheirOwnFilesOnly) {
  mkdir(dir("a/sub").c_str(), 0700);
  mkdir(dir("a/sub/deeper").c_str(), 0700);
  WriteSized(dir("a/one.txt"), 1);
  WriteSized(dir("a/two.txt"), 2);
  WriteSized(dir("a/sub/inner.txt"), 3);
  WriteSized(dir("a/sub/deeper/deep.txt"), 4);
  WriteSized(dir("b/single.txt"), 5);
  struct Case {
    std::string dropped;
    std::vector<std::string> names;  // sorted
    size_t messages;
  };
  const Case cases[] = {
      {dir("a"), {"one.txt", "two.txt"}, 0},
      {dir("a") + "/", {"one.txt", "two.txt"}, 0},
      // A trailing line feed gives an empty last field; missing paths are
      // skipped without a word.
      {dir("b/single.txt") + "\n" + dir("nothing") + "\n", {"single.txt"}, 0},
      {dir("a/sub") + "\n" + dir("b/single.txt"), {"inner.txt", "single.txt"}, 0},
      // The same file twice: the second is refused by name.
      {dir("b/single.txt") + "\n" + dir("b/single.txt"), {"single.txt"}, 1},
      {"", {}, 0},
      {"\n\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    dialogs_.shown.clear();
    zc::AttachmentList list;
    zc::AddDroppedFiles(list, c.dropped);
    std::vector<std::string> names;
    for (const auto& row : list) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(Messages().size(), c.messages);
  }
}

TEST_F(Attachments, PrefillNamesAreUnescapedAndKeepTheirOrder) {
  WriteSized(dir("a/z \"quoted\".txt"), 1);
  WriteSized(dir("a/a.txt"), 2);
  WriteSized(dir("a/ü.txt"), 3);
  // As the command line writes the list: "/" escaped too.
  auto escaped = [](std::string path) {
    std::string out;
    for (char c : path) {
      if (c == '"' || c == '\\' || c == '/') out += '\\';
      out += c;
    }
    return out;
  };
  const std::string json = "{\"" + escaped(dir("a/z \"quoted\".txt")) + "\":{},\"" + escaped(dir("a/a.txt")) + "\":{}}";
  struct Case {
    std::string json;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {json, {"z \"quoted\".txt", "a.txt"}},
      {"{\"" + dir("a/\\u00fc.txt") + "\":{}}", {"ü.txt"}},
      {"", {}},
      {"{}", {}},
      {"{\"" + dir("a/a.txt"), {}},          // malformed
      {"[\"" + dir("a/a.txt") + "\"]", {}},  // not an object
      {"not json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    zc::AttachmentList list;
    zc::AddPrefillAttachments(list, c.json);
    std::vector<std::string> names;
    for (const auto& row : list) names.push_back(row.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(Attachments, RequesterAddsEveryChosenFileInOrder) {
  WriteSized(dir("a/x.txt"), 1);
  WriteSized(dir("b/x.txt"), 1);
  WriteSized(dir("a/y.txt"), 1);
  dialogs_.chosen = {dir("a/x.txt"), dir("b/x.txt"), dir("a/gone.txt"), dir("a/y.txt")};
  zc::AttachmentList list;
  zc::AddFilesRequester(list);
  ASSERT_EQ(dialogs_.shown.front().kind, "openMany");
  EXPECT_EQ(dialogs_.shown.front().title, "Add files");
  EXPECT_EQ(dialogs_.shown.front().text, "All Files (*.*)|*.*");
  // The duplicate and the missing file are refused; the next file still comes.
  EXPECT_EQ(zc::AttachmentPaths(list), (std::vector<std::string>{dir("a/x.txt"), dir("a/y.txt")}));
  EXPECT_EQ(Messages().size(), 2u);
  // Cancelling adds nothing.
  dialogs_.chosen.clear();
  zc::AddFilesRequester(list);
  EXPECT_EQ(list.size(), 2u);
}

TEST(Completion, LastSeparator) {
  struct Case {
    std::string text, s1, s2, s3;
    int64_t position;
  };
  const Case cases[] = {
      {"", ",", ";", " ", 0},        {"abc", ",", ";", " ", 0},   {"a,b", ",", ";", " ", 2},
      {"a,b;c d", ",", ";", " ", 6}, {"a; b", ",", ";", " ", 3},  {"x,", ",", ";", " ", 2},
      {"aXbxc", "x", "", "", 4},     {"aXbxc", "X", "", "", 4},   {"ä,ö", ",", ";", " ", 2},
      {"ab--c", "--", "-", "", 4},   {"ab--c", "-", "--", "", 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zc::FindLastSeparator(c.text, c.s1, c.s2, c.s3), c.position) << c.text << " / " << c.s1;
}

// One field typed into step by step: each step is the field's text after the
// user's change, and what the field shows afterwards.
TEST(Completion, SequencesOfOneField) {
  const std::vector<std::string> book = {"john@x.org", "mary@y.org",   "anna@b.org",
                                         "anne@c.org", "o'neil@z.org", "jürgen@exämple.org"};
  struct Step {
    std::string typed;
    bool changed;
    std::string shown;
    int64_t start, length;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"prefix completes and comma accepts",
       {{"j", true, "john@x.org", 2, 500}, {"jo", true, "john@x.org", 3, 500}, {"jo,", true, "john@x.org;", 12, 0}}},
      {"after an accepted address and a blank",
       {{"j", true, "john@x.org", 2, 500},
        {"j;", true, "john@x.org;", 12, 0},
        {"john@x.org; ", false, "", 0, 0},
        {"john@x.org; m", true, "john@x.org; mary@y.org", 14, 500},
        {"john@x.org; ma", true, "john@x.org; mary@y.org", 15, 500},
        {"john@x.org; ma;", true, "john@x.org; mary@y.org;", 24, 0}}},
      {"deleting never completes",
       {{"j", true, "john@x.org", 2, 500},
        {"j", false, "", 0, 0},
        {"", false, "", 0, 0},
        {"j", true, "john@x.org", 2, 500}}},
      {"first of two same-prefix addresses",
       {{"ANN", true, "anna@b.org", 4, 500}, {"anne", true, "anne@c.org", 5, 500}}},
      {"unknown prefix suggests nothing and a separator accepts nothing",
       {{"q", false, "", 0, 0}, {"q,", false, "", 0, 0}}},
      {"blank accepts like a comma", {{"o'", true, "o'neil@z.org", 3, 500}, {"o' ", true, "o'neil@z.org;", 14, 0}}},
      {"case and letters beyond ASCII",
       {{"JÜ", true, "jürgen@exämple.org", 3, 500}, {"JÜ;", true, "jürgen@exämple.org;", 20, 0}}},
      {"a whole typed address still needs its separator",
       {{"mary@y.org", true, "mary@y.org", 11, 500}, {"mary@y.org;", true, "mary@y.org;", 12, 0}}},
  };
  int field = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "test-" + std::to_string(++field);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.typed);
      const zc::CompletionResult r = zc::AutoCompleteRecipients(key, s.typed, book, 1);
      EXPECT_EQ(r.changed, s.changed);
      if (!s.changed) continue;
      EXPECT_EQ(r.text, s.shown);
      EXPECT_EQ(r.selectStart, s.start);
      EXPECT_EQ(r.selectLength, s.length);
    }
  }
}

TEST(Completion, FieldsKeepTheirOwnState) {
  const std::vector<std::string> book = {"john@x.org"};
  EXPECT_TRUE(zc::AutoCompleteRecipients("state-a", "jo", book, 1).changed);
  // Another field has not seen a text yet: it completes its first letter.
  EXPECT_TRUE(zc::AutoCompleteRecipients("state-b", "j", book, 1).changed);
  // Mode 0 never accepts a pending suggestion.
  const zc::CompletionResult r = zc::AutoCompleteRecipients("state-a", "jo,", book, 0);
  EXPECT_FALSE(r.changed);
}

TEST(ComposeRules, ReminderDays) {
  zc::LoadClientCatalog("en");
  const int64_t days[] = {1, 2, 3, 5, 7, 10};
  for (int64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(zc::ReminderDays(i), days[i]);
    EXPECT_EQ(zc::ReminderIndexForDays(days[i]), i);
  }
  for (int64_t index : {-1, 6, 99}) EXPECT_EQ(zc::ReminderDays(index), 3) << index;
  for (int64_t d : {0, 4, 6, 8, 11, 99, -3}) EXPECT_EQ(zc::ReminderIndexForDays(d), -1) << d;
  // The other languages' entries start with the same numbers.
  for (const char* language : {"de", "fr", "cn"}) {
    zc::LoadClientCatalog(language);
    EXPECT_EQ(zc::ReminderIndexForDays(7), 4) << language;
  }
  zc::LoadClientCatalog("en");
}

TEST(ComposeRules, EditorTitleUrlAndAppend) {
  EXPECT_EQ(zc::ComposeEditorText("Hello", "-- \nAnna"), "Hello\n-- \nAnna");
  EXPECT_EQ(zc::ComposeEditorText("", ""), "\n");
  EXPECT_EQ(zc::ComposeEditorText("<html><body><p>Hi &amp; bye</p></body></html>", "<b>Anna</b> <i>X</i>"),
            "Hi & bye\n\nAnna X");
  EXPECT_EQ(zc::ComposeTitle("<PROVIDER> - v<VERSION> (c) <YEAR> <PROVIDER>", "4.4.2", 2031, "Test & Co"),
            "Test & Co - v4.4.2 (c) 2031 Test & Co");

  const std::pair<const char*, const char*> urls[] = {
      {"", ""},
      {"https://p.localhost", "https://p.localhost/connCheck.html"},
      {"https://p.localhost/", "https://p.localhost/connCheck.html"},
      {"https://p.localhost/v411", "https://p.localhost/v411/connCheck.html"}};
  for (const auto& [server, url] : urls) EXPECT_EQ(zc::ConnectivityCheckUrl(server), url) << server;

  EXPECT_EQ(zc::AppendAddresses("", "a@b.c"), "a@b.c");
  EXPECT_EQ(zc::AppendAddresses("x@y.z", "a@b.c; d@e.f"), "x@y.z; a@b.c; d@e.f");
  EXPECT_EQ(zc::AppendAddresses("x@y.z", ""), "x@y.z");
}

class Connectivity : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    zf::SetLogLevel(zf::kVerb);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { log_ += line + "\n"; });
  }
  void TearDown() override {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
    context.settings = zc::ClientSettings();
  }
  std::string log_;
};

TEST_F(Connectivity, OneFetchOnAFreshSessionFreedAtOnce) {
  context.settings.zovafyServer = "";
  EXPECT_TRUE(zc::ComposeConnectivityCheck(context));
  EXPECT_TRUE(fakesdk::state().calls.empty());

  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  EXPECT_TRUE(zc::ComposeConnectivityCheck(context));
  EXPECT_EQ(fakesdk::state().calls,
            (std::vector<std::string>{"zovafyNewSession|||||", "zovafySetProxy|||",
                                      "zovafyGetURL|https://p.localhost/connCheck.html", "zovafyFreeSession"}));

  // A proxy that cannot be set is only logged.
  fakesdk::Reset();
  fakesdk::state().setProxyResult = 0;
  EXPECT_TRUE(zc::ComposeConnectivityCheck(context));
  EXPECT_THAT(log_, testing::HasSubstr("WARN: ")) << log_;
  EXPECT_THAT(log_, testing::HasSubstr("WARNING: Can not set proxy! Check your values."));
  EXPECT_EQ(fakesdk::CallNames().back(), "zovafyFreeSession");

  // An empty answer.
  fakesdk::Reset();
  fakesdk::state().nullTexts = true;
  EXPECT_FALSE(zc::ComposeConnectivityCheck(context));
  EXPECT_EQ(fakesdk::CallNames().back(), "zovafyFreeSession");
}

}  // namespace
}  // namespace compose_logic_test
