// Whole-program runs beside the real SDK, at the test provider, where
// QT_QPA_PLATFORM names a window system whose display is not there and where
// a compositor lacks what Qt's windows need: on this test's virtual X
// display, on Weston compositors of its own (headless) and on a stand-in
// compositor. The modes that show no window end normally with their result;
// a window mode opens on the display that answered, or says in its one line
// that it needs one. And a window opens on a fresh X server that resets when
// the display check, its only client, leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_profile.h"
#include "display_stand_ins.h"
#include "program_sandbox.h"
#include "provider_control.h"
#include "services/sdk_binding.h"
#include "zgf_support.h"

namespace display_platform_test {
namespace {

using e2e::json;
using e2e::Provider;

const char kJuergen[] = "juergen@example.localhost";
// Part of the compose window's title: the provider's name.
const char kComposeTitle[] = "zovafy test provider";

bool Answers(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// A compositor of the test's own: Weston on its headless backend with the
// shell module given, its socket `name` in `runtime`.
class Weston {
 public:
  Weston(const std::string& runtime, const std::string& name, const std::string& shell) {
    std::vector<std::string> argv = {
        "weston",      "--backend=headless-backend.so",         "--shell=" + shell, "--socket=" + name, "--idle-time=0",
        "--no-config", "--log=" + runtime + "/" + name + ".log"};
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
    if (const char* path = std::getenv("PATH"); path != nullptr) env.push_back(std::string("PATH=") + path);
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawnp(&pid_, "weston", nullptr, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && !Answers(runtime + "/" + name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready_ = pid_ > 0 && Answers(runtime + "/" + name);
  }
  ~Weston() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The test's own connection to its virtual display.
class XScreen {
 public:
  // The display DISPLAY names, or `name`.
  explicit XScreen(const char* display = nullptr) : c_(xcb_connect(display, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_intern_atom_reply_t* name = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 12, "_NET_WM_NAME"), nullptr);
    if (name != nullptr) title_ = name->atom;
    std::free(name);
  }
  ~XScreen() { xcb_disconnect(c_); }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool ok() const { return title_ != XCB_NONE; }
  int error() const { return xcb_connection_has_error(c_); }

  // Whether a window whose title holds `part` is shown.
  bool ShowsWindow(const std::string& part) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return false;
    bool shown = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, children[i], title_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      if (a != nullptr && p != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE) {
        const std::string title(static_cast<const char*>(xcb_get_property_value(p)),
                                static_cast<size_t>(xcb_get_property_value_length(p)));
        shown = title.find(part) != std::string::npos;
      }
      std::free(a);
      std::free(p);
    }
    std::free(tree);
    return shown;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t title_ = XCB_NONE;
};

// Whether a Wayland client's protocol trace (WAYLAND_DEBUG) shows a toplevel
// whose title holds `part`, drawn after it got its title.
bool WaylandShowsWindow(const std::string& trace, const std::string& part) {
  const size_t titled = trace.find(".set_title(\"" + part);
  if (titled == std::string::npos) return false;
  const size_t attached = trace.find(".attach(wl_buffer@", titled);
  return attached != std::string::npos && trace.find(".commit()", attached) != std::string::npos;
}

// The window systems of a run: the virtual X display on DISPLAY, and a
// compositor on WAYLAND_DISPLAY.
enum class Compositor { kNone, kWeston, kWestonWithoutShell, kSurfacesOnly };
struct Environment {
  const char* platform;  // QT_QPA_PLATFORM; nullptr: not set
  bool x;
  Compositor compositor;
};
// What a run is to show: the usage printed, the message's files extracted,
// the compose window on X or on Wayland, or the compose window's line that a
// display is needed.
enum class Result { kUsage, kExtracted, kComposeOnX, kComposeOnWayland, kNeedsDisplay };

class DisplayPlatform : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    Provider::Get().Reset();
    WriteTextFile(box_.bin() + "/cacert.pem", e2e::ReadFile(e2e::CaFile()));
    zc_test::ClientProfile p;
    p.home = box_.env().home();
    p.server = Provider::Get().URL();
    p.providerData = e2e::KeyFile("provider_data_2.txt");
    p.user = "jürgen";
    p.password = "pässwort-€";
    p.caFile = e2e::CaFile();
    ASSERT_EQ(zc_test::WriteClientProfile(p), "");
    // A message for jürgen, registered with the provider.
    message_ = box_.env() / "m.zgf";
    const zgf::Made m = zgf::Make(json{{"recipient", kJuergen},
                                       {"subject", "platforms"},
                                       {"attachments", json::array({{{"name", "note.txt"}, {"text", "a note"}}})}}
                                      .dump(),
                                  message_);
    e2e::RegisterMadeMessage(m.digest, m.key, "alice", json::array({kJuergen}));
    box_.SetTimeLimit(60);
  }

  ProgramSandbox box_{REAL_SDK, {REAL_SEALKIT}};
  std::string message_;
};

// QT_QPA_PLATFORM naming Wayland where only X answers (a Wayland user's
// profile over ssh -X) or X where only Wayland does (Qt's usual setting on a
// Wayland desktop without Xwayland): Qt ended the process in every mode. A
// list naming Wayland first beside X with a compositor that offers surfaces
// only, a compositor without a shell Qt can use (Weston's fullscreen shell),
// or one that offers surfaces only: Qt's windows never showed, or the first
// one drawn ended the process. Now the modes that show no window end with
// their result, the window modes open on the display that answered or say
// that a display is needed.
TEST_F(DisplayPlatform, EveryModeEndsNormallyWhateverThePlatformNamed) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "runs on a virtual display (with_display.sh)";
  const char* authority = std::getenv("XAUTHORITY");
  const Environment waylandNamedXThere{"wayland", true, Compositor::kNone};
  const Environment xcbNamedWaylandThere{"xcb", false, Compositor::kWeston};
  const Environment listBesideSurfacesOnly{"wayland:option;xcb", true, Compositor::kSurfacesOnly};
  const Environment withoutShell{nullptr, false, Compositor::kWestonWithoutShell};
  const Environment surfacesOnly{nullptr, false, Compositor::kSurfacesOnly};
  const struct Case {
    const char* name;
    Environment environment;
    Result result;
  } cases[] = {
      {"wayland named, only X there: -h", waylandNamedXThere, Result::kUsage},
      {"wayland named, only X there: -E", waylandNamedXThere, Result::kExtracted},
      {"wayland named, only X there: compose", waylandNamedXThere, Result::kComposeOnX},
      {"xcb named, only Wayland there: -h", xcbNamedWaylandThere, Result::kUsage},
      {"xcb named, only Wayland there: -E", xcbNamedWaylandThere, Result::kExtracted},
      {"xcb named, only Wayland there: compose", xcbNamedWaylandThere, Result::kComposeOnWayland},
      {"a list naming Wayland first, beside X: compose", listBesideSurfacesOnly, Result::kComposeOnX},
      {"a compositor without a shell for Qt: -E", withoutShell, Result::kExtracted},
      {"a compositor without a shell for Qt: compose", withoutShell, Result::kNeedsDisplay},
      {"a compositor that offers surfaces only: -E", surfacesOnly, Result::kExtracted},
  };
  const std::string runtime = box_.env() / "run";
  const std::string compositor = "wayland-platform";
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment& e = c.environment;
    std::vector<std::string> env;
    if (e.platform != nullptr) env.push_back(std::string("QT_QPA_PLATFORM=") + e.platform);
    if (e.x) {
      env.push_back(std::string("DISPLAY=") + display);
      if (authority != nullptr) env.push_back(std::string("XAUTHORITY=") + authority);
    }
    std::unique_ptr<Weston> weston;
    std::unique_ptr<DisplayStandIn> standIn;
    if (e.compositor == Compositor::kWeston || e.compositor == Compositor::kWestonWithoutShell) {
      weston = std::make_unique<Weston>(runtime, compositor,
                                        e.compositor == Compositor::kWeston ? "kiosk-shell.so" : "fullscreen-shell.so");
      ASSERT_TRUE(weston->ready()) << "weston (tools/install-deps.sh) did not start";
    } else if (e.compositor == Compositor::kSurfacesOnly) {
      standIn = DisplayStandIn::Wayland(runtime + "/" + compositor, StandInWay::kAnswers, {"wl_compositor"});
    }
    if (e.compositor != Compositor::kNone) env.push_back("WAYLAND_DISPLAY=" + compositor);

    switch (c.result) {
      case Result::kUsage: {
        const ProgramRun run = box_.Run({"-h"}, env);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, testing::HasSubstr("\nUsage:\n"));
        break;
      }
      case Result::kExtracted: {
        const std::string out = box_.env() / ("out" + std::to_string(++runs));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const ProgramRun run = box_.Run({"-E", "-i", message_, "-o", out}, env);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.Of("dialog").empty()) << run.record.front().dump();
        EXPECT_EQ(ReadTextFile(out + "/note.txt"), "a note");
        EXPECT_EQ(ReadTextFile(out + "/_r_Subject.asc"), "\xEF\xBB\xBFplatforms");
        break;
      }
      case Result::kNeedsDisplay: {
        const ProgramRun run = box_.Run({}, env, false);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "zovafy client: The compose window needs a display; the display " + compositor +
                               " (WAYLAND_DISPLAY) cannot be opened.\n");
        break;
      }
      case Result::kComposeOnX:
      case Result::kComposeOnWayland: {
        // Open until the test sees it on the display and ends the run.
        XScreen screen;
        if (c.result == Result::kComposeOnX) {
          ASSERT_TRUE(screen.ok()) << "no connection to the virtual display " << display << ": " << screen.error();
          box_.EndWhen([&screen](const std::string&) { return screen.ShowsWindow(kComposeTitle); });
        } else {
          env.push_back("WAYLAND_DEBUG=client");
          box_.EndWhen([](const std::string& err) { return WaylandShowsWindow(err, kComposeTitle); });
        }
        const ProgramRun run = box_.Run({}, env);
        box_.EndWhen({});
        EXPECT_TRUE(run.ended) << (run.timedOut ? "still open, not seen" : "ended by itself: ") << run.status << "\n"
                               << run.err.substr(0, 2000);
        EXPECT_TRUE(run.Of("dialog").empty()) << run.record.front().dump();
        break;
      }
    }
  }
}

// A fresh X display whose only client was the program's own check: the
// server resets when the check's connection leaves, and on a busy machine
// Qt's connection came while it did, was closed in its setup, and Qt ended
// the process (SIGABRT, "could not connect to display"). Here that timing is
// certain: the server takes the check's leaving only together with the next
// connection. The window opens all the same.
TEST_F(DisplayPlatform, WindowOpensOnAFreshXServerThatResetsWhenItsLastClientLeaves) {
  XvfbWithResetRace x;
  // The test looks at the screen only once a connection beside the check's
  // is there: one of its own before would keep the server from resetting.
  std::unique_ptr<XScreen> screen;
  box_.EndWhen([&x, &screen](const std::string&) {
    if (x.setUp() < 2) return false;
    if (!screen) screen = std::make_unique<XScreen>(x.serverName().c_str());
    return screen->ShowsWindow(kComposeTitle);
  });
  const ProgramRun run = box_.Run({}, {"DISPLAY=" + x.name()});
  box_.EndWhen({});
  EXPECT_TRUE(run.ended) << (run.timedOut ? "still open, not seen" : "ended by itself: ") << run.status << "\n"
                         << run.err.substr(0, 2000);
  EXPECT_EQ(x.closedInSetup(), 0);
  EXPECT_TRUE(run.Of("dialog").empty()) << run.record.front().dump();
}

}  // namespace
}  // namespace display_platform_test
