// zovafy_client -G, -R, -I and -P as whole programs beside the real SDK,
// against the test provider, with profiles written by the client's own
// settings code: the configuration and the transaction states written into
// result files, the portal address handed to the browser, and the bad input
// that must end with a dialog, no result file and nothing else touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client_profile.h"
#include "common/catalog.h"
#include "program_sandbox.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "test_provider.h"

namespace fetch_modes_e2e_test {
namespace {

namespace fs = std::filesystem;
using zf::peers::json;
using zf::peers::TestProvider;

const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The texts of the run's dialogs but the one that names the log file (-l).
std::vector<std::string> DialogTexts(const ProgramRun& run) {
  std::vector<std::string> out;
  for (const zf::Json& d : run.Of("dialog")) {
    const std::string text = d.value("text", "");
    if (text.rfind("Debugging activated.", 0) != 0) out.push_back(text);
  }
  return out;
}

// The text of the status dialog for an error code (what follows is details).
std::string Shown(int64_t code) { return zc::MessageDialogText(code, "", "", ""); }

class FetchModesE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = TestProvider::Attach(PROVIDER_DIR).release();
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(provider_->CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zf::InitErrorMessages("en");
    zc::LoadClientCatalog("en");
  }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override {
    provider_->Reset();
    WriteTextFile(box_.bin() + "/cacert.pem", ReadTextFile(provider_->CaFile()));
  }

  // The box's profile for a user of the provider (the server without a
  // trailing "/", as the configuration stores it).
  void Profile(const std::string& user, const std::string& password, bool login = true) {
    zc_test::ClientProfile p;
    p.home = box_.env().home();
    p.server = provider_->ProviderUrl();
    p.providerData = ReadTextFile(std::string(ZF_PEERS_KEYS) + "/provider_data_2.txt");
    while (!p.providerData.empty() && p.providerData.back() == '\n') p.providerData.pop_back();
    p.user = user;
    p.password = password;
    p.caFile = provider_->CaFile();
    p.login = login;
    ASSERT_EQ(zc_test::WriteClientProfile(p), "");
  }

  std::string Dir(const std::string& name) const {
    const std::string d = box_.env() / name;
    fs::create_directories(d);
    return d;
  }

  // The provider's log entries of the older query interface, by function.
  std::vector<std::string> SdkPhpCalls() const {
    std::vector<std::string> out;
    for (const json& r : provider_->Requests()) {
      const std::string op = r.value("op", json()).is_string() ? r["op"].get<std::string>() : "";
      if (op.rfind("sdk.php", 0) == 0) out.push_back(op);
    }
    return out;
  }

  static TestProvider* provider_;
  ProgramSandbox box_{REAL_SDK, {REAL_SEALKIT}};
};

TestProvider* FetchModesE2e::provider_ = nullptr;

TEST_F(FetchModesE2e, GetConfigurationWritesWhatTheProviderAnswers) {
  Profile("alice", "alice-secret");
  const std::string out = Dir("out");
  WriteTextFile(out + "/direct.json", "an older result");

  // From the provider named by -U: the answer as it came.
  const ProgramRun direct = box_.Run({"-G", "-U", provider_->ProviderUrl(), "-o", out + "/direct.json"});
  EXPECT_TRUE(direct.Of("dialog").empty()) << direct.err;
  const std::string answer = zc::zovafyGetConfigurationStr("", "", provider_->ProviderUrl(), "", "", "");
  ASSERT_EQ(answer.rfind("{", 0), 0u) << answer;
  EXPECT_EQ(ReadTextFile(out + "/direct.json"), kBom + answer);

  // By the lookup of the address and password, with the user's data.
  const std::string log = box_.env() / "lookup.log";
  std::vector<std::string> env = provider_->EndpointEnvironment();
  const ProgramRun lookup = box_.Run(
      {"-G", "-e", "lena@example.localhost", "-p", "lena-secret", "-o", out + "/lookup.json", "-l", log, "-v"}, env);
  EXPECT_TRUE(DialogTexts(lookup).empty()) << lookup.err;
  const std::string written = ReadTextFile(out + "/lookup.json");
  ASSERT_EQ(written.rfind(kBom, 0), 0u);
  const json config = json::parse(written.substr(kBom.size()));
  EXPECT_EQ(config.value("providerUrl", ""), provider_->ProviderUrl());
  EXPECT_TRUE(config.contains("user")) << written;
  EXPECT_EQ(provider_->Requests("lookupProvider").size(), 1u);
  // Of the password only that it was given: no length, no digest.
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("lena-secret")));
  EXPECT_THAT(text, testing::HasSubstr(" pass:set ")) << text;
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(" bytes, #"))) << text;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"direct.json", "lookup.json"}));
}

TEST_F(FetchModesE2e, GetConfigurationFailuresShowTheCodeAndWriteNothing) {
  Profile("alice", "alice-secret");
  const std::string out = Dir("out");
  const std::string folder = Dir("out/folder");
  WriteTextFile(folder + "/keep.txt", "kept");
  const std::string url = provider_->ProviderUrl();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int64_t code;
    std::string cause;  // the box after the failure's, when the command line tells it
  };
  const Case cases[] = {
      {"wrong password", {"-G", "-e", "lena@example.localhost", "-p", "wrong", "-o", out + "/c.json"}, 10, ""},
      {"address without password",
       {"-G", "-e", "lena@example.localhost", "-o", out + "/c.json"},
       77,
       "-G with -e needs the password (-p)."},
      {"neither provider nor address", {"-G", "-o", out + "/c.json"}, 64, "-G needs -U, or -e with the password (-p)."},
      {"no output file", {"-G", "-U", url}, 69, "Option -o needs a value."},
      {"output is a folder", {"-G", "-U", url, "-o", folder}, 69, ""},
      {"output in a missing folder", {"-G", "-U", url, "-o", out + "/missing/c.json"}, 69, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = box_.Run(c.args, provider_->EndpointEnvironment());
    const std::vector<std::string> shown = DialogTexts(run);
    ASSERT_EQ(shown.size(), c.cause.empty() ? 1u : 2u) << run.err;
    EXPECT_EQ(shown[0].rfind(Shown(c.code), 0), 0u) << shown[0];
    if (!c.cause.empty()) {
      EXPECT_EQ(shown[1], c.cause);
    }
    EXPECT_EQ(Names(out), std::vector<std::string>{"folder"});
    EXPECT_EQ(Names(folder), std::vector<std::string>{"keep.txt"});
  }
  EXPECT_EQ(ReadTextFile(folder + "/keep.txt"), "kept");
}

TEST_F(FetchModesE2e, TransactionInfoAsksForTheNormalisedIdsAndWritesTheStates) {
  Profile("alice", "alice-secret");
  const std::string out = Dir("out") + "/states.json";
  WriteTextFile(out, "an older result");
  const std::string log = box_.env() / "states.log";

  const ProgramRun run = box_.Run({"-R", "-i", "12_34; 56", "-o", out, "-l", log, "-v"});
  EXPECT_TRUE(DialogTexts(run).empty()) << run.err;
  EXPECT_EQ(SdkPhpCalls(), (std::vector<std::string>{"sdk.php:connect", "sdk.php:login",
                                                     "sdk.php:gettransactionstatearray", "sdk.php:logout"}));
  const json login = provider_->Requests("sdk.php:login").at(0);
  EXPECT_EQ(login["user"], "alice");
  const json states = provider_->Requests("sdk.php:gettransactionstatearray").at(0);
  EXPECT_EQ(states["ids"], json::array({"12", "34", "56"}));
  const std::string answer = states["answer"]["body"].get<std::string>();
  ASSERT_EQ(answer.rfind("[", 0), 0u) << answer;
  EXPECT_EQ(ReadTextFile(out), kBom + answer);

  // Neither the session parameter nor the password reaches the log.
  const std::string connect = provider_->Requests("sdk.php:connect").at(0)["answer"]["body"].get<std::string>();
  const std::string sid = connect.substr(connect.rfind('|') + 1);
  ASSERT_EQ(sid.rfind("sid=", 0), 0u) << connect;
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::HasSubstr("Successfully saved json result file: [" + out + "]")) << text;
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(sid.substr(4))));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("alice-secret")));
}

// The ids of a message the user created, as -M puts them into its file
// name, are what -R asks about: each one's state comes back, "opened" once
// its recipient has received the key.
TEST_F(FetchModesE2e, TransactionInfoOfTheUsersOwnMessage) {
  Profile("alice", "alice-secret");
  const std::string made = Dir("made");
  const std::string body = box_.env() / "body.txt";
  WriteTextFile(body, "Hello");
  const ProgramRun create = box_.Run({"-M", "-o", made + "/m_#id.zgf", "-i", body, "-s", "S", "-r",
                                      "juergen@example.localhost; org8@example.localhost", "-d", "3"});
  ASSERT_TRUE(DialogTexts(create).empty()) << create.err;
  const std::vector<std::string> files = Names(made);
  ASSERT_EQ(files.size(), 1u);
  const std::string ids = files[0].substr(2, files[0].size() - std::string("m_.zgf").size());
  const json registered = provider_->Call("GET", "transactions").at("transactions").at(0);
  ASSERT_EQ(registered["recipients"], json::array({"juergen@example.localhost", "org8@example.localhost"}));
  const std::string juergens = registered["tids"][0], other = registered["tids"][1];
  ASSERT_EQ(ids, juergens + "_" + other);

  const std::string out = Dir("out") + "/states.json";
  auto states = [&] {
    const ProgramRun run = box_.Run({"-R", "-i", ids, "-o", out});
    EXPECT_TRUE(DialogTexts(run).empty()) << run.err;
    const std::string written = ReadTextFile(out);
    return written.rfind(kBom, 0) == 0 ? json::parse(written.substr(kBom.size())) : json();
  };
  EXPECT_EQ(states(), json::parse("[{\"id\":\"" + juergens + "\",\"state\":\"sent\"},{\"id\":\"" + other +
                                  "\",\"state\":\"sent\"}]"));

  Profile("jürgen", "pässwort-€");
  const ProgramRun extract = box_.Run({"-E", "-i", made + "/" + files[0], "-o", Dir("x")});
  EXPECT_TRUE(DialogTexts(extract).empty()) << extract.err;
  Profile("alice", "alice-secret");
  EXPECT_EQ(states(), json::parse("[{\"id\":\"" + juergens + "\",\"state\":\"opened\"},{\"id\":\"" + other +
                                  "\",\"state\":\"sent\"}]"));
}

TEST_F(FetchModesE2e, TransactionInfoFailuresShowTheCodeAndLeaveNoResult) {
  const std::string out = Dir("out");
  enum class Before { kNothing, kOldResult, kFolder };
  struct Case {
    const char* name;
    std::string user, password;
    std::vector<std::string> args;  // after "-R"
    json faults;
    int64_t code;
    Before before;
    std::vector<std::string> calls;  // the older interface's functions asked
    std::string userSent;            // the user name the provider read, when asked
  };
  const std::string states = out + "/states.json";
  const std::vector<std::string> upToLogin = {"sdk.php:connect", "sdk.php:login"};
  const std::vector<std::string> all = {"sdk.php:connect", "sdk.php:login", "sdk.php:gettransactionstatearray",
                                        "sdk.php:logout"};
  const std::vector<Case> cases = {
      {"wrong password",
       "alice",
       "wrong",
       {"-i", "12", "-o", states},
       nullptr,
       10,
       Before::kOldResult,
       upToLogin,
       "alice"},
      {"user name with & and #",
       "a&b#c@example.localhost",
       "x",
       {"-i", "12", "-o", states},
       nullptr,
       10,
       Before::kNothing,
       upToLogin,
       "a&b#c@example.localhost"},
      {"login answers ERROR:59",
       "alice",
       "alice-secret",
       {"-i", "12", "-o", states},
       json{{"op", "sdk.php:login"}, {"action", "error"}, {"code", 59}},
       59,
       Before::kOldResult,
       upToLogin,
       ""},
      {"empty connect answer",
       "alice",
       "alice-secret",
       {"-i", "12", "-o", states},
       json{{"op", "sdk.php:connect"}, {"action", "empty"}},
       58,
       Before::kOldResult,
       {"sdk.php:connect"},
       ""},
      {"states answer without a code",
       "alice",
       "alice-secret",
       {"-i", "12", "-o", states},
       json{{"op", "sdk.php:gettransactionstatearray"}, {"action", "raw"}, {"body", "ERROR:"}},
       58,
       Before::kOldResult,
       all,
       "alice"},
      {"ids that are no numbers",
       "alice",
       "alice-secret",
       {"-i", "12,3a", "-o", states},
       nullptr,
       77,
       Before::kOldResult,
       {},
       ""},
      {"ids with an empty place",
       "alice",
       "alice-secret",
       {"-i", "12;;34", "-o", states},
       nullptr,
       77,
       Before::kNothing,
       {},
       ""},
      {"output in a missing folder",
       "alice",
       "alice-secret",
       {"-i", "12", "-o", out + "/missing/states.json"},
       nullptr,
       69,
       Before::kNothing,
       all,
       "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile(c.user, c.password, false);
    provider_->Reset();
    if (!c.faults.is_null()) provider_->Fault(c.faults);
    if (c.before == Before::kOldResult) WriteTextFile(states, "an older result");
    std::vector<std::string> args = {"-R"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = box_.Run(args);
    const std::vector<std::string> shown = DialogTexts(run);
    ASSERT_EQ(shown.size(), 1u) << run.err;
    EXPECT_EQ(shown[0].rfind(Shown(c.code), 0), 0u) << shown[0];
    EXPECT_TRUE(Names(out).empty()) << Names(out)[0];
    EXPECT_EQ(SdkPhpCalls(), c.calls);
    if (!c.userSent.empty()) {
      EXPECT_EQ(provider_->Requests("sdk.php:login").at(0)["user"], c.userSent);
    }
  }
}

TEST_F(FetchModesE2e, TransactionInfoNeverDeletesAFolderNorAnythingWithoutItsParameters) {
  Profile("alice", "alice-secret");
  const std::string folder = Dir("out/states.json");
  WriteTextFile(folder + "/inside.txt", "kept");
  const std::string file = box_.env() / "out/other.json";
  WriteTextFile(file, "kept");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int64_t code;
    std::string cause;  // the box after the failure's, when the command line tells it
  };
  const Case cases[] = {
      {"output is a folder", {"-R", "-i", "12", "-o", folder}, 69, ""},
      {"output is a folder, no ids", {"-R", "-o", folder}, 2, "Option -i needs a value."},
      {"no ids", {"-R", "-o", file}, 2, "Option -i needs a value."},
      {"blanks as ids", {"-R", "-i", "  ", "-o", file}, 2, "Option -i needs a value."},
      {"no output", {"-R", "-i", "12"}, 2, "Option -o needs a value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = box_.Run(c.args);
    const std::vector<std::string> shown = DialogTexts(run);
    ASSERT_EQ(shown.size(), c.cause.empty() ? 1u : 2u) << run.err;
    EXPECT_EQ(shown[0].rfind(Shown(c.code), 0), 0u) << shown[0];
    if (!c.cause.empty()) {
      EXPECT_EQ(shown[1], c.cause);
    }
    EXPECT_EQ(Names(folder), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(ReadTextFile(folder + "/inside.txt"), "kept");
    EXPECT_EQ(ReadTextFile(file), "kept");
    EXPECT_TRUE(SdkPhpCalls().empty());
  }
}

TEST_F(FetchModesE2e, PortalHandsTheLoggedInAddressToTheBrowser) {
  Profile("alice", "alice-secret");
  const std::string log = box_.env() / "portal.log";
  const ProgramRun run = box_.Run({"-I", "-l", log, "-v"});
  EXPECT_TRUE(DialogTexts(run).empty()) << run.err;
  std::vector<std::string> started;
  for (const zf::Json& l : run.Of("launcher"))
    if (l["kind"] == "start") started = l["argv"].get<std::vector<std::string>>();
  ASSERT_EQ(started.size(), 2u) << run.err;
  const std::string address = started[1];
  const std::string page = provider_->ProviderUrl() + "/phpInvite.php?";
  ASSERT_EQ(address.rfind(page, 0), 0u) << address;
  EXPECT_EQ(provider_->Get(address).body, "portal page phpInvite.php for alice\n");
  // The query is the portal's session id.
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(address.substr(page.size()))));
  EXPECT_THAT(text, testing::HasSubstr("phpInvite.php")) << text;

  Profile("alice", "wrong", false);
  const ProgramRun refused = box_.Run({"-I"});
  const std::vector<std::string> shown = DialogTexts(refused);
  ASSERT_EQ(shown.size(), 1u) << refused.err;
  EXPECT_EQ(shown[0].rfind(Shown(10), 0), 0u) << shown[0];
  for (const zf::Json& l : refused.Of("launcher")) EXPECT_NE(l["kind"], "start") << l.dump();
}

TEST_F(FetchModesE2e, ComposeWithoutItsBodyFileEndsAfterTheMessage) {
  Profile("alice", "alice-secret");
  const std::string log = box_.env() / "compose.log";
  const std::string empty = box_.env() / "empty.htm";
  WriteTextFile(empty, "");
  for (const std::string& body : {box_.env() / "missing.htm", empty}) {
    SCOPED_TRACE(body);
    const ProgramRun run = box_.Run({"-P", "-i", body, "-s", "S", "-l", log});
    EXPECT_EQ(run.status, 0);
    const auto dialogs = run.Of("dialog");
    ASSERT_EQ(dialogs.size(), 2u) << run.err;  // the first names the log
    EXPECT_EQ(dialogs[1]["title"], "zovafy client");
    EXPECT_EQ(dialogs[1]["text"], "Can not find body-file '" + body +
                                      "'.\n\nIf this message appears after the call through an AddIn, please "
                                      "contact the manufacturer of the AddIn.");
    EXPECT_THAT(ReadTextFile(log), testing::Not(testing::HasSubstr("*** Ending ")));
  }
}

}  // namespace
}  // namespace fetch_modes_e2e_test
