// The proxy for one address with the real libpacparser: the settings' modes,
// PAC scripts from files and from the test provider over https, the parse
// cache, a missing or unusable library, the library's messages and the
// proxy the environment names. No secret reaches the log.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_child.h"
#include "common/strings.h"
#include "common/transport.h"
#include "log_capture.h"
#include "services/get_proxy.h"
#include "services/pac_protocol.h"
#include "services/proxy_auto_config.h"
#include "services/settings.h"
#include "temp_dir.h"
#include "test_provider.h"

namespace proxy_test {
namespace {

using zf::peers::TestProvider;

constexpr const char* kUrl = "https://provider.localhost:8443/zovafy2.php";
constexpr const char* kProxyUser = "pacuser";
constexpr const char* kProxyPassword = "pw-Proxy-Secret-41";

std::string Script(const std::string& body) { return "function FindProxyForURL(url, host) { " + body + " }\n"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

zc::ProxySettings PacSettings(const std::string& location) {
  zc::ProxySettings p;
  p.proxySelection = 2;
  p.proxyServer = "unused.localhost:1";
  p.proxyPACFile = location;
  p.proxyUsername = kProxyUser;
  p.proxyPassword = kProxyPassword;
  return p;
}

// Sets or removes an environment variable for the life of the object.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvValue() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

class Pac : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = TestProvider::Start({"--tls", "untrusted=untrusted"}).release();
    zf::CURL_SetCACertFile(provider_->CaFile());
  }
  static void TearDownTestSuite() {
    zc::pac_FreePacLib();
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override {
    zc::pac_SetHelperPath(PAC_HELPER_PATH);
    zc::pac_SetLibraryName("");
    provider_->Reset();
  }
  void TearDown() override { zc::pac_SetLibraryName(""); }

  std::string WriteScript(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    WriteFile(path, text);
    return path;
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  static zc::ProxyChoice Choose(const zc::ProxySettings& settings, const std::string& url = kUrl) {
    zc::ProxyChoice choice{"stale", "stale", "stale"};
    zc::GetProxyForURL(url, choice, settings);
    return choice;
  }

  static TestProvider* provider_;
  TempDir dir_{"zc_pac_"};
  LogCapture log_;
};
TestProvider* Pac::provider_ = nullptr;

TEST_F(Pac, SettingsModesWithoutScript) {
  struct Case {
    const char* name;
    int64_t selection;
    std::string proxy, user, password;
  };
  const std::vector<Case> cases = {
      {"no proxy", 0, "", "", ""},
      {"proxy server as typed", 1, " http://proxy.localhost:3128", kProxyUser, kProxyPassword},
      {"unknown mode", 7, "", "", ""},
      {"unnormalised mode", -1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ProxySettings s = PacSettings(WriteScript("never.pac", Script("return \"PROXY pac:1\";")));
    s.proxySelection = c.selection;
    s.proxyServer = " http://proxy.localhost:3128";
    const zc::ProxyChoice got = Choose(s);
    EXPECT_EQ(got.proxy, c.proxy);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
  }
  // Only mode 2 reads a script.
  EXPECT_EQ(log_.Count("Try loading pac"), 0) << log_.Text();
}

TEST_F(Pac, RulesOfLocalScripts) {
  const std::string myIp = zc::GetMyIPAddress();
  ASSERT_FALSE(myIp.empty());
  unsigned char buffer[16];
  EXPECT_TRUE(inet_pton(AF_INET, myIp.c_str(), buffer) == 1 || inet_pton(AF_INET6, myIp.c_str(), buffer) == 1) << myIp;

  struct Case {
    const char* name;
    std::string script;
    std::string proxy;   // "" : a direct connection
    std::string logged;  // a line part the evaluation must log ("" for none)
  };
  const std::vector<Case> cases = {
      {"direct", Script("return \"DIRECT\";"), "", ""},
      {"proxy then direct", Script("return \"PROXY a.localhost:1; DIRECT\";"), "a.localhost:1",
       "PAC file execution returned the following rule: [PROXY a.localhost:1; DIRECT]"},
      {"direct among blanks", Script("return \"  DIRECT  \";"), "", ""},
      {"only the first entry", Script("return \"PROXY first.localhost:1;PROXY second.localhost:2\";"),
       "first.localhost:1", ""},
      {"first entry direct", Script("return \"DIRECT; PROXY b.localhost:2\";"), "", ""},
      {"socks", Script("return \"SOCKS 127.0.0.1:1080\";"), "", ""},
      {"lower-case keyword", Script("return \"proxy 127.0.0.1:3128; DIRECT\";"), "", ""},
      {"keyword without address", Script("return \"PROXY ; DIRECT\";"), "", ""},
      {"empty rule", Script("return \"\";"), "", ""},
      {"by host", Script("if (host == \"provider.localhost\") return \"PROXY h.localhost:8\"; return \"DIRECT\";"),
       "h.localhost:8", "Parse PAC for URL [" + std::string(kUrl) + "] and Host [provider.localhost]"},
      {"local address", Script("return \"PROXY \" + myIpAddress() + \":9\";"), myIp + ":9", ""},
      {"syntax error", "function FindProxyForURL(url, host) { return \"DIRECT\" \n", "",
       "Unable to parse pac file. Script evaluation returned with error. Use fallback with DIRECT."},
      {"script throws", Script("throw new Error(\"no rule here\");"), "",
       "PAC file execution returned no valid pointer! Use fallback with DIRECT."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const zc::ProxyChoice got = Choose(PacSettings(WriteScript("s" + std::to_string(++n) + ".pac", c.script)));
    EXPECT_EQ(got.proxy, c.proxy);
    EXPECT_EQ(got.user, c.proxy.empty() ? "" : kProxyUser);
    EXPECT_EQ(got.password, c.proxy.empty() ? "" : kProxyPassword);
    if (!c.logged.empty()) {
      EXPECT_EQ(log_.Count(c.logged), 1) << log_.Text();
    }
    EXPECT_THAT(log_.Text(), testing::Not(testing::HasSubstr(kProxyPassword)));
  }
}

TEST_F(Pac, ScriptErrorsAreLoggedWithTheirMessage) {
  Choose(PacSettings(WriteScript("throws.pac", Script("throw new Error(\"no rule here\");"))));
  const std::string text = log_.Text();
  // The script's own message, on one line, at level 1.
  EXPECT_THAT(text, testing::HasSubstr(": CRIT: "));
  EXPECT_THAT(text, testing::HasSubstr("PAC Parser Error: JSERROR: ")) << text;
  EXPECT_THAT(text, testing::HasSubstr("no rule here")) << text;
  // The library was released: the next evaluation starts afresh.
  EXPECT_EQ(log_.Count("Uninitialize PAC parser (free handles)"), 1) << text;
  log_.Clear();
  EXPECT_EQ(Choose(PacSettings(WriteScript("ok.pac", Script("return \"PROXY c.localhost:3\";")))).proxy,
            "c.localhost:3");
}

// The library's version is logged as it gives it; a library built without
// one (as the installed one is here) gives the empty text and no version line.
TEST_F(Pac, VersionIsLoggedOnlyWhenTheLibraryHasOne) {
  const std::string prefix = "Initialized PAC parser version ";
  zc::pac_SetLibraryName(FAKE_PACPARSER);
  log_.Clear();
  EXPECT_TRUE(zc::pac_IsAvailable());
  EXPECT_EQ(log_.Count(prefix + "9.8.7-test"), 1) << log_.Text();

  zc::pac_SetLibraryName("");
  log_.Clear();
  EXPECT_TRUE(zc::pac_IsAvailable());
  std::istringstream lines(log_.Text());
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) {
      EXPECT_FALSE(zf::TrimBlanks(line.substr(at + prefix.size())).empty()) << line;
    }
  }
}

int Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = zc::pac_ErrorPrinter(format, args);
  va_end(args);
  return n;
}

TEST_F(Pac, LibraryMessagesKeepTheirArgumentsAndLevels) {
  struct Case {
    const char* name;
    int (*print)();
    const char* level;
    std::string logged;     // after "PAC Parser Error: ", on one line
    std::string formatted;  // what the length counts
  };
  const std::vector<Case> cases = {
      {"script error",
       [] { return Print("JSERROR: %s:%d:\n    %s\n", "PAC script", 12, "ReferenceError: x is not defined"); },
       ": CRIT: ", "JSERROR: PAC script:12: ReferenceError: x is not defined",
       "JSERROR: PAC script:12:\n    ReferenceError: x is not defined\n"},
      {"warning", [] { return Print("WARNING: %s", "slow DNS"); }, ": WARN: ", "WARNING: slow DNS",
       "WARNING: slow DNS"},
      {"debug", [] { return Print("DEBUG: %d lookups for %s", 3, "h.localhost"); },
       ": VERB: ", "DEBUG: 3 lookups for h.localhost", "DEBUG: 3 lookups for h.localhost"},
      {"long message", [] { return Print("%s", std::string(3000, 'x').c_str()); }, ": CRIT: ", std::string(3000, 'x'),
       std::string(3000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(c.print(), static_cast<int>(c.formatted.size()));
    EXPECT_EQ(log_.Count(std::string(c.level)), 1) << log_.Text();
    EXPECT_EQ(log_.Count("PAC Parser Error: " + c.logged), 1) << log_.Text();
  }
}

TEST_F(Pac, ParsedOnceWhileTheTextIsUnchanged) {
  const std::string path = WriteScript("cached.pac", Script("return \"PROXY one.localhost:1\";"));
  EXPECT_EQ(Choose(PacSettings(path)).proxy, "one.localhost:1");
  EXPECT_EQ(Choose(PacSettings(path)).proxy, "one.localhost:1");
  EXPECT_EQ(log_.Count("Parsing PAC file content."), 1) << log_.Text();
  EXPECT_EQ(log_.Count("Re-use existing and parsed PAC-file code."), 1);
  EXPECT_EQ(log_.Count("Try loading pac from file [" + path + "]"), 2);

  WriteFile(path, Script("return \"PROXY two.localhost:2\";"));
  EXPECT_EQ(Choose(PacSettings(path)).proxy, "two.localhost:2");
  EXPECT_EQ(log_.Count("Parsing PAC file content."), 2);

  // Fetched from an address on every evaluation, parsed only when changed.
  provider_->SetPac("cached.pac", Script("return \"PROXY three.localhost:3\";"));
  const std::string url = provider_->PacUrl("cached.pac");
  log_.Clear();
  EXPECT_EQ(Choose(PacSettings(url)).proxy, "three.localhost:3");
  EXPECT_EQ(Choose(PacSettings(url)).proxy, "three.localhost:3");
  provider_->SetPac("cached.pac", Script("return \"PROXY four.localhost:4\";"));
  EXPECT_EQ(Choose(PacSettings(url)).proxy, "four.localhost:4");
  EXPECT_EQ(log_.Count("Parsing PAC file content."), 2) << log_.Text();
  EXPECT_EQ(provider_->Requests("pac").size(), 3u);

  // An availability test releases the library: the same text is parsed again.
  EXPECT_TRUE(zc::pac_IsAvailable());
  EXPECT_EQ(log_.Count("Uninitialize PAC parser (free handles)"), 1);
  log_.Clear();
  EXPECT_EQ(Choose(PacSettings(url)).proxy, "four.localhost:4");
  EXPECT_EQ(log_.Count("Parsing PAC file content."), 1) << log_.Text();
}

TEST_F(Pac, MissingOrUnusableLibraryConnectsDirectly) {
  const std::string path = WriteScript("p.pac", Script("return \"PROXY p.localhost:1\";"));
  struct Case {
    const char* library;
    std::string logged;
  };
  // A library without the parser's functions (zlib) must count as missing,
  // also on the next call.
  const std::vector<Case> cases = {{"libpacparser-absent.so.1", "Can not open libpacparser-absent.so.1"},
                                   {"libz.so.1", "Can not initialize libz.so.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    zc::pac_SetLibraryName(c.library);
    log_.Clear();
    for (int round = 0; round < 2; ++round) {
      const zc::ProxyChoice got = Choose(PacSettings(path));
      EXPECT_EQ(got.proxy, "");
      EXPECT_EQ(got.user, "");
    }
    EXPECT_EQ(log_.Count("Unable to init pacparser. Use fallback with DIRECT."), 2) << log_.Text();
    EXPECT_EQ(log_.Count(c.logged), 2);
    EXPECT_FALSE(zc::pac_IsAvailable());
  }
  zc::pac_SetLibraryName("");
  EXPECT_TRUE(zc::pac_IsAvailable());
  EXPECT_EQ(Choose(PacSettings(path)).proxy, "p.localhost:1");
}

TEST_F(Pac, LocationsWithoutScriptConnectDirectly) {
  const std::string refused = "https://127.0.0.1:" + std::to_string(provider_->Port("refused")) + "/proxy.pac";
  struct Case {
    std::string location;
    bool file;
  };
  const std::vector<Case> cases = {
      {"C:\\proxy.pac", true},
      {"\\\\server\\share\\proxy.pac", true},
      {dir_ / "missing.pac", true},
      {"./zc-missing-proxy.pac", true},
      {"../zc-missing-proxy.pac", true},
      {"zc-missing-proxy.pac", false},
      {refused, false},
      {"", false},
      {provider_->PacUrl("unknown.pac"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(zc::pac_IsLocalLocation(c.location), c.file);
    log_.Clear();
    const zc::ProxyChoice got = Choose(PacSettings(c.location));
    EXPECT_EQ(got.proxy, "");
    EXPECT_EQ(log_.Count(c.file ? "Try loading pac from file [" : "Try loading pac from URL ["), 1) << log_.Text();
    EXPECT_EQ(log_.Count(": WARN: "), 1) << log_.Text();
    EXPECT_EQ(log_.Count("No valid PAC file content found! Use fallback with DIRECT."), 1);
  }
}

TEST_F(Pac, ScriptsOverHttpsAreChecked) {
  const std::string to = "?to=127.0.0.1:3128";
  const std::string withSecret =
      "https://pacreader:pac-Url-Secret@localhost:" + std::to_string(provider_->Port()) + "/pac/proxy.pac" + to;
  struct Case {
    const char* name;
    std::string location;
    const char* ignoreSwitch;  // ZF_PAC_IGNORESSL, null: unset
    std::string proxy;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"trusted", provider_->PacUrl("proxy.pac" + to), nullptr, "127.0.0.1:3128", ""},
      {"direct", provider_->PacUrl("direct.pac"), nullptr, "", ""},
      {"not found", provider_->PacUrl("nothing.pac"), nullptr, "", "PAC file not loaded: HTTP status 404"},
      {"untrusted certificate", provider_->PacUrl("proxy.pac" + to, "untrusted"), nullptr, "",
       "No valid PAC file content found! Use fallback with DIRECT."},
      {"switch set to 0", provider_->PacUrl("proxy.pac" + to, "untrusted"), "0", "", "PAC file not loaded: "},
      {"untrusted, switch set", provider_->PacUrl("proxy.pac" + to, "untrusted"), "1", "127.0.0.1:3128",
       "IgnoreSSLCertificateErrors status: TRUE"},
      {"address with credentials", withSecret, nullptr, "127.0.0.1:3128",
       "Try loading pac from URL [https://***@localhost:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvValue ignore(zc::kPacIgnoreSslVariable, c.ignoreSwitch);
    log_.Clear();
    const zc::ProxyChoice got = Choose(PacSettings(c.location));
    EXPECT_EQ(got.proxy, c.proxy);
    if (!c.logged.empty()) {
      EXPECT_GE(log_.Count(c.logged), 1) << log_.Text();
    }
    const std::string text = log_.Text();
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(kProxyPassword)));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("pac-Url-Secret"))) << text;
  }
}

// Scripts and addresses that would hold the client before any window: an
// endless loop at the top or in FindProxyForURL, a script that fills memory,
// an address that does not answer, an answer too big to be a script. Each
// ends in a direct connection; each runs in a child within a generous bound.
TEST_F(Pac, HostileScriptsAndAddressesEndInADirectConnection) {
  zc::pac_SetTimeLimits(3000, 3000);
  provider_->SetPac("huge.pac", Script("return \"PROXY big.localhost:1\";") + "//" + std::string(3 << 20, 'x'));
  provider_->SetPac("slow.pac", Script("return \"PROXY slow.localhost:1\";"));
  struct Case {
    const char* name;
    std::string location;
    std::string logged;
  };
  std::vector<Case> cases = {
      {"endless at the top", WriteScript("top.pac", "while (true) {}\n" + Script("return \"PROXY t.localhost:1\";")),
       "The PAC script did not finish in time or failed; stopped. Use fallback with DIRECT."},
      {"endless in FindProxyForURL", WriteScript("find.pac", Script("while (true) {} return \"PROXY f:1\";")),
       "The PAC script did not finish in time or failed; stopped. Use fallback with DIRECT."},
      {"address that does not answer", provider_->PacUrl("slow.pac"), "PAC file not loaded: "},
      {"answer too big", provider_->PacUrl("huge.pac"), "PAC file not loaded: "},
  };
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's own reservations leave no room for a memory limit there.
  cases.push_back(
      {"fills memory",
       WriteScript("memory.pac", "var s = \"x\"; while (true) { s = s + s; }\n" + Script("return \"PROXY m:1\";")),
       "Use fallback with DIRECT."});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.location == provider_->PacUrl("slow.pac"))
      provider_->Fault({{"op", "pac"}, {"action", "stall"}, {"ms", 120000}});
    // No evaluator of this process is shared with the child.
    zc::pac_FreePacLib();
    const int status = zf::test::RunInChildWithin(60, [&] {
      LogCapture log;
      const zc::ProxyChoice got = Choose(PacSettings(c.location));
      std::fprintf(stderr, "%s", log.Text().c_str());
      if (!got.proxy.empty()) return 1;
      return log.Count(c.logged) >= 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "-1: still waiting after 60 s";
  }
  // A good script still works afterwards.
  EXPECT_EQ(Choose(PacSettings(WriteScript("good.pac", Script("return \"PROXY g.localhost:7\";")))).proxy,
            "g.localhost:7");
  zc::pac_SetTimeLimits(0, 0);
}

// The process's name and its CPU time in clock ticks from /proc/<pid>/stat;
// false when there is no such process (or only its remains).
bool ProcessState(pid_t pid, std::string* name, pid_t* parent, long* ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  long fields[13] = {};
  rest >> state;
  for (long& f : fields) rest >> f;
  *parent = static_cast<pid_t>(fields[0]);
  *ticks = fields[10] + fields[11];
  return state != 'Z' && state != 'X';
}

// The evaluator that `client` started, once it has used `ticks` of CPU time
// (it is inside the script then); -1 when none did within 30 s.
pid_t BusyEvaluatorOf(pid_t client, long ticks) {
  for (int round = 0; round < 3000; ++round) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (const dirent* e = proc ? readdir(proc.get()) : nullptr) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      std::string name;
      pid_t parent = 0;
      long used = 0;
      if (pid > 0 && ProcessState(pid, &name, &parent, &used) && parent == client &&
          name.rfind("zovafy_pac_help", 0) == 0 && used >= ticks)
        return pid;
    }
    usleep(10000);
  }
  return -1;
}

// A client that is ended while its evaluator runs a script that never
// returns (by a closed terminal, by the system, by kill -9) takes the
// evaluator with it. The check runs in a child that adopts what its own
// child leaves behind, as init would.
TEST_F(Pac, TheEvaluatorEndsWithTheClient) {
  const std::string endless = WriteScript("endless.pac", Script("while (true) {} return \"PROXY e:1\";"));
  for (const int signal : {SIGHUP, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    zc::pac_FreePacLib();
    const int status = zf::test::RunInChildWithin(90, [&] {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      const pid_t client = fork();
      if (client == 0) {
        // Its own clock would stop the script only after a minute.
        zc::pac_SetTimeLimits(3000, 60000);
        Choose(PacSettings(endless));
        _exit(0);
      }
      const pid_t evaluator = BusyEvaluatorOf(client, 20);
      kill(client, signal);
      waitpid(client, nullptr, 0);
      if (evaluator < 0) return 3;
      // Adopted now: gone within ten seconds, or still there.
      return zf::test::WaitForChildWithin(evaluator, 10) == zf::test::kChildTimedOut ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "1: the evaluator outlived the client; 3: it never ran the script";
  }
}

// The evaluator started by hand: it runs only under the process that says it
// started it, and a request that keeps it busy longer than its CPU time
// allows ends it, even when nobody stops it from outside.
TEST_F(Pac, TheEvaluatorChecksItsParentAndHasACpuTimeLimit) {
  struct Case {
    const char* name;
    pid_t client;  // the pid the evaluator is given
    bool answers;  // it says it is ready
    int endsBy;    // the signal that ends it, 0: it exits with 1
  };
  const Case cases[] = {
      {"started by someone else", getpid() == 1 ? 2 : 1, false, 0},
      {"a script that never returns", getpid(), true, SIGXCPU},
  };
  const std::string helper = PAC_HELPER_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::string program = helper, library = "libpacparser.so.1", client = std::to_string(c.client), cpu = "1";
    char* argv[] = {program.data(), library.data(), client.data(), cpu.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    zc::pac::Frame hello;
    const bool answered = zc::pac::ReadFrame(ends[0], &hello, zc::pac::MonotonicMs() + 20000);
    EXPECT_EQ(answered, c.answers) << hello.payload;
    if (answered) {
      EXPECT_TRUE(zc::pac::WriteFrame(ends[0], zc::pac::kParse, "while (true) {}"));
    }
    // Its end comes within 30 s, or it is ended here.
    EXPECT_EQ(zf::test::EndOf(zf::test::WaitForChildWithin(pid, 30)),
              c.endsBy != 0 ? zf::test::KilledBy(c.endsBy) : zf::test::Exited(1));
    close(ends[0]);
  }
}

// A rule is logged shortened; a rule far longer than any proxy list is not
// used at all.
TEST_F(Pac, LongRulesAreLoggedShortened) {
  const std::string longList =
      Script("var r = \"PROXY a.localhost:1\"; for (var i = 0; i < 800; i++) r += \"; DIRECT\"; return r;");
  EXPECT_EQ(Choose(PacSettings(WriteScript("long.pac", longList))).proxy, "a.localhost:1");
  int lines = 0;
  for (const std::string& line : Lines(log_.Text())) {
    if (line.find("PAC file execution returned the following rule: [PROXY a.localhost:1; DIRECT") == std::string::npos)
      continue;
    ++lines;
    EXPECT_LT(line.size(), 600u) << line;
    EXPECT_THAT(line, testing::HasSubstr("...] (6419 characters)")) << line;
  }
  EXPECT_EQ(lines, 1) << log_.Text();

  log_.Clear();
  const std::string huge =
      Script("return \"PROXY b.localhost:2\" + new Array(9000).join(\"; DIRECT\");");
  // Building the rule is slow in a sanitizer build; the time is not the point.
  zc::pac_SetTimeLimits(0, 120000);
  EXPECT_EQ(Choose(PacSettings(WriteScript("huge-rule.pac", huge))).proxy, "");
  EXPECT_EQ(log_.Count("bytes, more than any proxy list needs. Use fallback with DIRECT."), 1) << log_.Text();
  for (const std::string& line : Lines(log_.Text())) EXPECT_LT(line.size(), 1000u);
  zc::pac_SetTimeLimits(0, 0);
}

TEST(ProxyEnvironment, VariablesInOrderAndCredentialsNeverLogged) {
  struct Case {
    const char* name;
    const char* autoProxy;
    const char* https;
    const char* http;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"auto_proxy first", "http://wpad.localhost/proxy.pac", "127.0.0.1:3128", "127.0.0.1:8080",
       "PAC:http://wpad.localhost/proxy.pac"},
      {"empty auto_proxy skipped", "", "127.0.0.1:3128", "127.0.0.1:8080", "127.0.0.1:3128"},
      {"http_proxy last", nullptr, nullptr, "127.0.0.1:8080", "127.0.0.1:8080"},
      {"empty https_proxy skipped", nullptr, "", "127.0.0.1:8080", "127.0.0.1:8080"},
      {"none", nullptr, nullptr, nullptr, ""},
      {"credentials", nullptr, "http://envuser:env-Secret-5@127.0.0.1:3128", nullptr,
       "http://envuser:env-Secret-5@127.0.0.1:3128"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvValue a("auto_proxy", c.autoProxy), s("https_proxy", c.https), h("http_proxy", c.http);
    EXPECT_EQ(zc::getProxy_FromEnvironment(), c.expected);
  }
  // Taken over into the settings, the credentials leave the address and the
  // proxy choice hands them on separately.
  zc::ProxySettings p;
  p.proxySelection = 1;
  p.proxyServer = cases.back().expected;
  zc::SplitProxyCredentials(&p);
  zc::ProxyChoice choice;
  zc::GetProxyForURL(kUrl, choice, p);
  EXPECT_EQ(choice.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(choice.user, "envuser");
  EXPECT_EQ(choice.password, "env-Secret-5");
  EXPECT_THAT(log.Text(), testing::Not(testing::HasSubstr("env-Secret-5"))) << log.Text();
}

}  // namespace
}  // namespace proxy_test
