// zovafy_client -M and -E as whole programs beside the real SDK, against the
// test provider, with profiles written by the client's own settings code (and
// by the profile tool of the trial run, whose mail server Send uses): a
// message created by one user and extracted by a recipient, crafted message
// files whose attachment names try to leave the output folder, an output
// folder on another file system, a -M ended while its registration is
// under way, and bad input with the cause said.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "client_profile.h"
#include "common/strings.h"
#include "common/transport.h"
#include "ext4_folder.h"
#include "folder_flags.h"
#include "full_file_system.h"
#include "program_sandbox.h"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/send_mail_job.h"
#include "services/settings.h"
#include "services/smtp_send.h"
#include "services/update_verify.h"
#include "smtp_server.h"
#include "zgf_support.h"

namespace create_extract_e2e_test {
namespace {

namespace fs = std::filesystem;
using e2e::json;
using e2e::Provider;

const std::string kBom = "\xEF\xBB\xBF";
const char kJuergen[] = "juergen@example.localhost";

using folder_flags::SetImmutable;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs a program to its end; its exit status, -1 when it did not exit.
int RunToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> DialogTexts(const ProgramRun& run) {
  std::vector<std::string> out;
  for (const zf::Json& d : run.Of("dialog")) out.push_back(d.value("text", ""));
  return out;
}

class CreateExtractE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    Provider::Get().Reset();
    WriteTextFile(box_.bin() + "/cacert.pem", ReadTextFile(e2e::CaFile()));
    tmpBefore_ = zgf::Listing("/tmp", "zovafyDec-");
  }
  void TearDown() override {
    EXPECT_TRUE(zgf::NoNewFolderLeft("/tmp", "zovafyDec-", tmpBefore_)) << "plaintext work folder left in /tmp";
  }

  // The box's profile for a user of the provider.
  void Profile(const std::string& user, const std::string& password, bool login = true) {
    zc_test::ClientProfile p;
    p.home = box_.env().home();
    p.server = Provider::Get().URL();
    p.providerData = e2e::KeyFile("provider_data_2.txt");
    p.user = user;
    p.password = password;
    p.caFile = e2e::CaFile();
    p.login = login;
    ASSERT_EQ(zc_test::WriteClientProfile(p), "");
  }

  std::string Dir(const std::string& name) const {
    const std::string d = box_.env() / name;
    fs::create_directories(d);
    return d;
  }

  // A message file made by hand, registered as sent by alice to jürgen.
  std::string Crafted(const json& spec, const std::string& path) {
    const zgf::Made m = zgf::Make(spec.dump(), path);
    e2e::RegisterMadeMessage(m.digest, m.key, "alice", json::array({kJuergen}));
    return path;
  }

  ProgramSandbox box_{REAL_SDK, {REAL_SEALKIT}};
  std::set<std::string> tmpBefore_;
};

// A written profile is configured as a first start against the provider
// leaves it: the provider's name, home page, logo and message texts, so the
// windows' titles, the provider link and a sent e-mail are not empty.
TEST_F(CreateExtractE2e, ProfileCarriesTheProvidersConfiguration) {
  Profile("alice", "alice-secret");
  const std::string user = box_.userFolder();
  const std::string ini = ReadTextFile(user + "zovafy_client.ini");
  EXPECT_THAT(ini, testing::HasSubstr("zovafyProviderName = zovafy test provider\n")) << ini;
  EXPECT_THAT(ini, testing::HasSubstr("zovafyProviderHP = https://")) << ini;
  EXPECT_THAT(ini, testing::HasSubstr("zovafyServer = " + Provider::Get().URL() + "\n")) << ini;
  EXPECT_TRUE(zc::IsDecodablePng(ReadTextFile(user + "Logo.png")));
  for (const char* name : {"zovafy_default_message.htm", "zovafy_default_message.txt"}) {
    const std::string text = ReadTextFile(user + name);
    EXPECT_THAT(text, testing::HasSubstr("you have received a secure message")) << name << ": " << text;
  }
  // The profile works: a message is created with it.
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const ProgramRun run =
      box_.Run({"-M", "-o", Dir("made") + "/m.zgf", "-i", body, "-s", "S", "-r", "alice@example.localhost", "-d", "3"});
  EXPECT_TRUE(run.Of("dialog").empty()) << run.record[0].dump();
  EXPECT_TRUE(Exists(box_.env() / "made/m.zgf"));
}

// The trial run's profile (tools/run-local.sh writes it with the profile
// tool) names its mail server: Send mails there at once, with TLS and the
// sender's copy, instead of opening the mail assistant.
TEST_F(CreateExtractE2e, ProfileToolNamesTheMailServerThatSendUses) {
  zf::test::SmtpTestServer smtp("", {{"tls", "starttls"}});
  const std::string tool = std::string(getenv("ZOVAFY_LIB_DIR")) + "/zovafy_make_profile";
  ASSERT_EQ(
      RunToEnd({tool, "--home", box_.env().home(), "--server", Provider::Get().URL(), "--provider-data",
                std::string(KEYS_DIR) + "/provider_data_2.txt", "--user", "alice", "--password", "alice-secret", "--ca",
                e2e::CaFile(), "--smtp-server", smtp.Server("tls"), "--sender-address", "alice@example.localhost"}),
      0);

  // The settings as the program's start reads them.
  zc::ClientContext ctx;
  zc::ReadCustomisationPreferences(&ctx.customisation);
  zc::LoadSettings(ctx);
  ctx.deviceKey = zc::GetClientDeviceKey(ctx.settings);
  zc::LoadSettings(ctx);
  const zc::ClientSettings& s = ctx.settings;
  EXPECT_EQ(s.smtpServer + ":" + std::to_string(s.smtpPort), smtp.Server("tls"));
  EXPECT_EQ(s.useTLS, 1);
  EXPECT_EQ(s.senderAddress, "alice@example.localhost");
  EXPECT_EQ(s.smtpUsername, "");

  zf::CURL_SetCACertFile(smtp.CaFile());
  const std::string file = Dir("in") + "/zovafy_1.zgf";
  WriteTextFile(file, "message file");
  const std::shared_ptr<zc::SendMailJob> job =
      zc::NewSendMailJob(s, "bob@example.localhost", "", "Trial", "<p>Hello</p>", file);
  zc::SendMailThread(job);
  zc::SmtpResetConnectionCache();
  EXPECT_EQ(job->result, "");
  const std::vector<zf::test::StoredMail> mails = smtp.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].mailFrom, "alice@example.localhost");
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"bob@example.localhost", "alice@example.localhost"}));
  EXPECT_THAT(mails[0].content, testing::HasSubstr("zovafy_1.zgf"));
}

TEST_F(CreateExtractE2e, RecipientExtractsWhatTheSenderCreated) {
  Profile("alice", "alice-secret");
  const std::string in = Dir("in");
  const std::string body = in + "/body.htm";
  WriteTextFile(body,
                "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\"></head>"
                "<body>Grüße in [languageid]</body></html>");
  const std::string binary = Random(200000, 1), second = Random(5000, 2), text = "Zeile ä ö ü €\n";
  WriteTextFile(in + "/data.bin", binary);
  WriteTextFile(Dir("in/other") + "/data.bin", second);
  WriteTextFile(in + "/Übersicht ä €.txt", text);
  const std::string made = Dir("made");

  const ProgramRun create = box_.Run({"-M", "-o", made + "/out_#id.zgf", "-i", body, "-s", "Report #CM#Q1#CM#", "-r",
                                      std::string(kJuergen) + ", org8@example.localhost", "-d", "7", in + "/data.bin",
                                      in + "/Übersicht ä €.txt", in + "/other/data.bin"});
  EXPECT_EQ(create.status, 0);
  EXPECT_TRUE(create.Of("dialog").empty()) << create.record[0].dump() << create.err;
  // The progress window nobody sees adds nothing to stderr.
  EXPECT_THAT(create.err, testing::Not(testing::HasSubstr("does not support raise()"))) << create.err;

  // Registered with both recipients and the days; named after the ids.
  json registered;
  const json transactions = Provider::Get().Call("GET", "transactions").at("transactions");
  for (const json& t : transactions)
    if (t.value("subject", "") == "Report \"Q1\"") registered = t;
  ASSERT_FALSE(registered.is_null()) << transactions.dump();
  EXPECT_EQ(registered["recipients"], json::array({kJuergen, "org8@example.localhost"}));
  EXPECT_EQ(registered["days"], 7);
  std::string ids;
  for (const json& tid : registered["tids"]) ids += (ids.empty() ? "" : "_") + tid.get<std::string>();
  const std::string message = made + "/out_" + ids + ".zgf";
  EXPECT_EQ(Names(made), std::vector<std::string>{"out_" + ids + ".zgf"});

  // The recipient extracts it into a folder named without a trailing "/".
  Profile("jürgen", "pässwort-€");
  const std::string out = Dir("x");
  const ProgramRun extract = box_.Run({"-E", "-i", message, "-o", out});
  EXPECT_TRUE(extract.Of("dialog").empty()) << extract.record[0].dump() << extract.err;
  EXPECT_EQ(Names(out),
            (std::vector<std::string>{"_r_Body.html", "_r_CreationDate.asc", "_r_Recipient.asc", "_r_Sender.asc",
                                      "_r_Subject.asc", "_r_Type.asc", "data.bin", "data_1.bin", "Übersicht ä €.txt"}));
  for (const std::string& name : Names(out)) {
    if (name.rfind("_r_", 0) == 0) {
      EXPECT_EQ(ReadTextFile(out + "/" + name).rfind(kBom, 0), 0u) << name;
    }
  }
  const std::string bodyOut = ReadTextFile(out + "/_r_Body.html");
  EXPECT_THAT(bodyOut, testing::HasSubstr("charset=UTF-8\"")) << bodyOut;
  EXPECT_THAT(bodyOut, testing::HasSubstr("Grüße in en")) << bodyOut;
  EXPECT_EQ(ReadTextFile(out + "/_r_Subject.asc"), kBom + "Report \"Q1\"");
  EXPECT_EQ(ReadTextFile(out + "/_r_Type.asc"), kBom + "zovamail");
  EXPECT_THAT(ReadTextFile(out + "/_r_Recipient.asc"), testing::HasSubstr(kJuergen));
  EXPECT_GT(ReadTextFile(out + "/_r_Sender.asc").size(), kBom.size());
  EXPECT_GT(ReadTextFile(out + "/_r_CreationDate.asc").size(), kBom.size());
  EXPECT_EQ(ReadTextFile(out + "/data.bin"), binary);
  EXPECT_EQ(ReadTextFile(out + "/data_1.bin"), second);
  EXPECT_EQ(ReadTextFile(out + "/Übersicht ä €.txt"), text);
}

TEST_F(CreateExtractE2e, HostileAttachmentNamesStayInsideTheOutputFolder) {
  Profile("jürgen", "pässwort-€");
  const std::string long300 = std::string(296, 'L') + ".txt";
  const std::vector<std::string> sent = {"../evil", "/abs", "a|b", "", long300, "x\ty"};
  json attachments = json::array();
  for (size_t i = 0; i < sent.size(); ++i)
    attachments.push_back({{"name", sent[i]}, {"text", "content " + std::to_string(i)}, {"zip", i % 2 == 0}});
  const std::string message = Crafted(json{{"recipient", kJuergen}, {"subject", "names"}, {"attachments", attachments}},
                                      box_.env() / "crafted.zgf");

  // Beside the output folder a sentinel folder; inside it a link to the
  // sentinel under a name the message uses.
  const std::string room = Dir("room");
  const std::string out = Dir("room/out");
  WriteTextFile(Dir("room/sentinel") + "/keep", "unchanged");
  ASSERT_EQ(symlink("../sentinel/keep", (out + "/a|b").c_str()), 0);
  const auto before = zgf::Snapshot(room + "/sentinel");
  ASSERT_FALSE(Exists("/abs"));

  const ProgramRun run = box_.Run({"-E", "-i", message, "-o", out + "/"});
  EXPECT_TRUE(run.Of("dialog").empty()) << run.record[0].dump();
  EXPECT_EQ(zgf::Snapshot(room + "/sentinel"), before);
  EXPECT_EQ(Names(room), (std::vector<std::string>{"out", "sentinel"}));
  EXPECT_FALSE(Exists("/abs"));
  EXPECT_FALSE(Exists(box_.env() / "evil"));

  // Entry 1 is the body; the attachments follow from 2.
  const std::string cut = std::string(251, 'L') + ".txt";
  const std::vector<std::string> written = {"attachment_2", "attachment_3", "a|b_1.", "attachment_5", cut,
                                            "attachment_7"};
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_EQ(ReadTextFile(out + "/" + written[i]), "content " + std::to_string(i)) << written[i];
  std::vector<std::string> expected = written;
  expected.insert(expected.end(), {"a|b", "_r_Body.html", "_r_CreationDate.asc", "_r_Recipient.asc", "_r_Sender.asc",
                                   "_r_Subject.asc", "_r_Type.asc"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(out), expected);
}

TEST_F(CreateExtractE2e, AnOutputFolderOnAnotherFileSystemGetsTheFilesAndNoPlaintextStays) {
  Profile("jürgen", "pässwort-€");
  const std::string big = Random(3 << 20, 3);
  const std::string bigFile = box_.env() / "big.bin";
  WriteTextFile(bigFile, big);
  const std::string message =
      Crafted(json{{"recipient", kJuergen},
                   {"attachments", json::array({{{"name", "big.bin"}, {"file", bigFile}, {"zip", true}},
                                                {{"name", "small.txt"}, {"text", "small"}}})}},
              box_.env() / "m.zgf");

  // The output on a tmpfs, the additional temporary folder on the disk.
  std::string out;
  bool mounted = false;
  struct stat disk {
  }, shm{};
  stat(box_.env().root().c_str(), &disk);
  if (stat("/dev/shm", &shm) == 0 && shm.st_dev != disk.st_dev) {
    char tmpl[] = "/dev/shm/zc_extract_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) out = tmpl;
  }
  if (out.empty()) {
    out = Dir("tmpfs");
    mounted = mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64m") == 0;
    if (!mounted) GTEST_SKIP() << "no second file system for the output folder";
  }
  const std::string additional = Dir("additional");

  const ProgramRun run = box_.Run({"-E", "-i", message, "-o", out}, {"ZOVAFYTEMP=" + additional});
  EXPECT_TRUE(run.Of("dialog").empty()) << run.record[0].dump();
  EXPECT_EQ(ReadTextFile(out + "/big.bin"), big);
  EXPECT_EQ(ReadTextFile(out + "/small.txt"), "small");
  EXPECT_TRUE(Names(additional).empty());
  for (const std::string& name : Names(out)) EXPECT_EQ(name.rfind(".zovafy-", 0), std::string::npos) << name;
  if (mounted)
    umount(out.c_str());
  else
    fs::remove_all(out);
}

// What -M writes where the user says is the user's, whatever its name: a
// message file named like the client's temporary files in the temporary
// folder stays when the next start comes 40 minutes later.
TEST_F(CreateExtractE2e, OutputNamedLikeATemporaryFileOutlivesTheNextStart) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string subject = "Output in the temporary folder " + std::to_string(getpid());
  const std::string out = "/tmp/zovafy_" + std::to_string(getpid()) + "_#id.zgf";
  const ProgramRun create = box_.Run({"-M", "-o", out, "-i", body, "-s", subject, "-r", kJuergen, "-d", "3"});
  ASSERT_TRUE(create.Of("dialog").empty()) << create.record[0].dump() << create.err;
  json registered;
  const json transactions = Provider::Get().Call("GET", "transactions").at("transactions");
  for (const json& t : transactions)
    if (t.value("subject", "") == subject) registered = t;
  ASSERT_FALSE(registered.is_null()) << transactions.dump() << create.err;
  std::string ids;
  for (const json& tid : registered["tids"]) ids += (ids.empty() ? "" : "_") + tid.get<std::string>();
  const std::string message = "/tmp/zovafy_" + std::to_string(getpid()) + "_" + ids + ".zgf";
  const std::string content = ReadTextFile(message);
  ASSERT_GT(content.size(), 100u) << message;

  const timespec past[2] = {{std::time(nullptr) - 40 * 60, 0}, {std::time(nullptr) - 40 * 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, message.c_str(), past, 0), 0);
  const ProgramRun next =
      box_.Run({"-M", "-o", Dir("made") + "/next.zgf", "-i", body, "-s", "Next", "-r", kJuergen, "-d", "3"});
  EXPECT_TRUE(Exists(box_.env() / "made/next.zgf")) << next.err;
  EXPECT_EQ(ReadTextFile(message), content) << message;
  unlink(message.c_str());
}

// -M ended (KILL, TERM, HUP) while the provider has recorded the
// registration and holds its answer: the message is in -o's folder already,
// beside -o as "zovafy_pending_<random>.zgf", never at -o (a file that is
// there stays as it was): a file at -o always is a registered message. A
// later -M into that folder, which starts the client again, leaves it.
TEST_F(CreateExtractE2e, CreateEndedWhileRegisteringLeavesTheMessageAtItsOutput) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  struct Case {
    const char* name;
    int signal;
    bool taken;  // -o names a file that is there
  };
  const Case cases[] = {
      {"KILL, #id", SIGKILL, false},  {"TERM, #id", SIGTERM, false},  {"HUP, #id", SIGHUP, false},
      {"KILL, taken", SIGKILL, true}, {"TERM, taken", SIGTERM, true}, {"HUP, taken", SIGHUP, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = Dir("ended" + std::to_string(++round));
    const std::string subject = std::string("Ended -M: ") + c.name;
    if (c.taken) WriteTextFile(made + "/m.zgf", "an older message");
    Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 120000}});
    json registered;
    box_.SetTimeLimit(120);
    box_.SetEndSignal(c.signal);
    box_.EndWhen([&](const std::string&) {
      const json all = Provider::Get().Call("GET", "transactions");
      for (const json& t : all.at("transactions"))
        if (t.value("subject", "") == subject) registered = t;
      return !registered.is_null();
    });
    const ProgramRun run = box_.Run({"-M", "-o", made + (c.taken ? "/m.zgf" : "/out_#id.zgf"), "-i", body, "-s",
                                     subject, "-r", kJuergen, "-d", "3"});
    box_.EndWhen({});
    box_.SetEndSignal(SIGKILL);
    Provider::Get().Call("POST", "release", json::object());
    EXPECT_TRUE(run.ended) << run.err;
    EXPECT_EQ(run.signal, c.signal) << run.err;
    ASSERT_FALSE(registered.is_null()) << run.err;

    std::vector<std::string> held;
    for (const std::string& name : Names(made))
      if (zc::FileMatchesSha256(made + "/" + name, registered.at("containerHash").get<std::string>()))
        held.push_back(name);
    ASSERT_EQ(held.size(), 1u) << "the registered message is lost: " << testing::PrintToString(Names(made));
    EXPECT_EQ(held[0].rfind("zovafy_pending_", 0), 0u) << held[0];
    if (c.taken) {
      EXPECT_EQ(ReadTextFile(made + "/m.zgf"), "an older message");
      EXPECT_EQ(Names(made).size(), 2u);
    } else {
      EXPECT_EQ(Names(made), std::vector<std::string>{held[0]});
    }
    const std::string content = ReadTextFile(made + "/" + held[0]);
    const ProgramRun next =
        box_.Run({"-M", "-o", made + "/next.zgf", "-i", body, "-s", subject + " next", "-r", kJuergen, "-d", "3"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ReadTextFile(made + "/" + held[0]), content);
  }
}

// The provider's records against the folder's files (ExpectRecordsMatchFiles
// of provider_control.h).
void ExpectRecordsMatchFiles(const std::string& folder, const std::set<std::string>& others = {}) {
  e2e::ExpectRecordsMatchFiles(
      Names(folder),
      [&folder](const std::string& name, const std::string& hash) {
        return zc::FileMatchesSha256(folder + "/" + name, hash);
      },
      others);
}

std::string IdsOf(const json& transaction) {
  std::string ids;
  for (const json& tid : transaction.at("tids")) ids += (ids.empty() ? "" : "_") + tid.get<std::string>();
  return ids;
}

// The registered transaction of each subject, once all are recorded (their
// answers may still be held); null for one that did not come in a minute.
std::vector<json> RegisteredSubjects(const std::vector<std::string>& subjects) {
  std::vector<json> found(subjects.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json all = Provider::Get().Call("GET", "transactions");
    for (const json& t : all.at("transactions"))
      for (size_t i = 0; i < subjects.size(); ++i)
        if (t.value("subject", "") == subjects[i]) found[i] = t;
    if (std::none_of(found.begin(), found.end(), [](const json& t) { return t.is_null(); }) ||
        std::chrono::steady_clock::now() > deadline)
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the provider has answered `count` requests of the operation
// since the log was cleared; false after a minute.
bool AnsweredRequests(const std::string& op, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Provider::Get().Requests(op).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Releases every stalled request again and again until `done`: a request
// that only arrives after a release does not wait for its whole stall.
void ReleaseUntil(const std::function<bool()>& done) {
  while (!done()) {
    Provider::Get().Call("POST", "release", json::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A run of the sandbox whose registration (of `subject`) the provider holds
// until `meanwhile` has run; then its answer goes. The run, and the
// registered transaction (null when none came in a minute).
std::pair<ProgramRun, json> RunWhileRegistrationHeld(ProgramSandbox& box, const std::vector<std::string>& args,
                                                     const std::string& subject,
                                                     const std::function<void()>& meanwhile) {
  Provider::Get().ClearLog();
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 120000}});
  ProgramRun run;
  std::atomic<bool> done{false};
  std::thread create([&] {
    run = box.Run(args);
    done = true;
  });
  const json registered = RegisteredSubjects({subject})[0];
  meanwhile();
  ReleaseUntil([&] { return done.load(); });
  create.join();
  return {run, registered};
}

// Where each run's registered message is, in the folder that -o names
// (m.zgf): every registration has its file, one of them at -o, the others
// beside it as m_<ids>.zgf, and the runs whose message is beside it say
// where. Nothing else is in the folder.
void ExpectEachRegistrationHasItsFile(const std::string& made, const std::vector<std::string>& subjects,
                                      const std::vector<ProgramRun>& runs, const std::vector<json>& registered) {
  std::set<std::string> places;
  for (size_t i = 0; i < subjects.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    ASSERT_FALSE(registered[i].is_null()) << runs[i].err;
    EXPECT_EQ(runs[i].status, 0) << runs[i].err;
    std::string name;
    for (const std::string& n : Names(made))
      if (zc::FileMatchesSha256(made + "/" + n, registered[i].at("containerHash").get<std::string>())) name = n;
    ASSERT_FALSE(name.empty()) << "the registered message is lost: " << testing::PrintToString(Names(made));
    const std::string own = "m_" + IdsOf(registered[i]) + ".zgf";
    EXPECT_TRUE(name == "m.zgf" || name == own) << name;
    const std::vector<std::string> shown = DialogTexts(runs[i]);
    if (name == own) {
      EXPECT_EQ(shown, std::vector<std::string>{zc::LangVars(zc::Text::MessageSavedBeside, "TARGET", made + "/m.zgf",
                                                             "PATH", made + "/" + own)});
    } else {
      EXPECT_TRUE(shown.empty()) << shown[0];
    }
    places.insert(name);
  }
  EXPECT_EQ(places.size(), subjects.size());
  EXPECT_EQ(places.count("m.zgf"), 1u);
  const std::vector<std::string> names = Names(made);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), places);
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), subjects.size());
  ExpectRecordsMatchFiles(made);
}

// Two -M to one -o at once, both registered while the provider holds both
// answers: neither registered message replaces the other. -o goes to one
// (replacing the file that was there before both began), the other stays
// beside it as m_<ids>.zgf, and that run says where its message is.
TEST_F(CreateExtractE2e, TwoCreatesToOneOutputLoseNothing) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  box_.SetTimeLimit(120);
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a file at -o before both began" : "a free -o");
    const std::string made = Dir(before ? "together-taken" : "together-free");
    if (before) WriteTextFile(made + "/m.zgf", "an older message");
    Provider::Get().ClearLog();
    Provider::Get().Fault({{"op", "newTransaction"}, {"times", 2}, {"action", "hold"}, {"ms", 120000}});
    const std::vector<std::string> subjects = {std::string("Together A ") + (before ? "taken" : "free"),
                                               std::string("Together B ") + (before ? "taken" : "free")};
    std::vector<ProgramRun> runs(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        runs[i] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[i], "-r", kJuergen, "-d", "3"});
      });
    // Both registered, both answers held; then both answered at once.
    const std::vector<json> registered = RegisteredSubjects(subjects);
    Provider::Get().Call("POST", "release", json::object());
    for (std::thread& t : threads) t.join();
    ExpectEachRegistrationHasItsFile(made, subjects, runs, registered);
  }
  box_.SetTimeLimit(0);
}

// Three -M to one -o with a file there before, and five to a free -o,
// started at once; their logins are answered 0.5 s apart (the first after
// 3.5 s, by when every one has connected, so each began before any message
// stood at -o), so each one's compose begins once the one before has put
// its message there. Each may replace only what stood at -o when it began:
// the file there before them, or nothing. No registered message is lost.
TEST_F(CreateExtractE2e, CreatesStartedTogetherLoseNothing) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  box_.SetTimeLimit(120);
  int round = 0;
  for (const auto& [n, before] : {std::pair<size_t, bool>{3u, true}, std::pair<size_t, bool>{5u, false}}) {
    SCOPED_TRACE(std::to_string(n) + (before ? " runs, a file at -o before" : " runs, a free -o"));
    const std::string made = Dir("started-together-" + std::to_string(++round));
    if (before) WriteTextFile(made + "/m.zgf", "an older message");
    Provider::Get().ClearLog();
    json stalls = json::array();
    for (size_t i = 0; i < n; ++i)
      stalls.push_back({{"op", "login"}, {"action", "stall"}, {"ms", 3500 + 500 * static_cast<int>(i)}});
    Provider::Get().Fault(stalls);
    std::vector<std::string> subjects;
    for (size_t i = 0; i < n; ++i)
      subjects.push_back("Started together " + std::to_string(round) + "." + std::to_string(i));
    std::vector<ProgramRun> runs(n);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        runs[i] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[i], "-r", kJuergen, "-d", "3"});
      });
    for (std::thread& t : threads) t.join();
    // Every run connected (after it noted what stood at -o) before the
    // first answer of a registration.
    const json connects = Provider::Get().Requests("connect");
    const json answered = Provider::Get().Requests("newTransaction");
    ASSERT_EQ(connects.size(), n);
    ASSERT_FALSE(answered.empty());
    for (const json& c : connects)
      ASSERT_LT(c.at("seq").get<int>(), answered[0].at("seq").get<int>()) << "a run started late";
    ExpectEachRegistrationHasItsFile(made, subjects, runs, RegisteredSubjects(subjects));
  }
  box_.SetTimeLimit(0);
}

// An -M started while another's answer is held, whose own login is slowed
// until the other's message stands at -o: that message came after this run
// began, so it stays, and this run's message goes beside it under its own
// name, which the run names.
TEST_F(CreateExtractE2e, CreateStartedWhileAnotherRegistersKeepsTheOthersMessage) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  box_.SetTimeLimit(120);
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a file at -o before both began" : "a free -o");
    const std::string made = Dir(before ? "slowed-taken" : "slowed-free");
    if (before) WriteTextFile(made + "/m.zgf", "an older message");
    Provider::Get().ClearLog();
    const std::vector<std::string> subjects = {std::string("First ") + (before ? "taken" : "free"),
                                               std::string("Slowed ") + (before ? "taken" : "free")};
    std::vector<ProgramRun> runs(2);
    // The first one's answer waits 3.5 s once it is registered.
    Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 3500}});
    std::thread first([&] {
      runs[0] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[0], "-r", kJuergen, "-d", "3"});
    });
    ASSERT_FALSE(RegisteredSubjects({subjects[0]})[0].is_null());
    // Meanwhile the second one starts; its login waits until the first has
    // put its message at -o.
    Provider::Get().Fault({{"op", "login"}, {"action", "stall"}, {"ms", 120000}});
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
      runs[1] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[1], "-r", kJuergen, "-d", "3"});
      secondDone = true;
    });
    const bool connected = AnsweredRequests("connect", 2);
    first.join();
    ReleaseUntil([&] { return secondDone.load(); });
    second.join();
    ASSERT_TRUE(connected);
    // The second connected (after it noted -o) before the first's answer.
    const json connects = Provider::Get().Requests("connect");
    const json answered = Provider::Get().Requests("newTransaction");
    ASSERT_EQ(connects.size(), 2u);
    ASSERT_FALSE(answered.empty());
    ASSERT_LT(connects[1].at("seq").get<int>(), answered[0].at("seq").get<int>())
        << "the second run connected only after the first was answered";
    const std::vector<json> registered = RegisteredSubjects(subjects);
    ExpectEachRegistrationHasItsFile(made, subjects, runs, registered);
    ASSERT_FALSE(registered[0].is_null());
    EXPECT_TRUE(zc::FileMatchesSha256(made + "/m.zgf", registered[0].at("containerHash").get<std::string>()));
  }
  box_.SetTimeLimit(0);
}

// Waits until the provider has taken every queued fault; false after a
// minute.
bool FaultsTaken() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Provider::Get().Call("POST", "fault", json::array()).value("queued", -1) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// On ext4, which gives the number of a removed file to the next file made
// in its folder, the file an -M noted at -o goes while its login is slowed:
// - a second -M replaces it, and a third -M (begun after the second ended)
//   replaces the second's message, as -o asked of it;
// - the user removes it, and a second -M puts its message at the free -o.
// The newer message at -o got the old file's number, and is not taken for
// it: it stays, and the first run's message goes beside it under its own
// name, which the run names. Every registration keeps its file but the
// second's in the first case, which the third replaced.
TEST_F(CreateExtractE2e, CreateWhoseNotedFileWentMeanwhileReplacesNoNewerMessage) {
  const Ext4Folder ext4(Dir("ext4"), box_.env() / "ext4.img");
  if (!ext4.Unavailable().empty()) GTEST_SKIP() << ext4.Unavailable();
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string made = ext4.path();
  box_.SetTimeLimit(120);
  struct Case {
    const char* name;
    bool userRemoves;
    size_t others;  // the -M runs that end while the first waits
  };
  const Case cases[] = {{"three runs", false, 2}, {"the user removes the old file", true, 1}};
  int round = 0;
  for (const Case& c : cases) {
    // Rounds: the number comes again often, not always.
    for (int repeat = 0; repeat < 2; ++repeat) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(repeat));
      ++round;
      for (const std::string& name : Names(made)) fs::remove(made + "/" + name);
      WriteTextFile(made + "/m.zgf", "an older message");
      Provider::Get().ClearLog();
      std::vector<std::string> subjects;
      for (size_t i = 0; i <= c.others; ++i)
        subjects.push_back("Went meanwhile " + std::to_string(round) + "." + std::to_string(i));
      std::vector<ProgramRun> runs(subjects.size());
      const auto create = [&](size_t i) {
        runs[i] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[i], "-r", kJuergen, "-d", "3"});
      };
      // The first one's login waits (it noted -o before it connected).
      Provider::Get().Fault({{"op", "login"}, {"action", "stall"}, {"ms", 120000}});
      std::atomic<bool> firstDone{false};
      std::thread first([&] {
        create(0);
        firstDone = true;
      });
      const bool waiting = FaultsTaken();
      if (c.userRemoves) {
        EXPECT_EQ(unlink((made + "/m.zgf").c_str()), 0);
      }
      for (size_t i = 1; i <= c.others && waiting; ++i) create(i);
      ReleaseUntil([&] { return firstDone.load(); });
      first.join();
      ASSERT_TRUE(waiting) << "the first run's login never came";
      const std::vector<json> registered = RegisteredSubjects(subjects);
      for (size_t i = 0; i < subjects.size(); ++i) {
        ASSERT_FALSE(registered[i].is_null()) << runs[i].err;
        EXPECT_EQ(runs[i].status, 0) << runs[i].err;
      }
      const auto hash = [&](size_t i) { return registered[i].at("containerHash").get<std::string>(); };
      // The last one's message stands at -o; the first one's beside it,
      // named by that run; the second's of three was replaced by the third.
      const std::string beside = "m_" + IdsOf(registered[0]) + ".zgf";
      EXPECT_TRUE(zc::FileMatchesSha256(made + "/m.zgf", hash(c.others))) << "the newer message at -o is lost";
      EXPECT_TRUE(zc::FileMatchesSha256(made + "/" + beside, hash(0)));
      EXPECT_EQ(Names(made), (std::vector<std::string>{"m.zgf", beside}));
      EXPECT_EQ(DialogTexts(runs[0]),
                std::vector<std::string>{zc::LangVars(zc::Text::MessageSavedBeside, "TARGET", made + "/m.zgf", "PATH",
                                                      made + "/" + beside)});
      for (size_t i = 1; i < runs.size(); ++i) EXPECT_TRUE(DialogTexts(runs[i]).empty()) << DialogTexts(runs[i])[0];
    }
  }
  box_.SetTimeLimit(0);
}

// An -M whose start takes long (its load of the SDK is held back) while
// another -M puts its message at -o: the slow run noted -o before it
// loaded anything, so the other's message came after it began and stays;
// the slow run's message goes beside it under its own name, which the run
// names.
TEST_F(CreateExtractE2e, CreateWhoseStartIsSlowKeepsAMessagePlacedMeanwhile) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  box_.SetTimeLimit(120);
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a file at -o before both began" : "a free -o");
    const std::string made = Dir(before ? "slow-start-taken" : "slow-start-free");
    if (before) WriteTextFile(made + "/m.zgf", "an older message");
    const std::string gate = box_.env() / (before ? "gate-taken" : "gate-free");
    Provider::Get().ClearLog();
    const std::vector<std::string> subjects = {std::string("Slow start ") + (before ? "taken" : "free"),
                                               std::string("Meanwhile ") + (before ? "taken" : "free")};
    std::vector<ProgramRun> runs(2);
    // The preloaded gate comes before the sanitizer's runtime in the loader's
    // list, which the sanitizer is told to accept.
    const std::vector<std::string> slow = {
        std::string("LD_PRELOAD=") + DLOPEN_GATE, "ZOVAFY_TEST_DLOPEN_GATE=" + gate,
        "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
            ":verify_asan_link_order=0"};
    std::thread first([&] {
      runs[0] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[0], "-r", kJuergen, "-d", "3"}, slow);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Exists(gate + ".waiting") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool held = Exists(gate + ".waiting");
    if (held)
      runs[1] = box_.Run({"-M", "-o", made + "/m.zgf", "-i", body, "-s", subjects[1], "-r", kJuergen, "-d", "3"});
    WriteTextFile(gate, "");
    first.join();
    ASSERT_TRUE(held) << "the slow run never asked for the SDK: " << runs[0].err;
    const std::vector<json> registered = RegisteredSubjects(subjects);
    ExpectEachRegistrationHasItsFile(made, subjects, runs, registered);
    ASSERT_FALSE(registered[1].is_null());
    EXPECT_TRUE(zc::FileMatchesSha256(made + "/m.zgf", registered[1].at("containerHash").get<std::string>()));
  }
  box_.SetTimeLimit(0);
}

// The folder -o names is moved while the provider holds the answer: the
// message is made and placed in that folder all the same, under its final
// name, and the run ends without a word, as when nothing moved.
TEST_F(CreateExtractE2e, CreateWhoseFolderMovedMeanwhilePlacesTheMessageThere) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string made = Dir("moving"), moved = box_.env() / "moved";
  const std::string subject = "Folder moved meanwhile";
  bool renamed = false;
  const auto [run, registered] = RunWhileRegistrationHeld(
      box_, {"-M", "-o", made + "/m_#id.zgf", "-i", body, "-s", subject, "-r", kJuergen, "-d", "3"}, subject,
      [&] { renamed = rename(made.c_str(), moved.c_str()) == 0; });
  ASSERT_TRUE(renamed);
  ASSERT_FALSE(registered.is_null()) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DialogTexts(run).empty()) << DialogTexts(run)[0];
  const std::string name = "m_" + IdsOf(registered) + ".zgf";
  EXPECT_EQ(Names(moved), std::vector<std::string>{name});
  EXPECT_TRUE(zc::FileMatchesSha256(moved + "/" + name, registered.at("containerHash").get<std::string>()));
  EXPECT_FALSE(Exists(made));
}

// The provider confirms an -M's registration, but meanwhile the output's
// folder became immutable: the message keeps its pending name, and the run
// says that it is registered, with its ids, where it is and why; not the
// SDK's code for an unreachable user folder, nor that no answer came.
TEST_F(CreateExtractE2e, CreateWhoseFolderBecameImmutableNamesTheRegisteredMessage) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string made = Dir("immutable");
  if (!SetImmutable(made, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  ASSERT_TRUE(SetImmutable(made, false));
  const std::string subject = "Registered, not named";
  bool immutable = false;
  const auto [run, registered] = RunWhileRegistrationHeld(
      box_, {"-M", "-o", made + "/m_#id.zgf", "-i", body, "-s", subject, "-r", kJuergen, "-d", "3"}, subject,
      [&] { immutable = SetImmutable(made, true); });
  ASSERT_TRUE(SetImmutable(made, false));
  ASSERT_TRUE(immutable);
  ASSERT_FALSE(registered.is_null()) << run.err;
  const std::vector<std::string> names = Names(made);
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
  EXPECT_EQ(names[0].rfind("zovafy_pending_", 0), 0u) << names[0];
  EXPECT_TRUE(zc::FileMatchesSha256(made + "/" + names[0], registered.at("containerHash").get<std::string>()));
  std::string ids;
  for (const json& tid : registered.at("tids")) ids += (ids.empty() ? "" : "|") + tid.get<std::string>();
  EXPECT_EQ(DialogTexts(run),
            std::vector<std::string>{zc::LangVars(zc::Text::MessageRegisteredKept, "IDS", ids, "PATH",
                                                  made + "/" + names[0], "REASON", std::strerror(EPERM))});
  ExpectRecordsMatchFiles(made);
}

// -M whose registration gets no answer (the provider recorded it, then
// the connection closed): sent once, never again unasked; the message stays
// beside -o under its working name, and -M names it beside the catalog text
// and says that it may be registered already, so that the user does not
// simply try again.
TEST_F(CreateExtractE2e, CreateWithoutAnAnswerNamesTheKeptFile) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string made = Dir("unanswered");
  Provider::Get().ClearLog();
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
  const ProgramRun run =
      box_.Run({"-M", "-o", made + "/m_#id.zgf", "-i", body, "-s", "Unanswered -M", "-r", kJuergen, "-d", "3"});
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u) << "the registration was sent again";
  const std::vector<std::string> names = Names(made);
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
  EXPECT_EQ(names[0].rfind("zovafy_pending_", 0), 0u) << names[0];
  const std::vector<std::string> shown = DialogTexts(run);
  ASSERT_EQ(shown.size(), 2u) << run.err;
  EXPECT_EQ(shown[0].rfind(zc::MessageDialogText(59, "", "", ""), 0), 0u) << shown[0];
  EXPECT_EQ(shown[1], zc::LangVars(zc::Text::MessageKeptUnconfirmed, "PATH", made + "/" + names[0]));
  ExpectRecordsMatchFiles(made);
}

// -M into a full file system: nothing is registered or left, and beside the
// catalog text -M names -o and the system's reason.
TEST_F(CreateExtractE2e, CreateIntoAFullFileSystemNamesTheOutputAndTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt";
  WriteTextFile(body, "Hello");
  const std::string full = Dir("full");
  const FullFileSystem filled(full);
  ASSERT_TRUE(filled.Mounted());
  Provider::Get().ClearLog();
  const ProgramRun run =
      box_.Run({"-M", "-o", full + "/m_#id.zgf", "-i", body, "-s", "Full disk", "-r", kJuergen, "-d", "3"});
  const std::vector<std::string> shown = DialogTexts(run);
  ASSERT_EQ(shown.size(), 2u) << run.err;
  EXPECT_EQ(shown[0].rfind(zc::MessageDialogText(70, "", "", ""), 0), 0u) << shown[0];
  EXPECT_EQ(shown[1], zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", full + "/m_#id.zgf", "REASON",
                                   std::strerror(ENOSPC)));
  EXPECT_TRUE(Provider::Get().Requests("newTransaction").empty());
  EXPECT_EQ(Names(full), std::vector<std::string>{"filler"});
}

TEST_F(CreateExtractE2e, BadInputShowsTheCodeAndLeavesNothingBehind) {
  const std::string out = Dir("out");
  WriteTextFile(box_.env() / "not.zgf", "this is not a message file\n");
  Profile("jürgen", "pässwort-€");
  const std::string message =
      Crafted(json{{"recipient", kJuergen}, {"attachments", json::array({{{"name", "a.txt"}, {"text", "secret"}}})}},
              box_.env() / "m.zgf");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // the dialog text starts with this
    bool wrongPassword;
  };
  const std::vector<Case> cases = {
      {"not_a_message_file", {"-E", "-i", box_.env() / "not.zgf", "-o", out}, "", false},
      {"wrong_password", {"-E", "-i", message, "-o", out}, zc::MessageDialogText(10, "", "", ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logins = Provider::Get().Requests("login").size();
    if (c.wrongPassword) Profile("jürgen", "not-the-password", false);
    const ProgramRun run = box_.Run(c.args);
    if (c.wrongPassword) Profile("jürgen", "pässwort-€");
    const std::vector<std::string> shown = DialogTexts(run);
    ASSERT_EQ(shown.size(), 1u) << run.err;
    if (!c.shown.empty()) {
      EXPECT_EQ(shown[0].rfind(c.shown, 0), 0u) << shown[0];
    }
    if (c.args[0] == "-M") {
      EXPECT_EQ(Provider::Get().Requests("login").size(), logins);
    }
    EXPECT_TRUE(Names(out).empty()) << Names(out)[0];
  }
}

// The lines a run wrote to stderr, blank ones left out.
std::vector<std::string> ErrLines(const std::string& err) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : err + "\n") {
    if (c != '\n') {
      line += c;
    } else if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// A mistake on the command line keeps the line a script reads today and
// adds one that names the option or the cause; the exit status stays 0 and
// a mode that fails before its session asks the provider for nothing.
TEST_F(CreateExtractE2e, CommandLineMistakesNameTheirCause) {
  Profile("jürgen", "pässwort-€");
  const std::string in = Dir("in"), out = Dir("out");
  const std::string body = in + "/body.txt", aFile = in + "/a.txt", missing = box_.env() / "missing";
  WriteTextFile(body, "Hello");
  WriteTextFile(aFile, "not a folder");
  const std::string message =
      Crafted(json{{"recipient", kJuergen}, {"attachments", json::array({{{"name", "a.txt"}, {"text", "secret"}}})}},
              box_.env() / "m.zgf");
  const std::string config = box_.env() / "config.json";
  const std::string status = "zovafy status message: ";
  const std::string missingParameter =
      status +
      "Missing parameter. Please ensure, that you use the newest program-version.  Status-Code 64.  "
      "No additional information available.";
  const std::string missingParameters =
      status +
      "Missing parameters.  Status-Code 2.  A required value was not passed on. Please install the newest "
      "program version; if the error remains, contact your program support.";
  const std::string invalidParameter =
      status +
      "Invalid parameter.  Status-Code 77.  The program received a value it cannot use. Please check your "
      "input and make sure that you use the newest program version.";
  const std::string cannotSave = status +
                                 "A file can not be opened. Please check your paths and user-rights.  Status-Code 69.  "
                                 "No additional information available.";
  auto cannotWrite = [&](const std::string& folder) {
    return status + "can not open file " + folder +
           "/_r_Body.html for output.  Status-Code 0.  "
           "No additional information available.";
  };
  auto fileNotFound = [&](const std::string& path) {
    return status + "File not found: " + path + "  Status-Code 60.  No additional information available.";
  };
  auto create = [&](const std::string& o, const std::string& i, const std::string& r, const std::string& d) {
    return std::vector<std::string>{"-M", "-o", o, "-i", i, "-s", "S", "-r", r, "-d", d};
  };
  std::vector<std::string> withoutOutput = create("", body, kJuergen, "");
  withoutOutput.erase(withoutOutput.begin() + 1, withoutOutput.begin() + 3);  // no -o at all
  std::vector<std::string> folderAttached = create(out + "/m.zgf", body, kJuergen, "3");
  folderAttached.push_back(in);
  std::vector<std::string> unknownOption = create(out + "/m.zgf", body, kJuergen, "3");
  unknownOption.insert(unknownOption.begin(), "-x");
  // An option that takes a value, given last: never read as "1".
  std::vector<std::string> recipientsLast = create(out + "/m.zgf", body, "", "3");
  recipientsLast.erase(recipientsLast.begin() + 7, recipientsLast.begin() + 9);
  recipientsLast.push_back("-r");
  std::vector<std::string> senderLast = create(out + "/m.zgf", body, kJuergen, "3");
  senderLast.push_back("-n");
  // ... or followed directly by another option: the same.
  std::vector<std::string> outputBeforeOption = create(out + "/m.zgf", body, kJuergen, "3");
  outputBeforeOption.erase(outputBeforeOption.begin() + 2);
  std::vector<std::string> senderBeforeOption = create(out + "/m.zgf", body, kJuergen, "3");
  senderBeforeOption.insert(senderBeforeOption.begin() + 1, "-n");
  std::vector<std::string> commBeforeFlag = create(out + "/m.zgf", body, kJuergen, "3");
  commBeforeFlag.insert(commBeforeFlag.end(), {"-c", "-v"});
  const std::string badDays = "zovafy client: Option -d needs a whole number of days from 0 to 9223372036854775807.";
  // The runs start in a folder that holds a folder named 1.
  const std::string work = Dir("work");
  Dir("work/1");
  box_.SetWorkingFolder(work);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // all of stderr
    bool logsIn;
    bool made = false;  // the message file is made
  };
  const std::vector<Case> cases = {
      {"create_recipients_empty",
       create(out + "/m.zgf", body, "", "3"),
       {missingParameter, "zovafy client: Option -r needs a value."},
       false},
      {"create_body_empty",
       create(out + "/m.zgf", "", kJuergen, "3"),
       {missingParameter, "zovafy client: Option -i needs a value."},
       false},
      {"create_without_output_and_days",
       withoutOutput,
       {missingParameter, "zovafy client: Option -o needs a value. Option -d needs a value."},
       false},
      {"extract_without_input",
       {"-E", "-o", out},
       {missingParameters, "zovafy client: Option -i needs a value."},
       false},
      {"configuration_without_address_or_url",
       {"-G", "-o", config},
       {missingParameter, "zovafy client: -G needs -U, or -e with the password (-p)."},
       false},
      // "-p -" with nothing on standard input: no password.
      {"configuration_without_password",
       {"-G", "-e", kJuergen, "-p", "-", "-o", config},
       {invalidParameter, "zovafy client: -G with -e needs the password (-p)."},
       false},
      {"extract_into_missing_folder",
       {"-E", "-i", message, "-o", missing},
       {cannotWrite(missing), "zovafy client: The folder " + missing + " does not exist."},
       true},
      {"extract_into_a_file",
       {"-E", "-i", message, "-o", aFile},
       {cannotWrite(aFile), "zovafy client: " + aFile + " is not a folder."},
       true},
      {"folder_as_attachment",
       folderAttached,
       {fileNotFound(in), "zovafy client: " + in + " is a folder, not a file."},
       false},
      // Said, and otherwise ignored as before: the message is made.
      {"unknown_option", unknownOption, {"zovafy client: Unknown option -x."}, true, true},
      {"extract_output_last",
       {"-E", "-i", message, "-o"},
       {missingParameters, "zovafy client: Option -o needs a value."},
       false},
      {"create_recipients_last", recipientsLast, {missingParameter, "zovafy client: Option -r needs a value."}, false},
      {"transaction_info_output_last",
       {"-R", "-i", "12", "-o"},
       {missingParameters, "zovafy client: Option -o needs a value."},
       false},
      // A mode that does not name it itself: said at the start, once.
      {"configuration_output_last",
       {"-G", "-U", Provider::Get().URL(), "-o"},
       {"zovafy client: Option -o needs a value.", cannotSave},
       false},
      {"log_file_last",
       {"-G", "-o", config, "-l"},
       {"zovafy client: Option -l needs a value.", missingParameter,
        "zovafy client: -G needs -U, or -e with the password (-p)."},
       false},
      {"create_sender_last", senderLast, {"zovafy client: Option -n needs a value."}, true, true},
      // An option that takes a value, followed directly by another option:
      // as if it were last, never "1" (the folder 1 stays empty).
      {"extract_output_before_an_option",
       {"-E", "-o", "-i", message},
       {missingParameters, "zovafy client: Option -o needs a value."},
       false},
      {"extract_output_before_a_flag",
       {"-E", "-i", message, "-o", "-v"},
       {missingParameters, "zovafy client: Option -o needs a value."},
       false},
      {"extract_input_and_output_before_options",
       {"-E", "-i", "-o", "-v"},
       {missingParameters, "zovafy client: Option -i needs a value. Option -o needs a value."},
       false},
      {"create_output_before_an_option",
       outputBeforeOption,
       {missingParameter, "zovafy client: Option -o needs a value."},
       false},
      {"transaction_info_output_before_an_option",
       {"-R", "-o", "-i", "12"},
       {missingParameters, "zovafy client: Option -o needs a value."},
       false},
      {"configuration_output_before_an_option",
       {"-G", "-o", "-U", Provider::Get().URL()},
       {"zovafy client: Option -o needs a value.", cannotSave},
       false},
      {"log_file_before_a_flag",
       {"-G", "-o", config, "-l", "-v"},
       {"zovafy client: Option -l needs a value.", missingParameter,
        "zovafy client: -G needs -U, or -e with the password (-p)."},
       false},
      {"configuration_address_and_password_before_options",
       {"-G", "-e", "-p", "-o", config},
       {"zovafy client: Option -e needs a value. Option -p needs a value.", missingParameter,
        "zovafy client: -G needs -U, or -e with the password (-p)."},
       false},
      // The mode goes on without them, as with one given last.
      {"create_sender_before_an_option", senderBeforeOption, {"zovafy client: Option -n needs a value."}, true, true},
      {"create_communication_address_before_a_flag",
       commBeforeFlag,
       {"zovafy client: Option -c needs a value."},
       true,
       true},
      // -d followed by another option has no days either: nothing is made
      // or registered (never 1 day).
      {"create_days_before_a_flag",
       create(out + "/m.zgf", body, kJuergen, "-v"),
       {missingParameter, "zovafy client: Option -d needs a value."},
       false},
      {"create_days_before_a_mode",
       create(out + "/m.zgf", body, kJuergen, "-D"),
       {missingParameter, "zovafy client: Option -d needs a value."},
       false},
      {"create_days_before_an_unknown_letter",
       create(out + "/m.zgf", body, kJuergen, "-x"),
       {"zovafy client: Unknown option -x.", missingParameter, "zovafy client: Option -d needs a value."},
       false},
      {"create_days_before_a_double_dash",
       create(out + "/m.zgf", body, kJuergen, "--5"),
       {"zovafy client: Unknown option --5.", missingParameter, "zovafy client: Option -d needs a value."},
       false},
      {"create_days_before_the_subject",
       {"-M", "-o", out + "/m.zgf", "-i", body, "-r", kJuergen, "-d", "-s", "S"},
       {missingParameter, "zovafy client: Option -d needs a value."},
       false},
      // Days the provider would not get as given: nothing is registered.
      {"create_days_not_a_number", create(out + "/m.zgf", body, kJuergen, "abc"), {invalidParameter, badDays}, false},
      {"create_days_beyond_int64",
       create(out + "/m.zgf", body, kJuergen, "99999999999999999999"),
       {invalidParameter, badDays},
       false},
      // A negative number after -d is no option of its own but days no
      // provider takes.
      {"create_days_negative", create(out + "/m.zgf", body, kJuergen, "-1"), {invalidParameter, badDays}, false},
      {"create_days_negative_two_digits",
       create(out + "/m.zgf", body, kJuergen, "-10"),
       {invalidParameter, badDays},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logins = Provider::Get().Requests("login").size();
    const ProgramRun run = box_.Run(c.args, {}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ErrLines(run.err), c.lines) << run.err;
    EXPECT_EQ(Provider::Get().Requests("login").size() > logins, c.logsIn);
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(Exists(config));
    EXPECT_EQ(Names(out), c.made ? std::vector<std::string>{"m.zgf"} : std::vector<std::string>{});
    EXPECT_EQ(Names(work), std::vector<std::string>{"1"});
    EXPECT_EQ(Names(work + "/1"), std::vector<std::string>{});
    unlink((out + "/m.zgf").c_str());
  }
}

// -d reaches the provider as the number given, up to the largest the SDK
// carries, and with -b a plain number is not decoded while the texts are.
TEST_F(CreateExtractE2e, DaysReachTheProviderAsGiven) {
  Profile("alice", "alice-secret");
  const std::string body = Dir("in") + "/body.txt", made = Dir("made");
  WriteTextFile(body, "Hello");
  auto b64 = [](const std::string& text) { return zf::Base64EncodeBytes(text); };
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the subject, which names the case
    int64_t days;
  };
  const Case cases[] = {
      {"largest", {"-d", "9223372036854775807"}, 9223372036854775807},
      {"zero", {"-d", "0"}, 0},
      {"leading_zeros", {"-d", "007"}, 7},
      {"base64_texts", {"-b", "-d", "7"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool base64 = c.args[0] == "-b";
    auto text = [&](const std::string& t) { return base64 ? b64(t) : t; };
    const std::string subject = std::string("Days ") + c.name;
    const std::string file = made + "/" + c.name + ".zgf";
    std::vector<std::string> args = {"-M", "-o", text(file), "-i", text(body), "-r", text(kJuergen)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-s", text(subject)});
    const ProgramRun run = box_.Run(args);
    EXPECT_TRUE(run.Of("dialog").empty()) << (run.record.empty() ? run.err : run.record[0].dump());
    json registered;
    const json transactions = Provider::Get().Call("GET", "transactions").at("transactions");
    for (const json& t : transactions)
      if (t.value("subject", "") == subject) registered = t;
    ASSERT_FALSE(registered.is_null()) << run.err;
    EXPECT_EQ(registered["days"].get<int64_t>(), c.days);
    EXPECT_TRUE(Exists(file));
  }
}

}  // namespace
}  // namespace create_extract_e2e_test
