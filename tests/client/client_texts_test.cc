// The client's built-in texts: the catalog's lookup rules and languages,
// placeholders, the status dialog's texts and the two boxes going through
// the dialog seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/catalog.h"
#include "services/client_texts.h"
#include "services/endpoints.h"
#include "services/sdk_gui_texts.h"
#include "services/seams.h"
#include "support/seam_fakes.h"

namespace client_texts_test {
namespace {

std::string En(int64_t id) {
  zc::LoadClientCatalog("en");
  return zc::Lang(id);
}

TEST(ClientCatalog, LookupRules) {
  struct Case {
    const char* language;
    int64_t id;
    std::string expected;
  };
  const Case cases[] = {
      {"en", 1, "zovafy client"},
      {"en", 81, "Reset\nconfiguration"},  // escapes resolved
      {"en", 203, "This free of charge service is supplied to you by <PROVIDER> and zovafy."},
      {"en", 340, "In order to activate the \u201csend\u201d button, please enter an e-mail account in settings."},
      {"en", 29, "EN"},
      {"de", 3, "Speichern"},
      {"de", 29, "DE"},
      {"fr", 4, "Annuler"},
      {"cn", 5, "确定"},
      {"xx", 3, "Save"},  // unknown language: English
      {"", 3, "Save"},
      {"en", 259, ""},         // a row with no text
      {"en", 9, ""},           // no row at all
      {"en", 100000000, "?"},  // beyond the table
      {"en", -1, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.id));
    zc::LoadClientCatalog(c.language);
    EXPECT_EQ(zc::Lang(c.id), c.expected);
    EXPECT_EQ(zc::ClientText(static_cast<int>(c.id)), c.expected);
  }
  zc::LoadClientCatalog("en");
}

TEST(ClientCatalog, LanguageRowsNameTheColumns) {
  zc::LoadClientCatalog("fr");
  const zf::LanguageTable& t = zc::ClientCatalogTable();
  EXPECT_EQ(t.languageCodes, (std::vector<std::string>{"de", "en", "fr", "cn"}));
  EXPECT_EQ(t.languageNames, (std::vector<std::string>{"Deutsch", "English", "Français", "中文 （简体）"}));
  zc::LoadClientCatalog("en");
}

// Every translation keeps the English row's placeholders and has a text
// wherever English has one.
TEST(ClientCatalog, TranslationsKeepPlaceholders) {
  const std::regex placeholder("<[A-Z]+>");
  auto placeholders = [&](const std::string& s) {
    std::multiset<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), placeholder); it != std::sregex_iterator(); ++it)
      out.insert(it->str());
    return out;
  };
  int rows = 0;
  zc::LoadClientCatalog("en");
  const int64_t last = static_cast<int64_t>(zc::ClientCatalogTable().texts.size()) - 1;
  for (int64_t id = 1; id <= last; ++id) {
    const std::string en = En(id);
    if (en.empty()) continue;
    ++rows;
    for (const char* lang : {"de", "fr", "cn"}) {
      zc::LoadClientCatalog(lang);
      const std::string t = zc::Lang(id);
      EXPECT_FALSE(t.empty()) << lang << " " << id;
      EXPECT_EQ(placeholders(t), placeholders(en)) << lang << " " << id;
    }
  }
  EXPECT_GT(rows, 180);
  zc::LoadClientCatalog("en");
}

TEST(ClientCatalog, OperatorLinkIsAnAttributeWithQuotes) {
  const std::string t = En(157);
  EXPECT_EQ(t.rfind("Creator <b><SENDERNAME></b> has been authenticated with level <LEVEL>. <a href=\"" +
                        zc::AuthenticationPageUrl() + "&amp;lg=EN\" target=\"_self\"",
                    0),
            0u)
      << t;
  EXPECT_EQ(zc::AuthenticationPageUrl().rfind("https://", 0), 0u);
  EXPECT_THAT(En(158), testing::HasSubstr("target=\"_blank\""));
}

// Rows whose wording is fixed: the general help text of the status dialog,
// the rights notice, the German reply prefix and the style of the
// authentication link.
TEST(ClientCatalog, FixedWordingOfSomeRows) {
  zf::InitErrorMessages("en");
  EXPECT_EQ(zf::GetErrorMessage(1999),
            "Sadly, there is no more detailed information about the reason for this error. Please check, if you "
            "entered all information. If the error still occurs, please contact the support of your zovafy "
            "provider.");
  struct Case {
    const char* language;
    int64_t id;
    std::string expected;
  };
  const Case cases[] = {{"en", 206, "Re:"}, {"de", 206, "Aw:"}};
  for (const Case& c : cases) {
    zc::LoadClientCatalog(c.language);
    EXPECT_EQ(zc::Lang(c.id), c.expected) << c.language << " " << c.id;
  }
  for (const char* language : {"en", "de", "fr", "cn"}) {
    SCOPED_TRACE(language);
    zc::LoadClientCatalog(language);
    EXPECT_FALSE(zc::Lang(2).empty());
    for (int64_t id : {157, 158}) EXPECT_THAT(zc::Lang(id), testing::HasSubstr("style=\"font-size: 90%;\"")) << id;
  }
  zc::LoadClientCatalog("en");
}

TEST(LangVars, FillsPairsUntilTheFirstEmptyName) {
  zc::LoadClientCatalog("en");
  EXPECT_EQ(zc::LangVars(203, "PROVIDER", "Acme <b>x</b>"),
            "This free of charge service is supplied to you by Acme <b>x</b> and zovafy.");
  EXPECT_EQ(zc::LangVars(523, "PAGE", "2", "COUNT", "7"), "2 / 7");
  EXPECT_EQ(zc::LangVars(523, "COUNT", "7", "PAGE", "2"), "2 / 7");
  // An empty first name stops before later pairs.
  EXPECT_EQ(zc::LangVars(523, "", "", "PAGE", "2"), "<PAGE> / <COUNT>");
  // Names are case-sensitive.
  EXPECT_EQ(zc::LangVars(201, "sec", "3"), "Please wait (<SEC>)...");
  EXPECT_EQ(zc::LangVars(202, "SEC", "20"), "OK (20)");
}

TEST(SdkGuiTexts, ProgressWindowTextsInEachLanguage) {
  zc::InitLanguageSdkGui("en");
  EXPECT_EQ(zc::sdkGuiText(50), "zovafy connection status...");
  EXPECT_EQ(zc::sdkGuiText(51), "connection status");
  EXPECT_EQ(zc::sdkGuiText(30), "Ok");
  EXPECT_EQ(zc::sdkGuiText(17), "");
  EXPECT_EQ(zc::sdkGuiText(100000000), "?");
  zc::InitLanguageSdkGui("de");
  EXPECT_EQ(zc::sdkGuiText(51), "Verbindungsstatus");
  zc::InitLanguageSdkGui("xx");
  EXPECT_EQ(zc::sdkGuiText(50), "zovafy connection status...");
  zc::InitLanguageSdkGui("en");
}

TEST(MessageDialogTexts, MainTextAndDetails) {
  zf::InitErrorMessages("en");
  zc::LoadClientCatalog("en");
  const std::string defaultDetails = zf::GetErrorMessage(1999);
  const std::string noMore = "No additional information available.";
  struct Case {
    int64_t code;
    std::string message, value1, value2;
    std::string text, details;
  };
  const Case cases[] = {
      // A client text with -1: the status line says 0.
      {-1, zc::Lang(508), "", "", zc::Lang(508) + "\n\nStatus-Code 0.", noMore},
      {-5, "", "", "", "\n\nStatus-Code 0.", noMore},
      // A row with a help row.
      {10, "", "", "", "Invalid login or password.\n\nStatus-Code 10.", zf::GetErrorMessage(1010)},
      // A row without a help row; the own message is not used.
      {64, "own", "", "", zf::GetErrorMessage(64) + "\n\nStatus-Code 64.", noMore},
      // Placeholders of the row and of its help row.
      {60, "", "/x/a.zgf", "", "File not found: /x/a.zgf\n\nStatus-Code 60.", noMore},
      {18, "", "bob", "", zf::GetErrorMessage(18) + "\n\nStatus-Code 18.",
       zf::GetErrorMessage(1018, {{"VAL1", "bob"}})},
      // No row: the message, else "Error code not defined".
      {7, "Own explanation", "", "", "Own explanation\n\nStatus-Code 7.", defaultDetails},
      {7, "", "", "", "Error code not defined\n\nStatus-Code 7.", defaultDetails},
      // A provider's own code beyond the table gets the same fallbacks.
      {123456, "", "", "", "Error code not defined\n\nStatus-Code 123456.", defaultDetails},
      // Values are used as written, HTML included.
      {85, "", "<img src=x>", "", zf::GetErrorMessage(85, {{"VAL1", "<img src=x>"}}) + "\n\nStatus-Code 85.", noMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(zc::MessageDialogText(c.code, c.message, c.value1, c.value2), c.text);
    EXPECT_EQ(zc::MessageDialogDetails(c.code, c.message, c.value1, c.value2), c.details);
  }
  EXPECT_THAT(zc::MessageDialogText(85, "", "<img src=x>", ""), testing::HasSubstr("\"<img src=x>\""));
}

// Both boxes go through the dialog seam, so a mode without windows shows
// them too and tests can see them.
TEST(MessageBoxes, GoThroughTheDialogSeam) {
  zf::InitErrorMessages("en");
  zc_test::RecordingDialogs dialogs;
  zc::SetDialogs(&dialogs);
  zc::MessageDialog(10, "", "", "");
  zc::InfoMessage("");
  zc::SetDialogs(nullptr);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].kind, "status");
  EXPECT_EQ(dialogs.shown[0].title, "zovafy status message");
  EXPECT_EQ(dialogs.shown[0].text, "Invalid login or password.\n\nStatus-Code 10.");
  EXPECT_EQ(dialogs.shown[0].details, zf::GetErrorMessage(1010));
  EXPECT_EQ(dialogs.shown[1].kind, "message");
  EXPECT_EQ(dialogs.shown[1].title, "Info");
  EXPECT_EQ(dialogs.shown[1].text, "");
}

}  // namespace
}  // namespace client_texts_test
