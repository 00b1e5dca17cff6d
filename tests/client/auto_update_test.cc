// Whole update checks against the test provider's signed feed and packages:
// the feed through the real SDK, the package through the client's own
// transport. Only a package whose signed hash matches, received whole with
// HTTP 200, reaches the desktop; every other outcome shows its text on a
// manual check, hands nothing on and leaves no download behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/cmd_create.h"
#include "client_test_env.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "log_capture.h"
#include "services/client_context.h"
#include "services/admin_file.h"
#include "services/auto_update.h"
#include "services/client_globals.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"
#include "support/seam_fakes.h"
#include "test_provider.h"

namespace auto_update_test {
namespace {

using nlohmann::json;
using zf::peers::TestProvider;

const std::string kDefaultAdministratorFile = zc::AdministratorFilePath();
const std::string kDeb = "zovafy-client_9.9.9-1_amd64.deb";
const std::string kRpm = "zovafy-client-9.9.9-1.x86_64.rpm";

// The machine as the check sees it: dpkg answers --help on a deb machine;
// the desktop's browser settings find nothing (so pages go to xdg-open).
// Everything started is recorded, nothing runs.
class MachineLauncher : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>&) override {
    started.push_back(argv);
    return true;
  }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>&, size_t) override {
    if (output != nullptr) output->clear();
    if (argv == std::vector<std::string>{"dpkg", "--help"}) {
      if (deb && output != nullptr) *output = "Usage: dpkg [<option>...] <command>\n";
      return deb ? 0 : -1;
    }
    return 1;
  }
  bool deb = true;
  std::vector<std::vector<std::string>> started;
};

// What the windows were asked to do and how the check ended.
struct Record {
  int opened = 0, closed = 0, pumps = 0, mode = -1, width = 0, height = 0;
  std::string caption;
  std::vector<int64_t> values;
  int ended = 0;
  std::vector<int64_t> done;
};
Record gRecord;

void RecordDone(int64_t result) { gRecord.done.push_back(result); }

class AutoUpdateTest : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  static void SetUpTestSuite() { provider_ = TestProvider::Start().release(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(provider_->CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zf::CURL_SetCACertFile(provider_->CaFile());
    provider_->Reset();
    provider_->PointEndpointsHere();
    env_.userFolder();
    zc::AdministratorFilePath() = env_ / "zovafy.conf";
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&launcher_);
    zc::SetUpdateEndProcedure(+[] { ++gRecord.ended; });
    zc::UpdateProgressProcedures procedures;
    procedures.open = [](int mode, int width, int height, const std::string& caption) {
      ++gRecord.opened;
      gRecord.mode = mode;
      gRecord.width = width;
      gRecord.height = height;
      gRecord.caption = caption;
    };
    procedures.set = [](int64_t value) { gRecord.values.push_back(value); };
    procedures.pump = [] { ++gRecord.pumps; };
    procedures.close = [] { ++gRecord.closed; };
    zc::SetUpdateProgressProcedures(procedures);
    zc::InitLanguageAutoUpdate("en");
    context.settings = zc::ClientSettings{};
    context.customisation = zc::CustomisationPreferences{};
    gRecord = Record{};
  }
  void TearDown() override {
    // A package handed on stays for its installer; the test removes it.
    for (const std::string& file : OpenedFiles()) std::filesystem::remove_all(Folder(file));
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    zc::SetUpdateEndProcedure(nullptr);
    zc::SetUpdateProgressProcedures({});
    zc::ReleaseUpdateLock();
    zc::AdministratorFilePath() = kDefaultAdministratorFile;
  }

  // A check as the configuration dialog (manual) or a closing window
  // (automatic, due) runs it, with a recording done callback.
  void Check(bool manual) {
    zc::au_CheckForUpdate(0, zc::kUpdateProductKey, context.settings.proxy, &RecordDone, manual ? 0 : 1,
                          zc::kExpectedPackageMB);
  }

  std::vector<std::string> Shown(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& s : dialogs_.shown)
      if (s.kind == kind) out.push_back(s.text);
    return out;
  }
  // Files and pages handed to the desktop.
  std::vector<std::string> Opened(bool files) const {
    std::vector<std::string> out;
    for (const auto& argv : launcher_.started)
      if (argv.size() == 2 && argv[0] == "xdg-open" && (argv[1][0] == '/') == files) out.push_back(argv[1]);
    return out;
  }
  std::vector<std::string> OpenedFiles() const { return Opened(true); }

  static std::string Folder(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }
  // The files the check downloaded into, as its log names them.
  static std::vector<std::string> DownloadTargets(LogCapture& log) {
    std::vector<std::string> out;
    const std::string text = log.Text();
    const std::regex saving("saving (\\S+) to (\\S+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), saving); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[2]);
    return out;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  std::string PackageUrl(const std::string& name) const {
    return provider_->Url("update.localhost", "/packages/" + name);
  }

  static TestProvider* provider_;
  ClientTestEnv env_;
  zc_test::RecordingDialogs dialogs_;
  MachineLauncher launcher_;
};
TestProvider* AutoUpdateTest::provider_ = nullptr;

TEST_F(AutoUpdateTest, AVerifiedPackageGoesToTheDesktopAndTheProgramEnds) {
  const struct {
    const char* name;
    bool deb;
    std::string package;
  } cases[] = {{"deb machine", true, kDeb}, {"rpm machine", false, kRpm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->Reset();
    gRecord = Record{};
    dialogs_.shown.clear();
    launcher_.started.clear();
    launcher_.deb = c.deb;
    LogCapture log;
    // An automatic check that is due, as a closing window runs it.
    const int64_t before = std::time(nullptr);
    context.settings.lastUpdateCheck = before - 8 * 86400;
    dialogs_.answers = {zc::Answer::Yes};
    zc::CheckForUpdate(context, 0);

    EXPECT_EQ(gRecord.ended, 1);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].title, "New zovafy update available");
    EXPECT_EQ(dialogs_.shown[0].text, zc::AutoUpdateTextVars(2, "VERSION", "9.9.9-1", "NAME", "zovafy"));
    const std::vector<std::string> files = OpenedFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string& file = files[0];
    EXPECT_EQ(file.substr(file.rfind('/') + 1), c.package);
    // A private folder of its own.
    EXPECT_EQ(file.rfind("/tmp/zovafy_update_", 0), 0u) << file;
    struct stat st;
    ASSERT_EQ(stat(Folder(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The feed and its signature with the same cache-defeating query.
    const auto feeds = provider_->Requests("updateFeed");
    const auto sigs = provider_->Requests("updateSig");
    ASSERT_EQ(feeds.size(), 1u);
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_TRUE(std::regex_match(feeds[0]["query"].get<std::string>(), std::regex("x=[A-Za-z0-9]{10}")));
    EXPECT_EQ(sigs[0]["query"], feeds[0]["query"]);
    const auto packages = provider_->Requests("package");
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0]["file"], c.package);
    EXPECT_EQ(ReadTextFile(file), provider_->Get(PackageUrl(c.package)).body);

    // The bar while downloading; the date saved; the lock gone.
    EXPECT_EQ(gRecord.opened, 1);
    EXPECT_EQ(gRecord.closed, 1);
    EXPECT_EQ(gRecord.mode, 1);
    EXPECT_EQ(gRecord.width, 200);
    EXPECT_EQ(gRecord.height, 30);
    EXPECT_EQ(gRecord.caption, "Download...");
    EXPECT_GT(gRecord.pumps, 0);
    for (const int64_t v : gRecord.values) EXPECT_TRUE(v >= 0 && v <= 100) << v;
    EXPECT_GE(context.settings.lastUpdateCheck, before);
    EXPECT_FALSE(Exists(zc::UpdateLockFile()));
    EXPECT_EQ(log.Count("Now running downloaded setup and end myself."), 1);
    std::filesystem::remove_all(Folder(file));
  }
}

TEST_F(AutoUpdateTest, TheFirstSuitableEntryDecidesAndALinkIsOnlyOpened) {
  provider_->SetUpdateFeed({{"packages", {{"later.deb", {{"size", 1000}}}, {"third.deb", {{"size", 2000}}}}}});
  const json base = {{"requires", "2.17"}, {"link", ""}};
  auto entry = [&base](const std::string& version, const json& more) {
    json e = base;
    e["version"] = version;
    for (auto it = more.begin(); it != more.end(); ++it) e[it.key()] = it.value();
    return e;
  };
  const std::string page = "https://www.localhost/download";
  const struct {
    const char* name;
    json entries;
    zc::Answer answer;
    std::string question;  // the one question asked
    std::vector<std::string> packages;
    std::vector<std::string> pages;
    bool handedOn;
  } cases[] = {
      {"a link first: no download, even with packages later",
       json::array({entry("9.9.9-2", {{"link", page}}), entry("9.9.9-3", {{"package", kDeb}})}),
       zc::Answer::Yes,
       zc::AutoUpdateTextVars(9, "VERSION", "9.9.9-2", "NAME", "zovafy"),
       {},
       {page},
       false},
      {"the link declined",
       json::array({entry("9.9.9-2", {{"link", page}})}),
       zc::Answer::No,
       zc::AutoUpdateTextVars(9, "VERSION", "9.9.9-2", "NAME", "zovafy"),
       {},
       {},
       false},
      {"array order, not the highest version",
       json::array({entry("9.9.9-1", {{"package", kDeb}}), entry("9.9.9-5", {{"package", "later.deb"}})}),
       zc::Answer::Yes,
       zc::AutoUpdateTextVars(2, "VERSION", "9.9.9-1", "NAME", "zovafy"),
       {kDeb},
       {},
       true},
      {"older and too demanding entries skipped",
       json::array({entry("1.0", {{"package", kDeb}}), entry("9.9.9-4", {{"package", kDeb}, {"requires", "99.0"}}),
                    entry("9.9.9-3", {{"package", "third.deb"}})}),
       zc::Answer::Yes,
       zc::AutoUpdateTextVars(2, "VERSION", "9.9.9-3", "NAME", "zovafy"),
       {"third.deb"},
       {},
       true},
      {"the installation declined",
       json::array({entry("9.9.9-1", {{"package", kDeb}})}),
       zc::Answer::No,
       zc::AutoUpdateTextVars(2, "VERSION", "9.9.9-1", "NAME", "zovafy"),
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->Reset();
    provider_->SetUpdateFeed({{"packages", {{"later.deb", {{"size", 1000}}}, {"third.deb", {{"size", 2000}}}}},
                              {"entries", {{"linux deb", c.entries}}}});
    gRecord = Record{};
    dialogs_.shown.clear();
    launcher_.started.clear();
    dialogs_.answers = {c.answer};
    Check(true);

    ASSERT_EQ(dialogs_.shown.size(), 1u) << "one question, no message";
    EXPECT_EQ(dialogs_.shown[0].kind, "ask");
    EXPECT_EQ(dialogs_.shown[0].text, c.question);
    std::vector<std::string> requested;
    for (const auto& r : provider_->Requests("package")) requested.push_back(r["file"]);
    EXPECT_EQ(requested, c.packages);
    EXPECT_EQ(Opened(false), c.pages);
    EXPECT_EQ(OpenedFiles().size(), c.handedOn ? 1u : 0u);
    EXPECT_EQ(gRecord.ended, c.handedOn ? 1 : 0);
    EXPECT_EQ(gRecord.done, std::vector<int64_t>{c.handedOn ? 1 : 0});
    for (const std::string& file : OpenedFiles()) std::filesystem::remove_all(Folder(file));
  }
}

TEST_F(AutoUpdateTest, NotDueLockedOrDeniedAsksNothingOfTheServer) {
  const int64_t now = std::time(nullptr);
  const struct {
    const char* name;
    int64_t manual;
    int64_t lastCheck;
    int64_t lockAge;  // -1: no lock file
    const char* adminFile;
    int feeds;  // feed requests expected
  } cases[] = {
      {"automatic, six days after the last check", 0, now - 6 * 86400, -1, nullptr, 0},
      {"manual, six days after the last check", 1, now - 6 * 86400, -1, nullptr, 1},
      {"automatic, another client holds the lock", 0, now - 8 * 86400, 60, nullptr, 0},
      {"automatic, a stale lock", 0, now - 8 * 86400, 2 * 3600, nullptr, 1},
      {"automatic, denied by the administrator", 0, now - 8 * 86400, -1, "DenyUpdateCheck = 1\n", 0},
      {"manual, denied by the administrator", 1, now, -1, "DenyUpdateCheck = 1\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->Reset();
    dialogs_.shown.clear();
    const std::string lock = zc::UpdateLockFile();
    unlink(lock.c_str());
    if (c.lockAge >= 0) {
      WriteTextFile(lock, "Doing update check at 2024-01-01 10:00:00");
      const time_t t = now - c.lockAge;
      const struct timeval times[2] = {{t, 0}, {t, 0}};
      ASSERT_EQ(utimes(lock.c_str(), times), 0);
    }
    unlink((env_ / "zovafy.conf").c_str());
    if (c.adminFile != nullptr) WriteTextFile(env_ / "zovafy.conf", c.adminFile);
    context.settings.lastUpdateCheck = c.lastCheck;
    zc::CheckForUpdate(context, c.manual);

    EXPECT_EQ(provider_->Requests("updateFeed").size(), static_cast<size_t>(c.feeds));
    EXPECT_TRUE(provider_->Requests("package").empty());
    // Another client's fresh lock stays; ours is gone.
    EXPECT_EQ(Exists(lock), c.lockAge >= 0 && c.lockAge < zc::kUpdateLockStaleSeconds);
    if (c.adminFile != nullptr) {
      EXPECT_EQ(Shown("message"),
                c.manual ? std::vector<std::string>{zc::AutoUpdateText(8)} : std::vector<std::string>{});
    }
  }
}

// One way for a check to go wrong: the feed as the provider serves it, a
// fault, the text a manual check shows and what the check got that far.
struct Failure {
  const char* name;
  json feed;              // POST /__test/update, or null
  json fault;             // POST /__test/fault, or null
  int text;               // AutoUpdate text a manual check shows
  const char* shownName;  // its <NAME>: the product name once the entries were read
  bool asked;             // the installation question came (and was answered Yes)
  int packageRequests;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

json Entry(const json& more) {
  json e = {{"version", "9.9.9-1"}, {"requires", "2.17"}, {"link", ""}};
  for (auto it = more.begin(); it != more.end(); ++it) e[it.key()] = it.value();
  return e;
}
json DebEntries(const json& more) { return {{"entries", {{"linux deb", json::array({Entry(more)})}}}}; }

const Failure kFailures[] = {
    // The package: never handed on unless whole, with 200, and as signed.
    {"package_not_found", DebEntries({{"package", "missing.deb"}, {"sha256", std::string(64, 'A')}}), nullptr, 7, "",
     true, 1},
    {"package_under_status_404",
     nullptr,
     {{"op", "package"}, {"action", "http_status"}, {"status", 404}},
     7,
     "",
     true,
     1},
    {"package_truncated", nullptr, {{"op", "package"}, {"action", "truncate"}}, 7, "", true, 1},
    {"package_changed", nullptr, {{"op", "package"}, {"action", "corrupt"}}, 7, "", true, 1},
    {"package_empty", nullptr, {{"op", "package"}, {"action", "empty"}}, 7, "", true, 1},
    {"package_stalls", nullptr, {{"op", "package"}, {"action", "stall"}, {"ms", 30000}}, 7, "", true, 1},
    // The feed: unsigned, signed by another key or changed counts as absent.
    {"signature_missing", nullptr, {{"op", "updateSig"}, {"action", "missing"}}, 6, "", false, 0},
    {"signature_of_another_key", nullptr, {{"op", "updateSig"}, {"action", "wrongkey"}}, 6, "", false, 0},
    {"signature_one_digit_changed", nullptr, {{"op", "updateSig"}, {"action", "flip"}}, 6, "", false, 0},
    {"signature_empty", nullptr, {{"op", "updateSig"}, {"action", "empty"}}, 6, "", false, 0},
    {"feed_changed_after_signing", nullptr, {{"op", "updateFeed"}, {"action", "tamper"}}, 6, "", false, 0},
    {"feed_not_json", nullptr, {{"op", "updateFeed"}, {"action", "notjson"}}, 6, "", false, 0},
    {"feed_empty", nullptr, {{"op", "updateFeed"}, {"action", "empty"}}, 6, "", false, 0},
    // A signed entry that cannot be checked is not downloaded.
    {"package_over_http", DebEntries({{"package", kDeb}, {"url", "http://update.localhost:{PORT}/packages/" + kDeb}}),
     nullptr, 6, "", false, 0},
    {"package_without_sha256", DebEntries({{"package", kDeb}, {"sha256", nullptr}}), nullptr, 6, "", false, 0},
    {"package_with_a_short_sha256", DebEntries({{"package", kDeb}, {"sha256", "ABCDEF"}}), nullptr, 6, "", false, 0},
    {"link_that_is_a_file", DebEntries({{"link", "/usr/share/doc/zovafy.deb"}}), nullptr, 6, "", false, 0},
    // No suitable entry: up to date.
    {"product_without_platforms", {{"raw", "{\"zovamail\": {\"name\": \"zovafy\"}}\n"}}, nullptr, 4, "", false, 0},
    {"no_entries", {{"entries", {{"linux deb", json::array()}}}}, nullptr, 4, "", false, 0},
    {"only_an_rpm_on_a_deb_machine", DebEntries({{"package", kRpm}}), nullptr, 4, "zovafy", false, 0},
    {"requires_a_newer_c_library", DebEntries({{"package", kDeb}, {"requires", "99.0"}}), nullptr, 4, "zovafy", false,
     0},
    {"only_older_versions", DebEntries({{"package", kDeb}, {"version", "4.4.2-4247"}}), nullptr, 4, "zovafy", false, 0},
    {"entry_without_version", DebEntries({{"package", kDeb}, {"version", nullptr}}), nullptr, 4, "zovafy", false, 0},
};

// The user closes the download's bar while the package server has gone quiet:
// the download ends then, nothing is handed on or left behind, and no error
// text follows the user's own choice.
TEST_F(AutoUpdateTest, ClosingTheDownloadBarEndsTheDownload) {
  zc::UpdateProgressProcedures procedures;
  procedures.open = [](int, int, int, const std::string&) { ++gRecord.opened; };
  procedures.pump = [] { ++gRecord.pumps; };
  procedures.close = [] { ++gRecord.closed; };
  // Closed by the user once the transfer has had a few seconds of silence.
  procedures.closed = [] { return gRecord.pumps > 600; };
  zc::SetUpdateProgressProcedures(procedures);
  provider_->Fault({{"op", "package"}, {"action", "stall"}, {"ms", 120000}});
  dialogs_.answers = {zc::Answer::Yes};
  LogCapture log;
  Check(true);

  EXPECT_EQ(Shown("ask").size(), 1u);
  EXPECT_TRUE(Shown("message").empty());
  EXPECT_TRUE(launcher_.started.empty());
  EXPECT_EQ(gRecord.ended, 0);
  EXPECT_EQ(gRecord.opened, 1);
  EXPECT_EQ(gRecord.closed, 1);
  EXPECT_EQ(gRecord.done, std::vector<int64_t>{0});
  EXPECT_EQ(log.Count("The update download was cancelled."), 1) << log.Text();
  const std::vector<std::string> targets = DownloadTargets(log);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_FALSE(Exists(Folder(targets[0])));
}

class UpdateFailure : public AutoUpdateTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(UpdateFailure, HandsNothingOnAndShowsItsTextOnlyWhenManual) {
  const Failure& f = GetParam();
  // A peer that stops sending is given up after two quiet seconds.
  zf::CURL_SetStallLimits(1, 2);
  for (const bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "automatic");
    provider_->Reset();
    if (!f.feed.is_null()) provider_->SetUpdateFeed(f.feed);
    if (!f.fault.is_null()) provider_->Fault(f.fault);
    gRecord = Record{};
    dialogs_.shown.clear();
    launcher_.started.clear();
    dialogs_.answers = {zc::Answer::Yes};
    LogCapture log;
    Check(manual);

    EXPECT_EQ(Shown("ask").size(), f.asked ? 1u : 0u);
    std::vector<std::string> expected;
    if (manual) expected.push_back(zc::AutoUpdateTextVars(f.text, "NAME", f.shownName));
    EXPECT_EQ(Shown("message"), expected);
    EXPECT_TRUE(launcher_.started.empty()) << launcher_.started[0][0];
    EXPECT_EQ(gRecord.ended, 0);
    EXPECT_EQ(gRecord.done, std::vector<int64_t>{0});
    EXPECT_EQ(provider_->Requests("package").size(), static_cast<size_t>(f.packageRequests));
    // Nothing left behind, not even the private folder.
    const std::vector<std::string> targets = DownloadTargets(log);
    EXPECT_EQ(targets.size(), static_cast<size_t>(f.packageRequests));
    for (const std::string& file : targets) EXPECT_FALSE(Exists(Folder(file))) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(AutoUpdate, UpdateFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace auto_update_test
