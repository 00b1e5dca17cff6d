// The session exports through dlopen, as the client calls them: arguments,
// provider data against the built-in keys of the test key set, identities,
// the getters before a login and the handle checks.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "sdk_loader.h"
#include "sdk_text_mode.h"
#include "temp_dir.h"
#include "text.h"

namespace session_exports_test {
namespace {

std::string KeyFile(const std::string& name) {
  std::ifstream in(std::string(KEYS_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string Field(const std::string& data, int n) { return zf::StringField(data, n, "|"); }

// One hex digit changed at position i.
std::string Flip(std::string hex, size_t i) {
  hex.at(i) = hex[i] == '0' ? '1' : '0';
  return hex;
}

class SessionExports : public SdkTextModesTest {
 protected:
  void TearDown() override {
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
    SdkTextModesTest::TearDown();
  }
  std::string R(ZfText result) const {
    EXPECT_NE(result, nullptr);
    return SdkTextModesTest::R(result);
  }
  // A session freed when the test ends.
  ZfSession Keep(ZfSession s) {
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  ZfSession New(const std::string& url, const std::string& data, const std::string& user = "",
                const std::string& password = "", const std::string& identity = "") {
    return Keep(Sdk().zovafyNewSession(T(url), T(data), T(user), T(password), T(identity)));
  }

  const std::string url_ = "https://provider.localhost:8443/zp";
  const std::string data2_ = KeyFile("provider_data_2.txt");

 private:
  std::vector<ZfSession> sessions_;
};

TEST_P(SessionExports, ProviderDataAgainstTheBuiltInKeys) {
  ASSERT_FALSE(data2_.empty());
  const std::string key = Field(data2_, 3);
  const std::string sig2 = Field(data2_, 2);
  const std::string sig3 = Field(KeyFile("provider_data_3.txt"), 2);
  const std::string other = KeyFile("provider_data_other.txt");
  struct Case {
    const char* what;
    std::string data;
    bool accepted;
    int64_t code;  // -1: any refusal code other than 0
  };
  const Case cases[] = {
      {"key 2", data2_, true, 0},
      {"key 3", KeyFile("provider_data_3.txt"), true, 0},
      {"key 4", KeyFile("provider_data_4.txt"), true, 0},
      {"extra field after the key", data2_ + "|more", true, 0},
      {"development key 1 not admitted", KeyFile("provider_data_1.txt"), false, 99},
      {"index 0", "0|" + sig2 + "|" + key, false, 99},
      {"index 5", "5|" + sig2 + "|" + key, false, 99},
      {"index not a number", "x|" + sig2 + "|" + key, false, 99},
      {"empty", "", false, 99},
      {"separators only", "||", false, 99},
      {"empty key", "2|" + sig2 + "|", false, 99},
      {"empty signature", "2||" + key, false, 99},
      {"one field", "2", false, 99},
      {"wrong key index", "2|" + sig3 + "|" + key, false, -1},
      {"signature of another key", "2|" + Field(other, 2) + "|" + key, false, -1},
      {"one flipped key character", "2|" + sig2 + "|" + Flip(key, key.size() / 2), false, -1},
      {"one flipped signature character", "2|" + Flip(sig2, 10) + "|" + key, false, -1},
      {"key in lower case", "2|" + sig2 + "|" + zf::ReplaceString(key, "A", "a"), true, 0},
      {"signature not hex", "2|" + std::string(sig2.size(), 'Z') + "|" + key, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LastError();
    ZfSession s = New(url_, c.data);
    const int64_t code = LastError();
    if (c.accepted) {
      EXPECT_NE(s, nullptr) << "code " << code;
      continue;
    }
    EXPECT_EQ(s, nullptr);
    if (c.code >= 0) {
      EXPECT_EQ(code, c.code);
    } else {
      EXPECT_NE(code, 0);
    }
    // The same through zovafySetProvider on a bare session.
    ZfSession bare = New("", "");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Sdk().zovafySetProvider(bare, T(url_), T(c.data)), 0);
    EXPECT_EQ(LastError(), code);
  }
}

TEST_P(SessionExports, NewSessionArguments) {
  const std::string identity7 = std::string(KEYS_DIR) + "/user_7.zif";
  struct Case {
    const char* what;
    std::string url, data, user, password, identity;
    int64_t code;  // 0: a session
  };
  const Case cases[] = {
      {"all empty: a download session", "", "", "", "", "", 0},
      {"identity file alone is ignored", "", "", "", "", "/nonexistent/x.zif", 0},
      {"provider only", url_, data2_, "", "", "", 0},
      {"provider data without URL", "", data2_, "", "", "", 0},
      {"URL without provider data", url_, "", "", "", "", 99},
      {"user without provider", "", "", "alice", "secret", "", 10},
      {"password without provider", "", "", "", "secret", "", 10},
      {"user with default identity", url_, data2_, "alice", "secret", "", 0},
      {"user with identity file", url_, data2_, "alice", "secret", identity7, 0},
      {"user without password", url_, data2_, "alice", "", "", 10},
      {"password of blanks", url_, data2_, "alice", "   ", "", 10},
      {"user of blanks", url_, data2_, "  ", "secret", "", 10},
      {"identity file missing", url_, data2_, "alice", "secret", "/nonexistent/none.zif", 65},
      {"identity path of blanks", url_, data2_, "alice", "secret", "   ", 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LastError();
    ZfSession s = New(c.url, c.data, c.user, c.password, c.identity);
    const int64_t code = LastError();
    if (c.code == 0) {
      EXPECT_NE(s, nullptr) << "code " << code;
    } else {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(code, c.code);
    }
  }
  // Null texts are empty texts.
  ZfSession s = Keep(Sdk().zovafyNewSession(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(s, nullptr);
}

TEST_P(SessionExports, IdentityFilesThatCannotBeRead) {
  TempDir folder("zf_session_");
  const std::string& dir = folder.path();
  const std::string user7 = KeyFile("user_7.zif");
  static const char kGarbage[] = "\x01\xFF\xFEgarbage that is not an identity\x00\x80";
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty.zif", ""},
      {"short.zif", "UserID=7"},
      {"garbage.zif", std::string(kGarbage, sizeof kGarbage - 1)},
      {"userid0.zif", zf::ReplaceString(user7, "UserID=7", "UserID=0")},
      {"noprovider.zif", zf::ReplaceString(user7, "ProviderID=2", "ProviderID=0")},
  };
  ZfSession s = New(url_, data2_);
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(Sdk().zovafySetUser(s, T("alice"), T("secret"), T(path)), 0);
    EXPECT_EQ(LastError(), 65);
    std::remove(path.c_str());
  }
  // A folder is not an identity file.
  EXPECT_EQ(Sdk().zovafySetUser(s, T("alice"), T("secret"), T(dir)), 0);
  EXPECT_EQ(LastError(), 65);
  // A readable one after the failures.
  EXPECT_EQ(Sdk().zovafySetUser(s, T("alice"), T("secret"), T(std::string(KEYS_DIR) + "/user_8.zif")), 1);
  EXPECT_EQ(LastError(), 0);
}

TEST_P(SessionExports, RefusedProviderLeavesNeitherProviderNorUser) {
  ZfSession s = New(url_, data2_, "alice", "secret");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Sdk().zovafySetProvider(s, T(url_), T(KeyFile("provider_data_1.txt"))), 0);
  EXPECT_EQ(LastError(), 99);
  // No provider any more: a user is refused before anything else.
  EXPECT_EQ(Sdk().zovafySetUser(s, T("alice"), T("secret"), T("")), 0);
  EXPECT_EQ(LastError(), 10);
  EXPECT_EQ(Sdk().zovafySetProvider(s, T(url_), T(KeyFile("provider_data_4.txt"))), 1);
  EXPECT_EQ(Sdk().zovafySetUser(s, T(" alice "), T(" secret "), T("")), 1);
  EXPECT_EQ(LastError(), 0);
}

TEST_P(SessionExports, SettingsAndGettersBeforeLogin) {
  ZfSession s = New(url_, data2_, "alice", "secret");
  ASSERT_NE(s, nullptr);
  for (auto getter : {Sdk().zovafyGetUsername, Sdk().zovafyGetRealUsername, Sdk().zovafyGetUserMailaddress}) {
    EXPECT_EQ(R(getter(s)), "");
    EXPECT_EQ(LastError(), 66);
  }
  EXPECT_EQ(R(Sdk().zovafyGetConfigCheckSum(s)), "");
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Sdk().zovafyGetCredits(s), 0);
  EXPECT_EQ(LastError(), 66);
  EXPECT_EQ(Sdk().zovafySetReplyAddress(s, T("reply@example.org")), 0);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Sdk().zovafySetAppData(s, T("zovafy client"), T(" 1.2.3")), 0);
  EXPECT_EQ(Sdk().zovafySetProxy(s, T(""), T(""), T("")), 1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Sdk().zovafySetProxy(s, T("127.0.0.1:3128"), T("proxyuser"), T("proxypass")), 1);
  EXPECT_EQ(LastError(), 0);
  ZfProgressCallbacks record = {};
  EXPECT_EQ(Sdk().zovafySetProgressCallbacks(s, &record), 0);
  EXPECT_EQ(Sdk().zovafySetProgressCallbacks(s, nullptr), 0);
  EXPECT_EQ(LastError(), 0);
  // Logging out a session that never logged in sends nothing and succeeds.
  EXPECT_EQ(Sdk().zovafyLogout(s), 1);
  EXPECT_EQ(Sdk().zovafyLogout(s), 1);
  EXPECT_EQ(Sdk().zovafyFreeSession(s), 0);
}

TEST_P(SessionExports, HandlesThatAreNotSessions) {
  auto tiny = std::make_unique<int32_t>(0x1234);
  ZfSession freed = Sdk().zovafyNewSession(nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(freed, nullptr);
  ASSERT_EQ(Sdk().zovafyFreeSession(freed), 0);
  struct Handle {
    const char* what;
    ZfSession handle;
    int64_t code;
  };
  const Handle handles[] = {
      {"null", nullptr, 64},
      {"a small foreign block", reinterpret_cast<ZfSession>(tiny.get()), 77},
      {"a freed session", freed, 77},
  };
  for (const Handle& h : handles) {
    SCOPED_TRACE(h.what);
    ZfSession s = h.handle;
    EXPECT_EQ(Sdk().zovafyFreeSession(s), 1);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafySetProvider(s, T(url_), T(data2_)), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafySetUser(s, T("a"), T("b"), T("")), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafySetProxy(s, T(""), T(""), T("")), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafySetAppData(s, T("x"), T("y")), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafySetReplyAddress(s, T("x@example.org")), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(R(Sdk().zovafyGetUsername(s)), "");
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(R(Sdk().zovafyGetRealUsername(s)), "");
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(R(Sdk().zovafyGetUserMailaddress(s)), "");
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(R(Sdk().zovafyGetConfigCheckSum(s)), "");
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafyGetCredits(s), 0);
    EXPECT_EQ(LastError(), h.code);
    EXPECT_EQ(Sdk().zovafyLogout(s), 0);
    EXPECT_EQ(LastError(), h.code);
    // Tests nothing, sets no code and writes nothing into what is not a session.
    ZfProgressCallbacks record = {};
    EXPECT_EQ(Sdk().zovafySetProgressCallbacks(s, &record), 0);
    EXPECT_EQ(LastError(), 0);
  }
  EXPECT_EQ(*tiny, 0x1234);
}

TEST_P(SessionExports, AFreedHandleStaysRefusedWhenNewSessionsFollow) {
  ZfSession freed = Sdk().zovafyNewSession(nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(freed, nullptr);
  ASSERT_EQ(Sdk().zovafyFreeSession(freed), 0);
  // New sessions may take the freed record's memory; never its handle.
  std::vector<ZfSession> later;
  for (int i = 0; i < 4; ++i) {
    later.push_back(New(url_, data2_));
    ASSERT_NE(later.back(), nullptr);
    EXPECT_NE(later.back(), freed);
  }
  EXPECT_EQ(Sdk().zovafyLogout(freed), 0);
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Sdk().zovafySetProvider(freed, T(""), T("")), 0);
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Sdk().zovafyFreeSession(freed), 1);
  EXPECT_EQ(LastError(), 77);
  // The new sessions are untouched.
  for (ZfSession s : later) {
    EXPECT_EQ(Sdk().zovafySetProxy(s, T(""), T(""), T("")), 1);
    EXPECT_EQ(LastError(), 0);
  }
}

TEST_P(SessionExports, HugeAndGarbageTexts) {
  std::mt19937 rng(7);
  std::string garbage(1 << 16, '\0');
  for (char& c : garbage) c = static_cast<char>(1 + rng() % 255);  // no zero inside
  const std::string huge(1 << 20, 'A');
  const std::string texts[] = {garbage, huge, "2|" + huge + "|" + huge, data2_ + garbage};
  ZfSession s = New(url_, data2_);
  ASSERT_NE(s, nullptr);
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.size());
    EXPECT_EQ(New(t, t, t, t, t), nullptr);
    EXPECT_NE(LastError(), 0);
    EXPECT_EQ(New(url_, t), nullptr);
    EXPECT_NE(LastError(), 0);
    ASSERT_EQ(Sdk().zovafySetProvider(s, T(t), T(data2_)), 1);
    EXPECT_EQ(Sdk().zovafySetUser(s, T(t), T(t), T(t)), 0);
    EXPECT_EQ(LastError(), 65);
    EXPECT_EQ(Sdk().zovafySetAppData(s, T(t), T(t)), 0);
    EXPECT_EQ(Sdk().zovafySetReplyAddress(s, T(t)), 0);
    EXPECT_EQ(Sdk().zovafySetProxy(s, T(t), T(t), T(t)), 1);
    EXPECT_EQ(Sdk().zovafySetProvider(s, T(url_), T(t)), 0);
    ASSERT_EQ(Sdk().zovafySetProvider(s, T(url_), T(data2_)), 1);
  }
}

TEST(SessionExportsUtf16, LoneSurrogatesAndUnterminatedPairs) {
  Sdk().zovafySetSingleByteEncoded(0);
  const std::u16string data = U16(KeyFile("provider_data_2.txt"));
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xDBFF, 0};
  ZfSession s = Sdk().zovafyNewSession(lone, data.c_str(), lone, lone, nullptr);
  EXPECT_NE(s, nullptr) << Sdk().zovafyLastError();
  EXPECT_EQ(Sdk().zovafySetUser(s, lone, lone, lone), 0);
  EXPECT_EQ(Sdk().zovafyLastError(), 65);
  EXPECT_EQ(Sdk().zovafyFreeSession(s), 0);
}

INSTANTIATE_TEXT_MODES(SessionExports);

}  // namespace
}  // namespace session_exports_test
