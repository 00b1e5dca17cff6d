// Whole runs of the reader (zovafy_client -D beside the real SDK, at the test
// provider) on the test's virtual display, where no window manager runs: the
// test sends what a window manager's close button sends (WM_DELETE_WINDOW).
// Fresh readers, eight at once beside busy loops, each closed by one
// request, all end and leave neither their folder of decrypted pages nor
// its guard behind; a reader killed with SIGKILL leaves its folder only
// until its guard has removed it.
#include <dirent.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_profile.h"
#include "program_sandbox.h"
#include "provider_control.h"
#include "services/sdk_binding.h"
#include "x_close.h"
#include "zgf_support.h"

namespace reader_lifecycle_test {
namespace {

using e2e::json;
using e2e::Provider;

const char kJuergen[] = "juergen@example.localhost";
// Part of the reader window's title (the title line), in no other window.
const char kReaderTitle[] = "client version";

// The test's own connection to its virtual display.
class XScreen {
 public:
  XScreen() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    title_ = xtest::InternAtom(c_, "_NET_WM_NAME");
    pid_ = xtest::InternAtom(c_, "_NET_WM_PID");
  }
  ~XScreen() { xcb_disconnect(c_); }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool ok() const { return pid_ != XCB_ATOM_NONE; }

  // The reader window of the process shown on the screen; XCB_NONE while
  // there is none.
  xcb_window_t ShownReader(pid_t process) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return XCB_NONE;
    xcb_window_t found = XCB_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c_, xcb_get_property(c_, 0, children[i], pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      xcb_get_property_reply_t* t = xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, children[i], title_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      if (a != nullptr && p != nullptr && t != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE &&
          xcb_get_property_value_length(p) == 4 &&
          *static_cast<const uint32_t*>(xcb_get_property_value(p)) == static_cast<uint32_t>(process)) {
        const std::string title(static_cast<const char*>(xcb_get_property_value(t)),
                                static_cast<size_t>(xcb_get_property_value_length(t)));
        if (title.find(kReaderTitle) != std::string::npos) found = children[i];
      }
      std::free(a);
      std::free(p);
      std::free(t);
    }
    std::free(tree);
    return found;
  }

  // What a window manager sends when the window's close button is pressed.
  void AskToClose(xcb_window_t window) { xtest::AskToClose(c_, window); }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t title_ = XCB_ATOM_NONE, pid_ = XCB_ATOM_NONE;
};

// The reader's private folder, as its process holds it open; "" while none.
std::string ReaderFolderOf(pid_t process) {
  const std::string fds = "/proc/" + std::to_string(process) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return std::string();
  std::string folder;
  while (const dirent* entry = readdir(dir)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // The folder itself (its lock) or a file in it.
    const std::string path(target, static_cast<size_t>(n));
    if (path.rfind("/tmp/zovafyReader_", 0) == 0) {
      folder = path.substr(0, path.find('/', 5));
      break;
    }
  }
  closedir(dir);
  return folder;
}

// Whether a running process names the folder on its command line (the
// folder's guard does).
bool ProcessNames(const std::string& folder) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  bool named = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string line = ReadTextFile(std::string("/proc/") + entry->d_name + "/cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    if (line.find(" " + folder + " ") != std::string::npos) named = true;
  }
  closedir(dir);
  return named;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Lets time pass (a generous while) until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 6000 && !condition(); ++i) usleep(10000);
  return condition();
}

// The cores this process may run on (CI pins its runs to a few).
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// The cores kept busy while it lives.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      loops_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spin;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& t : loops_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

class ReaderLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    Provider::Get().Reset();
    display_ = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ASSERT_FALSE(display_.empty()) << "runs on a virtual display (with_display.sh)";
    if (const char* authority = std::getenv("XAUTHORITY")) authority_ = authority;
  }

  // A sandbox with jürgen's profile, its runs on the test's display.
  std::unique_ptr<ProgramSandbox> Sandbox() {
    auto box = std::make_unique<ProgramSandbox>(REAL_SDK, std::vector<std::string>{REAL_SEALKIT});
    WriteTextFile(box->bin() + "/cacert.pem", e2e::ReadFile(e2e::CaFile()));
    zc_test::ClientProfile p;
    p.home = box->env().home();
    p.server = Provider::Get().URL();
    p.providerData = e2e::KeyFile("provider_data_2.txt");
    p.user = "jürgen";
    p.password = "pässwort-€";
    p.caFile = e2e::CaFile();
    EXPECT_EQ(zc_test::WriteClientProfile(p), "");
    return box;
  }

  // A message for jürgen, registered with the provider.
  std::string Message(const std::string& folder, const std::string& body) {
    const std::string path = folder + "/m.zgf";
    const zgf::Made m = zgf::Make(json{{"recipient", kJuergen}, {"subject", "lifecycle"}, {"body", body}}.dump(), path);
    e2e::RegisterMadeMessage(m.digest, m.key, "alice", json::array({kJuergen}));
    return path;
  }

  std::vector<std::string> RunEnvironment() const {
    std::vector<std::string> env = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"};
    if (!authority_.empty()) env.push_back("XAUTHORITY=" + authority_);
    // The engine refuses its sandbox as root (with_display.sh says the same).
    if (geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    return env;
  }

  std::string display_, authority_;
};

// What one reader's run came to.
struct Outcome {
  ProgramRun run;
  int requests = 0;    // close requests sent
  std::string folder;  // its private folder while it was open
};

// The run ended at its connection to the provider (Status-Code 58): on two
// cores with busy loops and eight readers starting, a TLS handshake can
// outlast the connection's time limit. Such a reader never shows.
bool NoConnection(const ProgramRun& run) {
  for (const zf::Json& d : run.Of("dialog"))
    if (d.value("text", "").find("Status-Code 58.") != std::string::npos) return true;
  return false;
}

// Fresh readers, eight at once on a machine kept busy, each closed by one
// press of its close button: every one ends at that request, normally, and
// leaves neither its folder nor the folder's guard.
TEST_F(ReaderLifecycle, FreshReadersCloseAtTheFirstRequest) {
  constexpr int kReaders = 50;
  constexpr int kAtOnce = 8;
  std::vector<std::unique_ptr<ProgramSandbox>> boxes;
  for (int i = 0; i < kAtOnce; ++i) boxes.push_back(Sandbox());
  const std::string message = Message(boxes[0]->env().root(), "<html><body><p>Hello Jürgen</p></body></html>");
  const std::vector<std::string> env = RunEnvironment();
  std::vector<Outcome> outcomes(kReaders);
  {
    const BusyLoops load(std::max(2u, UsableCores()));
    std::vector<std::thread> workers;
    for (int w = 0; w < kAtOnce; ++w) {
      workers.emplace_back([&, w] {
        ProgramSandbox& box = *boxes[static_cast<size_t>(w)];
        XScreen screen;
        if (!screen.ok()) return;
        box.SetTimeLimit(240);
        for (int i = w; i < kReaders; i += kAtOnce) {
          Outcome& o = outcomes[static_cast<size_t>(i)];
          box.WhileRunning([&](pid_t pid) {
            if (o.folder.empty()) o.folder = ReaderFolderOf(pid);
            if (o.requests > 0) return;
            const xcb_window_t window = screen.ShownReader(pid);
            if (window == XCB_NONE) return;
            screen.AskToClose(window);
            ++o.requests;
          });
          // A reader that never got its message is started again: its close is what counts here.
          for (int attempt = 0; attempt < 3; ++attempt) {
            o = Outcome();
            o.run = box.Run({"-D", "-i", message}, env);
            if (o.requests > 0 || !NoConnection(o.run)) break;
          }
        }
      });
    }
    for (std::thread& t : workers) t.join();
  }
  for (int i = 0; i < kReaders; ++i) {
    SCOPED_TRACE("reader " + std::to_string(i + 1));
    const Outcome& o = outcomes[static_cast<size_t>(i)];
    EXPECT_EQ(o.requests, 1) << o.run.err.substr(0, 2000);
    EXPECT_FALSE(o.run.timedOut) << "still open after one request";
    EXPECT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_TRUE(o.run.Of("dialog").empty()) << o.run.record.front().dump();
    ASSERT_FALSE(o.folder.empty());
    EXPECT_FALSE(Exists(o.folder)) << o.folder;
    EXPECT_TRUE(WaitUntil([&] { return !ProcessNames(o.folder); })) << "the guard of " << o.folder << " still runs";
  }
}

// A reader killed with SIGKILL (as the out-of-memory killer ends it) while
// it shows a message of 10 MB cannot remove its folder with the decrypted
// body and pages; its guard does, soon after, and ends.
TEST_F(ReaderLifecycle, KilledReadersFolderGoesWithItsGuard) {
  std::unique_ptr<ProgramSandbox> box = Sandbox();
  std::string body = "<html><body>";
  for (int i = 0; body.size() < 10000000; ++i)
    body += "<p>Paragraph " + std::to_string(i) + " of a long message, with words enough to fill a line.</p>";
  body += "</body></html>";
  const std::string message = Message(box->env().root(), body);
  XScreen screen;
  ASSERT_TRUE(screen.ok());
  std::string folder;
  bool shown = false;
  box->SetTimeLimit(240);
  box->WhileRunning([&](pid_t pid) {
    if (folder.empty()) folder = ReaderFolderOf(pid);
    shown = shown || screen.ShownReader(pid) != XCB_NONE;
  });
  box->EndWhen([&](const std::string&) { return shown && !folder.empty(); });
  const ProgramRun run = box->Run({"-D", "-i", message}, RunEnvironment());
  ASSERT_TRUE(run.ended) << (run.timedOut ? "not shown" : "ended by itself: ") << run.status << "\n"
                         << run.err.substr(0, 2000);
  EXPECT_EQ(run.signal, SIGKILL);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(WaitUntil([&] { return !Exists(folder); })) << folder;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessNames(folder); })) << "the guard of " << folder << " still runs";
}

}  // namespace
}  // namespace reader_lifecycle_test
