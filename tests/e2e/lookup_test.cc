// The provider lookup service, the configuration fetch and the password
// reset through dlopen, against the test provider's lookup hosts
// (lookup1/2/3.localhost) and its providers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "operator_support.h"
#include "sdk_text_mode.h"

namespace lookup_test {
namespace {

using e2e::Digest;
using e2e::json;
using e2e::Provider;

// The hosts a lookup or reset may be logged against: every logged lookupProvider and passwordReset
// request must name one of them, and RequestsReachAllThreeHosts expects each of them to be
// reached.
const std::set<std::string> kLookupHosts = {"lookup1.localhost", "lookup2.localhost", "lookup3.localhost"};

// Each TEST_P runs once per text mode: false passes UTF-16 texts, true single-byte texts, and t_
// converts to and from the mode chosen in SetUp.
class Lookup : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    e2e::TestHome();
    // The CA path goes in as UTF-16, the mode that TearDown restores after every test; the
    // per-test mode is switched on only in SetUp.
    Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str());
  }
  // Removes the test home together with the log files that the logging tests write under it.
  static void TearDownTestSuite() { std::filesystem::remove_all(e2e::TestHome()); }
  // Reset clears the provider's faults and log so that request counts start at zero, and pointing
  // at "main" undoes the listener switching of LookupHostDownOrNotTrusted; the text mode must be
  // set before any t_ text is passed.
  void SetUp() override {
    Provider::Get().Reset();
    e2e::PointEndpointsAt("main");
    Sdk().zovafySetSingleByteEncoded(utf8() ? 1 : 0);
  }
  // Returns the SDK to mode 0 so that the next test and the suite-level calls start from the same
  // mode.
  void TearDown() override { Sdk().zovafySetSingleByteEncoded(0); }

  bool utf8() const { return GetParam(); }
  // Every argument is converted with t_.T and the answer back with t_.R; each failing case expects
  // an empty text and reads the code from LastError.
  std::string Config(const std::string& email, const std::string& password, const std::string& url,
                     const std::string& proxy = "", const std::string& proxyUser = "",
                     const std::string& proxyPassword = "") {
    return t_.R(Sdk().zovafyGetConfiguration(t_.T(email), t_.T(password), t_.T(url), t_.T(proxy), t_.T(proxyUser),
                                             t_.T(proxyPassword)));
  }
  // The proxy user and password are always empty here, and the check ties the returned code to
  // zovafyLastError, so a caller may read either one.
  int64_t Reset(const std::string& email, const std::string& proxy = "") {
    const int64_t code = Sdk().zovafyResetPassword(t_.T(email), t_.T(proxy), t_.T(""), t_.T(""));
    EXPECT_EQ(code, LastError()) << "the reset leaves its result as the last error";
    return code;
  }
  int64_t LastError() { return Sdk().zovafyLastError(); }
  static std::string MainURL(const std::string& prefix = "") { return "https://localhost:" + Port() + prefix; }
  // Looks up the port of a named listener of the test provider, such as "main", "refused" or
  // "untrusted", and returns it as decimal text.
  static std::string Port(const std::string& listener = "main") {
    return std::to_string(Provider::Get().Port(listener));
  }
  // The ops of the logged requests in order.
  static std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    // A request without a string "op" shows as "-" so that the list stays aligned with the log
    // entries.
    for (const json& r : Provider::Get().Requests()) ops.push_back(r.value("op", json()).is_string() ? r["op"] : "-");
    return ops;
  }
  // at("answer") throws when an entry has no answer; a missing status gives null, which is what
  // the nostatus cases expect.
  static json AnswerStatus(const json& entry) { return entry.at("answer").value("status", json()); }

  SdkTexts t_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(TextModes, Lookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

// Each case asks for a configuration with an empty URL, so only the lookup runs; an "OK" answer
// still fails with 59 when it names no usable provider, as in the nourl and plainhttp cases.
TEST_P(Lookup, LookupStatusTable) {
  struct Case {
    const char* email;
    const char* password;
    int64_t code;
    json status;  // the lookup's answer as logged
  };
  const Case cases[] = {
      {"lena@example.localhost", "wrong-secret", 10, "INVALID"},
      {"nobody@example.localhost", "lena-secret", 10, "INVALID"},
      // The address is hashed as typed: another case is another address.
      {"Lena@example.localhost", "lena-secret", 10, "INVALID"},
      {"nosupport@example.localhost", "nosupport-secret", 5, "NOSUPPORT"},
      {"broken@example.localhost", "broken-secret", 55, "ERROR"},
      {"nourl@example.localhost", "nourl-secret", 59, "OK"},
      {"nostatus@example.localhost", "nostatus-secret", 59, nullptr},
      {"odd@example.localhost", "odd-secret", 59, "MAYBE"},
      // "OK" naming a provider over plain http.
      {"plainhttp@example.localhost", "plainhttp-secret", 59, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // Clearing per case makes the log hold only this case's requests, so exactly one
    // lookupProvider entry is expected.
    Provider::Get().ClearLog();
    EXPECT_EQ(Config(c.email, c.password, ""), "");
    EXPECT_EQ(LastError(), c.code);
    const json log = Provider::Get().Requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["op"], "lookupProvider");
    EXPECT_EQ(kLookupHosts.count(log[0]["host"]), 1u);
    EXPECT_EQ(AnswerStatus(log[0]), c.status);
  }
}

TEST_P(Lookup, LookupRequestCarriesHashesOnly) {
  // The raw ERROR answer for two lookups ends each call before any configuration fetch, so the log
  // holds just the two lookups that the loop inspects.
  Provider::Get().Fault(
      json{{"op", "lookupProvider"}, {"action", "raw"}, {"body", R"({"status":"ERROR"})"}, {"times", 2}});
  EXPECT_EQ(Config("Jürgen.Ärger@example.localhost ", "pässwort-€", ""), "");
  EXPECT_EQ(LastError(), 55);
  EXPECT_EQ(Config("Jürgen.Ärger@example.localhost ", "pässwort-€", ""), "");
  const json log = Provider::Get().Requests("lookupProvider");
  ASSERT_EQ(log.size(), 2u);
  for (const json& r : log) {
    const json& d = r["data"];
    // Exactly four members, so no extra member, such as the address or password in clear, could be
    // added unnoticed.
    EXPECT_EQ(d.size(), 4u) << d.dump();
    // The address exactly as given, blank and capitals included.
    EXPECT_EQ(d["emailHash"], Digest("sha256", "Jürgen.Ärger@example.localhost "));
    const std::string salt = d["passHashSalt"];
    EXPECT_TRUE(e2e::IsHex(salt, 32)) << salt;
    // The password hash is sha256 over the salt, a colon and the sha1 digest of the password, in
    // that order.
    EXPECT_EQ(d["passHashHash"], Digest("sha256", salt + ":" + Digest("sha1", "pässwort-€")));
  }
  // The same address and password sent twice must carry different salts, so passHashHash differs
  // between the two requests.
  EXPECT_NE(log[0]["data"]["passHashSalt"], log[1]["data"]["passHashSalt"]) << "a new salt for every request";
}

TEST_P(Lookup, FortyCharacterPasswords) {
  // An SHA-1 text of the password is taken as it is; a 40-character password
  // that is not hex is hashed like any other. Both find their account; the
  // login that follows fails (10) because neither is the password itself.
  struct Case {
    const char* email;
    std::string password;
    std::string form;  // what passHashHash must hash after the salt
  };
  const Case cases[] = {
      {"lena@example.localhost", Digest("sha1", "lena-secret"), Digest("sha1", "lena-secret")},
      {"forty@example.localhost", "this password has forty characters: yes!",
       Digest("sha1", "this password has forty characters: yes!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // The length is counted in UTF-16 units, which matches the character count for these ASCII
    // passwords; both must be exactly 40 long to reach the SHA-1-text rule.
    ASSERT_EQ(U16(c.password).size(), 40u);
    Provider::Get().ClearLog();
    EXPECT_EQ(Config(c.email, c.password, ""), "");
    EXPECT_EQ(LastError(), 10);
    const json lookups = Provider::Get().Requests("lookupProvider");
    ASSERT_EQ(lookups.size(), 1u);
    const json& d = lookups[0]["data"];
    // In both cases form is the sha1 digest of the same text: for Lena the password itself is that
    // digest and is used as it is, and for forty the ordinary hash gives the same formula.
    EXPECT_EQ(d["passHashHash"], Digest("sha256", d["passHashSalt"].get<std::string>() + ":" + c.form));
    EXPECT_EQ(AnswerStatus(lookups[0]), "OK");
    // The OK lookup is followed by exactly one login, and that login is what fails with 10.
    EXPECT_EQ(Provider::Get().Requests("login").size(), 1u);
  }
}

TEST_P(Lookup, ResetStatusTable) {
  struct Case {
    const char* email;
    int64_t code;
    json status;
  };
  // Unlike the configuration lookup, a reset trims and lower-cases the address, so the first two
  // cases reach existing accounts.
  const Case cases[] = {
      // Blanks removed and every character lower-cased before hashing.
      {"  LENA@Example.LOCALHOST ", 0, "OK"},     {"JÜRGEN.ÄRGER@EXAMPLE.LOCALHOST", 0, "OK"},
      {"nobody@example.localhost", 5, "INVALID"}, {"nosupport@example.localhost", 5, "NOSUPPORT"},
      {"broken@example.localhost", 55, "ERROR"},  {"nostatus@example.localhost", 59, nullptr},
      {"odd@example.localhost", 59, "MAYBE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    Provider::Get().ClearLog();
    EXPECT_EQ(Reset(c.email), c.code);
    const json log = Provider::Get().Requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["op"], "passwordReset");
    EXPECT_EQ(kLookupHosts.count(log[0]["host"]), 1u);
    // A reset request carries only two data members, against the lookup's four.
    EXPECT_EQ(log[0]["data"].size(), 2u);
    EXPECT_EQ(AnswerStatus(log[0]), c.status);
  }
  // The service grants three resets per address (until its log is reset),
  // then NOACCESS.
  Provider::Get().ClearLog();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Reset("lena@example.localhost"), 0);
  EXPECT_EQ(Reset("lena@example.localhost"), 54);
  const json resets = Provider::Get().Requests("passwordReset");
  ASSERT_EQ(resets.size(), 4u);
  // The address is hashed after normalising, so an address typed in lower case already gives the
  // plain sha256 of itself.
  EXPECT_EQ(resets[0]["data"]["emailHash"], Digest("sha256", "lena@example.localhost"));
  EXPECT_EQ(AnswerStatus(resets[3]), "NOACCESS");
}

// A reset whose answer is lost after the service counted it (the
// connection closes without an answer) fails with 59 and is never sent a
// second time, also when the connection of an earlier reset to that host
// is there to be reused.
TEST_P(Lookup, ResetWithoutAnAnswerIsSentOnce) {
  Provider::Get().ClearLog();
  EXPECT_EQ(Reset("nobody@example.localhost"), 5);
  // The first reset shows which lookup host answered, and the fault is then placed on that host
  // only.
  const std::string host = Provider::Get().Requests("passwordReset").at(0).at("host");
  // Holds the request for 0 ms and then closes the connection without an answer, after the service
  // has logged it.
  Provider::Get().Fault(
      {{"op", "passwordReset"}, {"host", host}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
  // Each reset draws its host: until one reaches that host again.
  bool reached = false;
  // The host is drawn anew for each reset, so up to 100 attempts are made; the loop stops at the
  // first one whose new log entries carry "fault".
  for (int i = 0; i < 100 && !reached; ++i) {
    const size_t before = Provider::Get().Requests("passwordReset").size();
    const int64_t code = Reset("nobody@example.localhost");
    const json log = Provider::Get().Requests("passwordReset");
    for (size_t n = before; n < log.size(); ++n) reached = reached || log[n].contains("fault");
    if (!reached) continue;
    EXPECT_EQ(code, 59);
    // Exactly one new entry: the lost reset is not repeated on another host or over a reused
    // connection.
    EXPECT_EQ(log.size() - before, 1u) << "sent again";
  }
  EXPECT_TRUE(reached);
}

TEST_P(Lookup, AnswersThatAreNotJson) {
  for (const char* action : {"notjson", "empty"}) {
    SCOPED_TRACE(action);
    // The array installs both faults at once, so the lookup and the reset each meet the unreadable
    // answer in the same round.
    Provider::Get().Fault(
        json::array({{{"op", "lookupProvider"}, {"action", action}}, {{"op", "passwordReset"}, {"action", action}}}));
    EXPECT_EQ(Config("lena@example.localhost", "lena-secret", ""), "");
    EXPECT_EQ(LastError(), 59);
    EXPECT_EQ(Reset("lena@example.localhost"), 59);
  }
  // A lookup whose answer cannot be read never goes on to the configuration fetch.
  EXPECT_TRUE(Provider::Get().Requests("getConfiguration").empty());
}

TEST_P(Lookup, RequestsReachAllThreeHosts) {
  std::set<std::string> hosts;
  // The log is not cleared, so hosts gather over all earlier resets; the loop stops once three are
  // seen, with at most 60 tries.
  for (int i = 0; i < 60 && hosts.size() < 3; ++i) {
    EXPECT_EQ(Reset("nobody@example.localhost"), 5);
    for (const json& r : Provider::Get().Requests("passwordReset")) hosts.insert(r["host"]);
  }
  EXPECT_EQ(hosts, kLookupHosts);
}

// An empty address and password give 64, and an address or password given without the other gives
// 77; a reset of blanks only is trimmed to empty, so it also gives 64.
TEST_P(Lookup, MissingOrUnpairedArguments) {
  EXPECT_EQ(Config("", "", ""), "");
  EXPECT_EQ(LastError(), 64);
  EXPECT_EQ(Config("lena@example.localhost", "", ""), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Config("", "lena-secret", MainURL()), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Reset("   "), 64);
  EXPECT_EQ(Reset(""), 64);
  // None of these calls reaches the provider.
  EXPECT_TRUE(Provider::Get().Requests().empty());
}

TEST_P(Lookup, LookupHostDownOrNotTrusted) {
  struct Case {
    const char* listener;
    int64_t code;
  };
  // The refused listener gives 58, and each certificate problem gives 52; the configuration fetch
  // and the reset fail alike.
  for (const Case& c : {Case{"refused", 58}, Case{"untrusted", 52}, Case{"wronghost", 52}, Case{"expired", 52}}) {
    SCOPED_TRACE(c.listener);
    e2e::PointEndpointsAt(c.listener);
    EXPECT_EQ(Config("lena@example.localhost", "lena-secret", ""), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Reset("lena@example.localhost"), c.code);
  }
  // Nothing is logged because no request gets past connecting.
  EXPECT_TRUE(Provider::Get().Requests().empty());
}

TEST_P(Lookup, ConfigurationWithoutEmailIsTheAnswerAsReceived) {
  // Spacing, member order and escapes as the provider wrote them.
  const std::string body = "{ \"status\" : \"OK\",\n  \"providerData\" : \"" + e2e::KeyFile("provider_data_2.txt") +
                           "\",\n  \"providerName\" : \"Gr\\u00fc\\u00dfe-Provider \xC3\xA4\", \"ruleServerId\" : 3.0,"
                           " \"user\" : {\"userName\" : \"kept\"}, \"proxyServer\" : \"as.sent:1\" }\n";
  // With or without a trailing slash or the "/v411" prefix, the body comes back byte for byte and
  // LastError is 0.
  for (const std::string& url : {MainURL(), MainURL() + "/", MainURL("/v411"), MainURL("/v411/")}) {
    SCOPED_TRACE(url);
    Provider::Get().ClearLog();
    Provider::Get().Fault(json{{"op", "getConfiguration"}, {"action", "raw"}, {"body", body}});
    EXPECT_EQ(Config("", "", url), body);
    EXPECT_EQ(LastError(), 0);
    const json log = Provider::Get().Requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["op"], "getConfiguration");
    EXPECT_EQ(log[0]["query"], "") << "no web session";
    // A configuration fetch without an address sends only its op, with no query.
    EXPECT_EQ(log[0]["data"], json({{"op", "getConfiguration"}}));
  }
  // The provider's own answer, unchanged as well.
  Provider::Get().ClearLog();
  // Without a fault, the answer is the provider's own configuration.
  const json config = json::parse(Config("", "", MainURL()));
  EXPECT_EQ(config["providerData"], e2e::KeyFile("provider_data_2.txt"));
  EXPECT_EQ(config["providerName"], "zovafy test provider");
}

TEST_P(Lookup, ConfigurationWithLookedUpProvider) {
  // Level 5 writes everything to a log file named with the process id, so the password checks
  // below have the most text to search.
  Sdk().zovafySetLogLevel(5);
  const std::string logFile = e2e::TestHome() + "/lookup-" + std::to_string(::getpid()) + ".log";
  Sdk().zovafySetLogFilePath(t_.T(logFile));
  // The provider's own "user" and proxy members give way to the SDK's.
  Provider::Get().Fault(json{{"op", "getConfiguration"},
                             {"action", "set"},
                             {"members", {{"user", {{"userName", "provider's"}}}, {"proxyServer", "p:1"}}}});
  const std::string text = Config("lena@example.localhost", "lena-secret", "");
  Sdk().zovafySetLogLevel(0);
  EXPECT_EQ(LastError(), 0);
  ASSERT_FALSE(text.empty());
  const json config = json::parse(text);
  EXPECT_EQ(config["providerData"], e2e::KeyFile("provider_data_2.txt"));
  EXPECT_EQ(config["providerName"], "zovafy test provider");
  EXPECT_EQ(config["ruleServerId"], 3);
  // The provider's "p:1" and its user member are replaced by the SDK's own values, here the empty
  // proxy that Config passes and the logged-in account.
  EXPECT_EQ(config["proxyServer"], "");
  EXPECT_EQ(config["proxyUsername"], "");
  EXPECT_EQ(config["proxyPassword"], "");
  EXPECT_EQ(config["user"]["userName"], "lena@example.localhost");
  EXPECT_EQ(config["user"]["accountType"], "Private User");
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("lena-secret")));

  // A lookup, then the fetch, then a full session that logs in, reads the user data and
  // disconnects.
  EXPECT_EQ(Ops(), (std::vector<std::string>{"lookupProvider", "getConfiguration", "connect", "login", "getuserdata",
                                             "disconnect"}));
  const json login = Provider::Get().Requests("login").at(0);
  EXPECT_EQ(login["inner"]["username"], "lena@example.localhost");
  EXPECT_EQ(login["inner"]["keyId"], 1) << "the built-in default identity";
  // No provider session may stay logged in after the call.
  for (const json& s : Provider::Get().Sessions()) EXPECT_NE(s["state"], "loggedin") << s.dump();

  // Neither the password nor what would let one guess it goes to the log.
  const std::string log = e2e::ReadFile(logFile);
  EXPECT_THAT(log, testing::HasSubstr("lookupProvider"));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("lena-secret")));
  // The salted hash is taken from the request itself, so the check holds whatever salt was drawn.
  const std::string passHashHash = Provider::Get().Requests("lookupProvider").at(0)["data"]["passHashHash"];
  EXPECT_THAT(log, testing::Not(testing::HasSubstr(passHashHash)));
}

TEST_P(Lookup, ConfigurationWithEmailAndProviderURL) {
  // When an address and a URL are both given, the lookup is skipped and every request goes through
  // the "/v411" prefix.
  const std::string text = Config("lena@example.localhost", "lena-secret", MainURL("/v411/"));
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(json::parse(text)["providerName"], "zovafy test provider 4.1.1");
  EXPECT_EQ(Ops(), (std::vector<std::string>{"getConfiguration", "connect", "login", "getuserdata", "disconnect"}));
  for (const json& r : Provider::Get().Requests()) EXPECT_EQ(r["prefix"], "/v411");
}

TEST_P(Lookup, ConfigurationFailures) {
  struct Case {
    const char* what;
    json fault;
    std::string url;
    int64_t code;
    size_t requests;
  };
  // The port is read once here because Provider::Get().Reset() runs for each case below.
  const std::string refused = "https://localhost:" + Port("refused");
  const Case cases[] = {
      {"not JSON", {{"op", "getConfiguration"}, {"action", "notjson"}}, MainURL(), 59, 1},
      {"empty", {{"op", "getConfiguration"}, {"action", "empty"}}, MainURL(), 59, 1},
      // No provider data: the provider setter refuses it.
      {"ERROR", {{"op", "getConfiguration"}, {"action", "error"}, {"code", 59}}, MainURL(), 99, 1},
      {"no providerData",
       {{"op", "getConfiguration"}, {"action", "omit"}, {"members", {"providerData"}}},
       MainURL(),
       99,
       1},
      {"cut short", {{"op", "getConfiguration"}, {"action", "truncate"}}, MainURL(), 59, 1},
      {"plain http", nullptr, "http://localhost:" + Port(), 3, 0},
      {"file", nullptr, "file:///etc/passwd", 3, 0},
      {"refused", nullptr, refused, 58, 0},
      {"untrusted", nullptr, "https://localhost:" + Port("untrusted"), 52, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset rather than ClearLog, so no fault from an earlier case remains for the next one.
    Provider::Get().Reset();
    if (!c.fault.is_null()) Provider::Get().Fault(c.fault);
    EXPECT_EQ(Config("", "", c.url), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Provider::Get().Requests().size(), c.requests);
  }
  // A failed login after the configuration: its code, and no session left.
  Provider::Get().Reset();
  // A wrong password stops the sequence after login: no getuserdata, and no disconnect logged.
  EXPECT_EQ(Config("lena@example.localhost", "not-the-secret", MainURL()), "");
  EXPECT_EQ(LastError(), 10);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"getConfiguration", "connect", "login"}));
}

// An answer up to the transport's cap is taken as it came; a larger one is
// refused as unreadable, whatever it holds.
TEST_P(Lookup, ConfigurationAnswerSizes) {
  struct Case {
    const char* what;
    int64_t logoBytes;
    int64_t code;
  };
  // mib is 1048576, so the cases send 15728640 and 17825792 logo bytes, on either side of the
  // transport's cap.
  const int64_t mib = int64_t{1} << 20;
  const Case cases[] = {
      {"a logo of 15 MiB", 15 * mib, 0},
      {"a logo of 17 MiB", 17 * mib, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().Reset();
    Provider::Get().Fault(
        json{{"op", "getConfiguration"}, {"action", "huge"}, {"member", "providerLogo"}, {"size", c.logoBytes}});
    const std::string text = Config("", "", MainURL());
    EXPECT_EQ(LastError(), c.code);
    if (c.code == 0) {
      // The whole answer is longer than the logo alone, and the logo member must come through at
      // its exact size.
      ASSERT_GT(text.size(), static_cast<size_t>(c.logoBytes));
      EXPECT_EQ(json::parse(text)["providerLogo"].get_ref<const std::string&>().size(),
                static_cast<size_t>(c.logoBytes));
    } else {
      EXPECT_TRUE(text.empty()) << text.size() << " bytes";
    }
  }
}

// Members of an answer that hold secrets reach the log only as "set" or
// "empty"; the caller still gets the answer as it came.
TEST_P(Lookup, ConfigurationSecretsStayOutOfTheLog) {
  const std::string logFile = e2e::TestHome() + "/secrets-" + std::to_string(::getpid()) + ".log";
  // The log is set up before the fetch so that its "Got config" and "return configuration" lines
  // can be searched.
  Sdk().zovafySetLogLevel(5);
  Sdk().zovafySetLogFilePath(t_.T(logFile));
  const json secrets = {{"proxyPassword", "pp-4711-in-clear"},
                        {"smtpSettings", {{"server", "mail.localhost"}, {"SMTPPassword", "smtp-0815-in-clear"}}},
                        {"apiToken", "tok-2342-in-clear"},
                        {"clientSecret", ""}};
  Provider::Get().Fault(json{{"op", "getConfiguration"}, {"action", "set"}, {"members", secrets}});
  const std::string text = Config("", "", MainURL());
  Sdk().zovafySetLogLevel(0);
  // The log path is cleared so that later tests do not append to this file.
  Sdk().zovafySetLogFilePath(t_.T(""));
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(json::parse(text)["proxyPassword"], "pp-4711-in-clear");

  const std::string log = e2e::ReadFile(logFile);
  // The file is removed before the checks, so it is gone even when one of them fails.
  std::filesystem::remove(logFile);
  EXPECT_THAT(log, testing::HasSubstr("Got config from ["));
  EXPECT_THAT(log, testing::HasSubstr("return configuration [ "));
  // Searching for the prefixes only catches partial leaks of a secret as well.
  for (const char* secret : {"pp-4711", "smtp-0815", "tok-2342"})
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(secret))) << secret << "... is in the log";
  // A non-empty secret is logged as "set", an empty one as "empty", and members that are not
  // secret, such as the mail server, as they are.
  EXPECT_THAT(log, testing::HasSubstr(R"("proxyPassword":"set")"));
  EXPECT_THAT(log, testing::HasSubstr(R"("clientSecret":"empty")"));
  EXPECT_THAT(log, testing::HasSubstr(R"("server":"mail.localhost")"));
}

TEST_P(Lookup, ProxyThatRefusesConnections) {
  // The proxy address points at the refused listener, so each request should fail at the proxy
  // connection itself.
  const std::string proxy = "127.0.0.1:" + Port("refused");
  EXPECT_EQ(Config("lena@example.localhost", "lena-secret", "", proxy, "proxy-user", "proxy-secret"), "");
  EXPECT_EQ(LastError(), 58);
  EXPECT_EQ(Config("", "", MainURL(), proxy, "proxy-user", "proxy-secret"), "");
  EXPECT_EQ(LastError(), 58);
  EXPECT_EQ(Reset("lena@example.localhost", proxy), 58);
  // The lookup, the configuration fetch and the reset each fail with 58, and none of them reaches
  // the provider.
  EXPECT_TRUE(Provider::Get().Requests().empty());
}

}  // namespace
}  // namespace lookup_test
