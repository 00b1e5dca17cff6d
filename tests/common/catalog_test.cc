#include "common/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"

extern const unsigned char kErrorMessagesTable[];
extern const unsigned long kErrorMessagesTableSize;

namespace zf {
namespace catalog_test {
namespace {

LanguageTable Parse(const std::string& text, const std::string& wanted, const std::string& name = "test") {
  LanguageTable t;
  t.name = name;
  ParseLanguageFile(text, wanted, t);
  return t;
}

std::vector<std::string> Notices;
void CollectNotice(const std::string& message) { Notices.push_back(message); }

class NoticeCapture {
 public:
  NoticeCapture() {
    Notices.clear();
    SetLangNoticeHandler(CollectNotice);
  }
  ~NoticeCapture() { SetLangNoticeHandler(nullptr); }
};

// ---- text-table parsing ----------------------------------------------------

TEST(LanguageTable, LookupCases) {
  struct Case {
    const char* what;
    std::string text;
    const char* wanted;
    int64_t id;
    std::string expected;
  };
  const std::string head = "ID\ten\tde\n";
  const std::vector<Case> cases = {
      {"plain row", head + "1\tOne\tEins\n", "de", 1, "Eins"},
      {"last line without line feed is lost", head + "1\tOne\tEins\n2\tTwo\tZwei", "de", 2, ""},
      {"rows before the unterminated one stay", head + "1\tOne\tEins\n2\tTwo\tZwei", "de", 1, "Eins"},
      {"CR LF line ends", "ID\ten\tde\r\n1\tOne\tEins\r\n", "de", 1, "Eins"},
      {"quotes removed everywhere", "\"ID\"\t\"en\"\t\"de\"\n\"1\"\t\"One\"\t\"Ei\"ns\"\n", "de", 1, "Eins"},
      {"\\q makes a quote", head + "1\tOne\tsag \\qhallo\\q\n", "de", 1, "sag \"hallo\""},
      {"escapes resolved at lookup", head + "1\tOne\ta\\nb\\tc\n", "de", 1, "a\nb\tc"},
      {"comment row skipped", head + "#1\tOne\tEins\n", "de", 1, ""},
      {"blank rows skipped", head + "\n\n3\tThree\tDrei\n", "de", 3, "Drei"},
      {"row without number skipped", head + "x\tOne\tEins\n", "de", 0, ""},
      {"negative id skipped", head + "-2\tOne\tEins\n", "de", 2, ""},
      {"id 0 row", head + "0\tZero\tNull\n", "de", 0, "Null"},
      {"00 is not the id 0", head + "00\tZero\tNull\n", "de", 0, ""},
      {"later row with the same id wins", head + "4\tFour\tVier\n4\tFOUR\tVIER\n", "de", 4, "VIER"},
      {"empty cell takes English", head + "5\tFive\t\n", "de", 5, "Five"},
      {"missing cell takes English", head + "5\tFive\n", "de", 5, "Five"},
      {"wanted language missing: English", head + "1\tOne\tEins\n", "fr", 1, "One"},
      {"undefined id below the bound", head + "1\tOne\tEins\n", "de", 7, ""},
      {"negative id", head + "1\tOne\tEins\n", "de", -1, "?"},
      {"byte-order mark", "\xEF\xBB\xBFID\ten\tde\n1\tOne\tEins\n", "en", 1, "One"},
      {"other language's name row is no text", head + "en\tEnglish\tEnglisch\n", "de", 0, ""},
  };
  for (const Case& c : cases) {
    LanguageTable t = Parse(c.text, c.wanted);
    EXPECT_EQ(GetCatalogEntry(t, c.id), c.expected) << c.what;
  }
}

TEST(LanguageTable, HeaderCodesNamesAndChosenColumn) {
  const std::string text =
      "ID\ten\tde\tfr\n"
      "en\tEnglish\tGerman\tFrench\n"
      "de\tEnglisch\tDeutsch\tFranz\xC3\xB6sisch\n"
      "1\tOne\tEins\tUn\n";
  LanguageTable t = Parse(text, "de");
  EXPECT_EQ(t.languageCodes, (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(t.languageNames, (std::vector<std::string>{"Englisch", "Deutsch", "Franz\xC3\xB6sisch"}));
  EXPECT_EQ(t.chosen, 1);
  EXPECT_EQ(t.chosenCode, "de");
  EXPECT_EQ(t.name, "test");

  LanguageTable fallback = Parse(text, "pt");
  EXPECT_EQ(fallback.chosen, 0);
  EXPECT_EQ(fallback.chosenCode, "en");
  EXPECT_EQ(fallback.languageNames, (std::vector<std::string>{"English", "German", "French"}));
}

TEST(LanguageTable, UnusableTablesReportThroughTheHook) {
  NoticeCapture capture;
  // No TAB in the header: no languages and no texts at all.
  LanguageTable noTab = Parse("ID en de\n1\tOne\tEins\n", "de", "sdkGui");
  EXPECT_EQ(noTab.chosen, -1);
  EXPECT_EQ(GetCatalogEntry(noTab, 1), "?");
  // Neither the wanted language nor English: empty texts up to the bound.
  LanguageTable neither = Parse("ID\tde\tfr\n1\tEins\tUn\n", "it", "getSMTP");
  EXPECT_EQ(neither.chosen, -1);
  EXPECT_EQ(GetCatalogEntry(neither, 1), "");
  EXPECT_EQ(GetCatalogEntry(neither, MaxCatalogId() + 1), "?");
  EXPECT_EQ(Notices, (std::vector<std::string>{"language-file information [sdkGui] lacks languages in first line!",
                                               "Cannot find specified locale 'it' or default locale 'en'!"}));
  // The SDK default discards notices; that must be harmless.
  SetLangNoticeHandler(nullptr);
  LangNotice("dropped");
}

TEST(LanguageTable, BoundGrowsForHighIdsAndIsShared) {
  const int64_t before = MaxCatalogId();
  // An id at the bound does not move it.
  LanguageTable atBound = Parse("ID\ten\n" + std::to_string(before) + "\tEdge\n", "en");
  EXPECT_EQ(MaxCatalogId(), before);
  EXPECT_EQ(GetCatalogEntry(atBound, before), "Edge");
  EXPECT_EQ(GetCatalogEntry(atBound, before + 1), "?");

  const int64_t far = before + 50;
  LanguageTable t = Parse("ID\ten\n3\tNear\n" + std::to_string(far) + "\tFar\n", "en");
  EXPECT_EQ(MaxCatalogId(), far + 100);
  EXPECT_EQ(GetCatalogEntry(t, 3), "Near");
  EXPECT_EQ(GetCatalogEntry(t, far), "Far");
  EXPECT_EQ(GetCatalogEntry(t, far + 100), "");
  EXPECT_EQ(GetCatalogEntry(t, far + 101), "?");

  // A table parsed later starts at the shared bound.
  LanguageTable later = Parse("ID\ten\n1\tOne\n", "en");
  EXPECT_EQ(GetCatalogEntry(later, far + 100), "");
  EXPECT_EQ(GetCatalogEntry(later, far + 101), "?");
}

TEST(LanguageTable, LoadFromMemoryLengths) {
  const char data[] = "ID\ten\n1\tOne\n2\tTwo\n";
  LanguageTable whole;
  LoadLanguageFromMemory(data, "en", whole, -1);
  EXPECT_EQ(GetCatalogEntry(whole, 2), "Two");
  // Exactly the given bytes: cutting the final line feed loses row 2.
  LanguageTable cut;
  LoadLanguageFromMemory(data, "en", cut, static_cast<int64_t>(sizeof data - 2));
  EXPECT_EQ(GetCatalogEntry(cut, 1), "One");
  EXPECT_EQ(GetCatalogEntry(cut, 2), "");
  // Invalid UTF-8 is decoded to U+FFFD, not passed on.
  const char bad[] =
      "ID\ten\n1\tA\xFF"
      "B\n";
  LanguageTable decoded;
  LoadLanguageFromMemory(bad, "en", decoded, -1);
  EXPECT_EQ(GetCatalogEntry(decoded, 1),
            "A\xEF\xBF\xBD"
            "B");
  // A null address is the empty text: unusable header, no crash.
  NoticeCapture capture;
  LanguageTable none;
  none.name = "none";
  LoadLanguageFromMemory(nullptr, "en", none, 10);
  EXPECT_EQ(none.chosen, -1);
  EXPECT_EQ(Notices.size(), 1u);
}

TEST(LanguageTable, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\nb", "a\nb"},
      {"a\\tb", "a\tb"},
      {"\\qx\\q", "\"x\""},
      {"\\n\\t\\q", "\n\t\""},
      // no escape for the backslash itself
      {"\\\\n", "\\\n"},
      {"\\x\\", "\\x\\"},
      {"<VAL1>", "<VAL1>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeCatalogText(in), out) << in;
}

TEST(LanguageTable, FormatReplacesNamedPlaceholders) {
  LanguageTable t = Parse("ID\ten\n1\tA <VAL1> B <VAL2> <VAL1>\n", "en");
  struct Case {
    const char* what;
    std::vector<Placeholder> pairs;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no pairs", {}, "A <VAL1> B <VAL2> <VAL1>"},
      {"every occurrence", {{"VAL1", "x"}, {"VAL2", "y"}}, "A x B y x"},
      {"stops at the first empty name", {{"VAL1", "x"}, {"", "z"}, {"VAL2", "y"}}, "A x B <VAL2> x"},
      {"values inserted raw", {{"VAL1", "\\n\\q"}}, "A \\n\\q B <VAL2> \\n\\q"},
      {"unknown name", {{"NO", "5"}}, "A <VAL1> B <VAL2> <VAL1>"},
      {"value holding its own placeholder", {{"VAL1", "<VAL1>"}}, "A <VAL1> B <VAL2> <VAL1>"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatErrorMessage(t, 1, c.pairs), c.expected) << c.what;
  EXPECT_EQ(FormatErrorMessage(t, 2, {{"VAL1", "x"}}), "");
  EXPECT_EQ(FormatErrorMessage(t, -1, {{"VAL1", "x"}}), "?");
}

// ---- language from the environment -----------------------------------------

class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kVars[] = {"LANGUAGE", "LANG", "GDM_LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(Environment, SystemLanguage) {
  struct Case {
    const char* language;
    const char* lang;
    const char* gdmLang;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "en"},       {"", "", "", "en"},
      {nullptr, "de_DE.UTF-8", nullptr, "de"}, {nullptr, "fr_FR", nullptr, "fr"},
      {nullptr, "EN_US", nullptr, "en"},       {nullptr, "zh_CN.UTF-8", nullptr, "cn"},
      {nullptr, "zh_SG", nullptr, "cn"},       {nullptr, "zh", nullptr, "cn"},
      {nullptr, "zh_TW.UTF-8", nullptr, "en"}, {nullptr, "zh_hk", nullptr, "en"},
      {nullptr, "zh_MO", nullptr, "en"},       {nullptr, "pt_BR", nullptr, "pt"},
      {"fr_FR", "de_DE.UTF-8", nullptr, "fr"}, {"", "de_DE.UTF-8", nullptr, "de"},
      {"de:en", nullptr, nullptr, "de"},       {"zh_TW:zh_CN", nullptr, nullptr, "en"},
      {nullptr, nullptr, "fr_FR", "fr"},       {nullptr, "", "de_AT", "de"},
      {nullptr, "de_DE", "fr_FR", "de"},
  };
  for (const Case& c : cases) {
    Set("LANGUAGE", c.language);
    Set("LANG", c.lang);
    Set("GDM_LANG", c.gdmLang);
    EXPECT_EQ(GetSystemLanguage(), c.expected)
        << "LANGUAGE=" << (c.language ? c.language : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)")
        << " GDM_LANG=" << (c.gdmLang ? c.gdmLang : "(unset)");
  }
}

// ---- the built-in ErrorMessages catalog ------------------------------------

const std::vector<std::string> kLanguages = {"en", "de", "fr", "cn"};

std::set<int64_t> CatalogIds() {
  std::set<int64_t> ids;
  const int64_t codes[] = {0,  1,  2,  3,  4,  5,  6,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21,
                           22, 23, 24, 25, 30, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49, 52, 53, 54,
                           55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                           73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 97, 98, 99};
  ids.insert(std::begin(codes), std::end(codes));
  for (int64_t id = 200; id <= 206; ++id) ids.insert(id);
  for (int64_t id = 301; id <= 330; ++id)
    if (id != 316) ids.insert(id);
  ids.insert(999);
  const int64_t helped[] = {2,  4,  5,  10, 11, 13, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25,
                            40, 42, 43, 44, 45, 46, 52, 55, 58, 59, 62, 74, 77, 78, 80};
  for (int64_t code : helped) ids.insert(1000 + code);
  ids.insert(1000);
  ids.insert(1999);
  for (int64_t id = 2000; id <= 2006; ++id) ids.insert(id);
  return ids;
}

std::string CatalogData() {
  return std::string(reinterpret_cast<const char*>(kErrorMessagesTable), kErrorMessagesTableSize);
}

LanguageTable LoadCatalog(const std::string& language) {
  LanguageTable t;
  t.name = "ErrorMessages";
  LoadLanguageFromMemory(kErrorMessagesTable, language, t, static_cast<int64_t>(kErrorMessagesTableSize));
  return t;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    cells.push_back(line.substr(start, tab - start));
  cells.push_back(line.substr(start));
  return cells;
}

// The raw (still escaped) text rows of the data file, by id.
std::map<int64_t, std::vector<std::string>> RawTextRows(std::vector<int64_t>* order = nullptr) {
  std::map<int64_t, std::vector<std::string>> rows;
  const std::string data = CatalogData();
  size_t pos = data.find('\n') + 1;
  for (size_t end; (end = data.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::vector<std::string> cells = SplitTabs(data.substr(pos, end - pos));
    if (cells[0].empty() || cells[0].find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t id = std::stoll(cells[0]);
    if (order) order->push_back(id);
    rows[id] = cells;
  }
  return rows;
}

TEST(ErrorMessagesData, FileFormat) {
  const std::string data = CatalogData();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), '\n');
  EXPECT_TRUE(IsValidUtf8(data));
  EXPECT_THAT(data, testing::Not(testing::HasSubstr("\""))) << "a literal quote is lost when read; write \\q";
  EXPECT_THAT(data, testing::Not(testing::HasSubstr("\r")));
  EXPECT_EQ(data.substr(0, data.find('\n')), "ID\ten\tde\tfr\tcn");

  const std::string names =
      "\tEnglish\tDeutsch\tFran\xC3\xA7"
      "ais\t\xE4\xB8\xAD\xE6\x96\x87 \xEF\xBC\x88\xE7\xAE\x80\xE4\xBD\x93\xEF\xBC\x89\n";
  for (const std::string& code : kLanguages) EXPECT_THAT(data, testing::HasSubstr("\n" + code + names)) << code;

  size_t last = 0;
  for (const char* section : {"\n# error-messages (offset 0)\n", "\n# zovabox errors (offset 300)\n",
                              "\n# help information (offset 1000)\n", "\n# dialog information\n"}) {
    const size_t at = data.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, last) << section;
    last = at;
  }

  std::vector<int64_t> order;
  const auto rows = RawTextRows(&order);
  EXPECT_EQ(order.size(), 147u);
  EXPECT_EQ(std::set<int64_t>(order.begin(), order.end()), CatalogIds());
  for (const auto& [id, cells] : rows) EXPECT_EQ(cells.size(), 5u) << "row " << id;
}

TEST(ErrorMessagesData, TranslationsKeepPlaceholdersAndEscapes) {
  const std::regex token(R"(<[A-Z0-9]+>|\\[nqt])");
  auto tokens = [&](const std::string& s) {
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), token); it != std::sregex_iterator(); ++it)
      found.insert(it->str());
    return found;
  };
  for (const auto& [id, cells] : RawTextRows()) {
    const bool englishOnly = (id >= 301 && id <= 330) || id == 1000;
    for (size_t col = 2; col < cells.size(); ++col) {
      const bool mustBeEmpty = englishOnly || (id == 59 && col >= 3);
      if (mustBeEmpty) {
        EXPECT_EQ(cells[col], "") << "row " << id << " column " << col;
        continue;
      }
      EXPECT_NE(cells[col], "") << "row " << id << " column " << col;
      EXPECT_EQ(tokens(cells[col]), tokens(cells[1])) << "row " << id << " column " << col;
    }
  }
}

// "Please ask" is "Bitten Sie" in German, not "Bitte bitten Sie".
TEST(ErrorMessagesData, GermanRequestsAskOnce) {
  for (const auto& [id, cells] : RawTextRows())
    EXPECT_THAT(zf::AsciiLower(cells[2]), testing::Not(testing::HasSubstr("bitte bitten"))) << "row " << id;
  EXPECT_EQ(GetCatalogEntry(LoadCatalog("de"), 1062),
            "Die Datei ist keine zovafy-Datei oder sie ist besch\xC3\xA4"
            "digt. Bitten Sie den Absender, sie erneut zu senden.");
}

TEST(ErrorMessagesCatalog, EnglishTextsAreExact) {
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {0, "Success"},
      {1, "Invalid session. Please check your internet connection."},
      {2, "Missing parameters."},
      {3, "Wrong protocol. Use a https:// connection for zovafy (SSL) in your configuration."},
      {4, "Outdated zovafy software!"},
      {5, "Your zovafy provider does not support the zovafy provider lookup service."},
      {6, "The account was locked due to possible misuse. Please try again in 10 minutes."},
      {10, "Invalid login or password."},
      {11, "Invalid identity-file."},
      {12, "Maximum 500 recipients allowed per operation"},
      {13, "The monthly transaction limit was reached."},
      {14, "The monthly transaction limit for free transactions was reached."},
      {15, "You reached the maximum number of transactions per second. Please try again later."},
      {16, "Invalid session file."},
      {17, "Invalid e-mail address for communication and notifications."},
      {18, "Invalid login with old password."},
      {20, "Sorry, but this transaction can not be opened."},
      {21,
       "Sorry, but this transaction can not be opened. The sender of this transaction stated, that the recipient needs "
       "to be authenticated."},
      {22, "The message gets not opened, because you decided that the senders authentication level is not sufficient."},
      {23, "The clearing service will not deliver this message key because of invalid sender information."},
      {24,
       "The clearing service can not deliver the key, since the sender (or his zovafy provider) prohibited delivery "
       "through clearing-roaming."},
      {25, "Sorry, but this transaction can not be opened, because you are not the desired recipient."},
      {30, "The identity file cannot be delivered. Please note that you need to be authenticated."},
      {39, "Your zovachat membership is expired."},
      {40, "Your zovamail professional membership has expired."},
      {42, "Your unlock code is not valid for this identity file!"},
      {43, "You are not allowed to post zovabill transactions."},
      {44, "You are not allowed to post zovapay transactions."},
      {45,
       "One of the recipients e-mail addresses is blocked by your zovapay exclusion filter list.\nAffected address: "
       "<VAL2>"},
      {46, "You are not allowed to create your own zovaboxes."},
      {47, "This zovabox exceeds its size limit."},
      {48, "The zovabox could not be found."},
      {49, "Maximum size is exceeded"},
      {52, "A problem occurred while securely accessing the internet (SSL/TLS handshake failed)."},
      {53, "Your zovafy provider currently has zovabox in maintenance mode. Please try again later."},
      {54,
       "It is not possible to reset your password more than 10 times per hour. Please wait at least 1 hour before "
       "trying again."},
      {55, "The zovafy Provider Lookup Service (PLS) was not able to determine your assignment to a zovafy provider."},
      {56, "Your zovafy provider is currently in maintenance mode. Please try it later."},
      {57, "The zovafy Clearing Service is currently in maintenance mode. Please try it later."},
      {58, "Internet connection problem"},
      {59, "Internal Protocol Error"},
      {60, "File not found: <VAL1>"},
      {61, "No decrypted zovafy file available"},
      {62, "Header-information not found"},
      {63, "FileID not allowed"},
      {64, "Missing parameter. Please ensure, that you use the newest program-version."},
      {65, "Can not open the identity-file."},
      {66, "You need to be connected to a zovafy provider for this function."},
      {67, "Please compose a zovafy file at first."},
      {68, "The program runs out of memory. Please consider sending smaller attachments."},
      {69, "A file can not be opened. Please check your paths and user-rights."},
      {70, "Sorry, but the program can not access the user-home directory. Please check your rights."},
      {71, "Wrong parameter length. Please ensure, that you use the newest program-version."},
      {72, "One or more e-mail addresses are not valid."},
      {73, "Error while copying to the destination path. Please check your rights."},
      {74, "There is no valid zovabill information in this document."},
      {75, "Missing zovafy system dependencies (check needed .dll / .so). Please re-install the software."},
      {76,
       "You need to be connected using a sufficiently authenticated account (using your individual identity file)."},
      {77, "Invalid parameter."},
      {78, "The given file is already a zovabill file."},
      {79, "Only one recipient allowed for each message."},
      {80, "This message uses a compression or encryption algorithm that is not supported by your zovafy client."},
      {81, "The zovafy provider signature is missing or invalid."},
      {82, "The zovafy provider response signature is invalid."},
      {83, "The file \"<VAL1>\" can not get opened or displayed. Access to external storage has been denied."},
      {84, "The PDF document \"<VAL1>\" could not be processed."},
      {85, "Sorry, but the program can not write the path \"<VAL1>\". Please check your permissions."},
      {97,
       "Your zovafy provider does not support this function. Please contact your zovafy provider support to find out "
       "if this feature will get supported in the future."},
      {98, "User aborted"},
      {99, "Sorry, but an internal server error occurred Please contact your corresponding program support."},
      {200, "Invalid or not readable certificate."},
      {201, "The e-mail address of your certificate is not congruent with your zovafy user data."},
      {202, "The name information of your certificate is not congruent with the data in your zovafy account."},
      {203, "In order to authenticate you, your mobile phone number needs to be entered at your zovafy account data."},
      {204, "We were not able to send you your unlock code via SMS."},
      {205, "Your zovafy provider does not support this authentication method."},
      {206, "You do not have enough permissions to complete this operation"},
      {301, "There's already a box by that name."},
      {302, "There's already a folder by that name."},
      {303, "This user is a box owner."},
      {304, "The given path name is invalid."},
      {305, "You already have an invitation to this box."},
      {306, "That box name is used by another box."},
      {307, "There has been a database error."},
      {308, "Cannot open database."},
      {309, "There was an SMTP error."},
      {310, "The configuration is invalid due to hardware changes or an update."},
      {311, "Online"},
      {312, "Offline"},
      {313, "There is a file conflict."},
      {314, "There has been a write operation in a read only zovabox."},
      {315, "The db does not indicate whether another instance is running check running processes."},
      {317, "There is already a zovabox instance running on this db."},
      {318, "zovabox file with checksum mismatch."},
      {319, "The credentials for this box are invalid."},
      {320, "The provider is too old to support the needed features."},
      {321, "A zovabox invite failed."},
      {322, "The folder for a zovabox is gone."},
      {323, "Do not try port 465 as libcurl may hang up."},
      {324, "The file already exists and cannot be overwritten."},
      {325, "The current instance state is invalid for this call."},
      {326, "The given uid is invalid."},
      {327, "The given path is a folder."},
      {328, "The given box name is invalid."},
      {329, "The given role id is invalid."},
      {330, "The given box has not been posted and cannot be unsubscribed."},
      {999, "Error code not defined"},
      {2000, "zovafy status message"},
      {2001, "Status-Code <NO>."},
      {2002, "Additional information:"},
      {2003, "OK"},
      {2004, "No additional information available."},
      {2005, "Copy to clipboard"},
      {2006, "The message is now in clipboard."},
  };
  LanguageTable en = LoadCatalog("en");
  for (const auto& [id, text] : expected) EXPECT_EQ(GetCatalogEntry(en, id), text) << "id " << id;
}

TEST(ErrorMessagesCatalog, EveryIdInEveryLanguage) {
  const std::set<int64_t> ids = CatalogIds();
  for (const std::string& language : kLanguages) {
    LanguageTable t = LoadCatalog(language);
    EXPECT_EQ(t.chosenCode, language);
    EXPECT_EQ(t.languageCodes, kLanguages);
    EXPECT_EQ(t.languageNames,
              (std::vector<std::string>{"English", "Deutsch",
                                        "Fran\xC3\xA7"
                                        "ais",
                                        "\xE4\xB8\xAD\xE6\x96\x87 \xEF\xBC\x88\xE7\xAE\x80\xE4\xBD\x93\xEF\xBC\x89"}));
    for (int64_t id : ids) {
      if (id == 1000)
        EXPECT_EQ(GetCatalogEntry(t, id), "") << language;
      else
        EXPECT_NE(GetCatalogEntry(t, id), "") << language << " id " << id;
    }
    EXPECT_EQ(GetCatalogEntry(t, 7), "") << language;
    EXPECT_EQ(GetCatalogEntry(t, 316), "") << language;
    EXPECT_EQ(GetCatalogEntry(t, -1), "?") << language;
    EXPECT_EQ(GetCatalogEntry(t, 100000), "?") << language;
  }
}

TEST(ErrorMessagesCatalog, LanguagesDifferAndCode59FallsBack) {
  LanguageTable en = LoadCatalog("en");
  LanguageTable de = LoadCatalog("de");
  for (int64_t id : CatalogIds()) {
    if (id > 99) break;
    EXPECT_NE(GetCatalogEntry(de, id), GetCatalogEntry(en, id)) << "id " << id;
  }
  EXPECT_EQ(GetCatalogEntry(de, 59), "Interner Protokollfehler");
  for (const char* language : {"fr", "cn"}) {
    LanguageTable t = LoadCatalog(language);
    EXPECT_EQ(GetCatalogEntry(t, 59), "Internal Protocol Error") << language;
    EXPECT_NE(GetCatalogEntry(t, 58), GetCatalogEntry(en, 58)) << language;
  }
  // A language the catalog lacks selects English.
  LanguageTable pt = LoadCatalog("pt");
  EXPECT_EQ(pt.chosenCode, "en");
  EXPECT_EQ(GetCatalogEntry(pt, 0), "Success");
}

TEST(ErrorMessagesCatalog, PlaceholdersInTexts) {
  LanguageTable en = LoadCatalog("en");
  EXPECT_EQ(FormatErrorMessage(en, 83, {{"VAL1", "a\\qb.pdf"}}),
            "The file \"a\\qb.pdf\" can not get opened or displayed. Access to external storage has been denied.");
  EXPECT_EQ(FormatErrorMessage(en, 45, {{"VAL1", "x@example.com"}}),
            "One of the recipients e-mail addresses is blocked by your zovapay exclusion filter list.\n"
            "Affected address: <VAL2>");
  EXPECT_EQ(FormatErrorMessage(en, 45, {{"VAL2", "x@example.com"}}),
            "One of the recipients e-mail addresses is blocked by your zovapay exclusion filter list.\n"
            "Affected address: x@example.com");
  EXPECT_EQ(FormatErrorMessage(en, 60, {{"VAL1", "/tmp/a"}}), "File not found: /tmp/a");
  EXPECT_EQ(FormatErrorMessage(en, 2001, {{"NO", "59"}}), "Status-Code 59.");
  LanguageTable de = LoadCatalog("de");
  EXPECT_EQ(FormatErrorMessage(de, 84, {{"VAL1", "r.pdf"}}),
            "Das PDF-Dokument \"r.pdf\" konnte nicht verarbeitet werden.");
  const std::string help = FormatErrorMessage(de, 1018, {{"VAL1", "anna"}});
  EXPECT_THAT(help, testing::HasSubstr("anna"));
  EXPECT_THAT(help, testing::Not(testing::HasSubstr("<VAL1>")));
}

TEST(ErrorMessagesCatalog, InitErrorMessagesFixesTheLanguage) {
  InitErrorMessages("fr");
  EXPECT_EQ(GetErrorMessage(0), "Succ\xC3\xA8s");
  EXPECT_EQ(GetErrorMessage(59), "Internal Protocol Error");
  EXPECT_EQ(GetErrorMessage(7), "");
  EXPECT_EQ(GetErrorMessage(-1), "?");
  EXPECT_EQ(GetErrorMessage(100000), "?");
  InitErrorMessages("de");
  EXPECT_EQ(GetErrorMessage(60, {{"VAL1", "x"}}), "Datei nicht gefunden: x");
}

// A fresh process per case: the catalog language is fixed on first use.
struct ProbeResult {
  std::string first;
  std::string second;
};

ProbeResult RunProbe(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argStore = {CATALOG_PROBE_PATH};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, CATALOG_PROBE_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(rc, 0);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ProbeResult r;
  const size_t nl = out.find('\n');
  r.first = out.substr(0, nl);
  if (nl != std::string::npos) r.second = out.substr(nl + 1, out.find('\n', nl + 1) - nl - 1);
  return r;
}

TEST(ErrorMessagesCatalog, FirstUseTakesTheEnvironmentLanguage) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* language;  // whose text is expected
    int64_t id;
  };
  const std::vector<Case> cases = {
      {{}, {"0"}, "en", 0},
      {{"LANG=de_DE.UTF-8"}, {"0"}, "de", 0},
      {{"LANG=fr_FR"}, {"0"}, "fr", 0},
      {{"LANG=fr_FR"}, {"59"}, "en", 59},
      {{"LANG=zh_CN.UTF-8"}, {"0"}, "cn", 0},
      {{"LANG=zh_TW"}, {"0"}, "en", 0},
      {{"LANG=zh_hk"}, {"0"}, "en", 0},
      {{"LANG=zh_MO"}, {"0"}, "en", 0},
      {{"LANG=pt_BR"}, {"0"}, "en", 0},
      {{"LANGUAGE=fr", "LANG=de_DE.UTF-8"}, {"0"}, "fr", 0},
      {{"LANGUAGE=", "LANG=de_DE.UTF-8"}, {"0"}, "de", 0},
      {{"GDM_LANG=de_DE"}, {"2001"}, "de", 2001},
      {{"LANG=fr_FR"}, {"--init", "de", "0"}, "de", 0},
  };
  std::map<std::string, LanguageTable> tables;
  for (const std::string& language : kLanguages) tables[language] = LoadCatalog(language);
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& e : c.env) what += e + " ";
    for (const std::string& a : c.args) what += a + " ";
    const ProbeResult r = RunProbe(c.env, c.args);
    const std::string expected = GetCatalogEntry(tables[c.language], c.id);
    EXPECT_EQ(r.first, expected) << what;
    EXPECT_EQ(r.second, expected) << what << "(after the environment changed)";
  }
}

}  // namespace
}  // namespace catalog_test
}  // namespace zf
