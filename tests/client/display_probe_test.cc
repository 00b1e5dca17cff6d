// The check of the named displays against stand-ins that answer as a display
// does: an X display (connection setup and one request) and a compositor
// (registry and round trip), each found where the environment names it, and
// Qt's Wayland plugin where Qt looks for it. A display that does not answer
// beside one that does leaves the one that does; an X server that closed a
// connection while it reset is asked again, and the X connection that
// answered stays open until the windows have theirs. Where one answered, the
// platform Qt is told to use is one whose display answered.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "app/window_loader.h"
#include "client_test_env.h"
#include "display_stand_ins.h"

namespace display_probe_test {
namespace {

// Qt's own plugin folder stands empty; `folder`/platforms holds a (fake)
// Wayland plugin.
std::string FakeWaylandPlugin(const ClientTestEnv& env, const std::string& folder) {
  const std::string root = env / folder;
  mkdir(root.c_str(), 0700);
  mkdir((root + "/platforms").c_str(), 0700);
  WriteTextFile(root + "/platforms/libqwayland-generic.so", "");
  return root;
}

void Unset(ClientTestEnv& env, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    env.Set(name, "");
    unsetenv(name.c_str());
  }
}

TEST(DisplayProbe, StandInsThatAnswerCount) {
  enum class Plugin { kNone, kPluginPath, kPlatformPath };
  struct Case {
    const char* name;
    bool x;                 // an X stand-in on DISPLAY
    StandInWay xWay;        //   answering so
    bool emptyAuthority;    //   with XAUTHORITY an empty regular file
    bool wayland;           // a compositor stand-in on WAYLAND_DISPLAY
    StandInWay waylandWay;  //   answering so
    Plugin plugin;          //   Qt's Wayland plugin on QT_PLUGIN_PATH or QT_QPA_PLATFORM_PLUGIN_PATH
    bool xCounts, waylandCounts;
  } cases[] = {
      {"X", true, StandInWay::kAnswers, false, false, {}, Plugin::kNone, true, false},
      {"X with an authority file", true, StandInWay::kAnswers, true, false, {}, Plugin::kNone, true, false},
      {"Wayland, plugin on QT_PLUGIN_PATH",
       false,
       {},
       false,
       true,
       StandInWay::kAnswers,
       Plugin::kPluginPath,
       false,
       true},
      {"Wayland, plugin on QT_QPA_PLATFORM_PLUGIN_PATH",
       false,
       {},
       false,
       true,
       StandInWay::kAnswers,
       Plugin::kPlatformPath,
       false,
       true},
      {"both", true, StandInWay::kAnswers, false, true, StandInWay::kAnswers, Plugin::kPluginPath, true, true},
      {"X that never answers beside Wayland", true, StandInWay::kNeverAnswers, false, true, StandInWay::kAnswers,
       Plugin::kPluginPath, false, true},
      {"Wayland that never answers beside X", true, StandInWay::kAnswers, false, true, StandInWay::kNeverAnswers,
       Plugin::kPluginPath, true, false},
      // An X server resetting after its last client left closes a connection
      // in its setup; the next one is answered.
      {"X that closes a connection while it resets",
       true,
       StandInWay::kResetsInSetup,
       false,
       false,
       {},
       Plugin::kNone,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientTestEnv env;
    Unset(env, {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"});
    const std::string empty = env / "no-plugins";
    mkdir(empty.c_str(), 0700);
    env.Set("ZOVAFY_TEST_QT_PLUGINS", empty);
    std::unique_ptr<DisplayStandIn> x, wayland;
    if (c.x) {
      x = DisplayStandIn::X(c.xWay);
      env.Set("DISPLAY", x->name());
    }
    if (c.emptyAuthority) {
      WriteTextFile(env / "xauthority", "");
      env.Set("XAUTHORITY", env / "xauthority");
    }
    if (c.wayland) {
      wayland = DisplayStandIn::Wayland(env / "run/wayland-3", c.waylandWay);
      env.Set("WAYLAND_DISPLAY", "wayland-3");
    }
    if (c.plugin == Plugin::kPluginPath) env.Set("QT_PLUGIN_PATH", "/nonexistent:" + FakeWaylandPlugin(env, "qt"));
    if (c.plugin == Plugin::kPlatformPath)
      env.Set("QT_QPA_PLATFORM_PLUGIN_PATH", FakeWaylandPlugin(env, "qt") + "/platforms");
    const zc::DisplayCheck check = zc::AskDisplays();
    EXPECT_EQ(check.x, c.xCounts);
    EXPECT_EQ(check.wayland, c.waylandCounts);
    EXPECT_EQ(check.unreachable, "");
  }
}

// A connection that fails is tried again, so an X server that refuses is
// asked more than once: it still does not count, and its reason, which
// libxcb writes to stderr, shows once.
TEST(DisplayProbe, XServerThatRefusesShowsItsReasonOnce) {
  ClientTestEnv env;
  Unset(env, {"WAYLAND_DISPLAY", "XAUTHORITY"});
  const auto x = DisplayStandIn::X(StandInWay::kRefuses);
  env.Set("DISPLAY", x->name());
  testing::internal::CaptureStderr();
  const zc::DisplayCheck check = zc::AskDisplays();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(check.x);
  EXPECT_EQ(check.unreachable, "the display " + x->name() + " (DISPLAY)");
  // libxcb adds a line break of its own.
  EXPECT_EQ(err.find(kRefusal), 0u) << err;
  EXPECT_EQ(err.find(kRefusal, 1), std::string::npos) << err;
}

// The descriptors a program started now gets, as FD_LISTER lists them
// (number and target).
std::string DescriptorsOfAStartedProgram(const ClientTestEnv& env) {
  static int runs = 0;
  const std::string list = env / ("fds-" + std::to_string(++runs));
  std::string variable = "ZC_FD_LIST=" + list;
  char* argv[] = {const_cast<char*>(FD_LISTER), nullptr};
  char* envp[] = {variable.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, FD_LISTER, nullptr, nullptr, argv, envp) != 0) return "not started";
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ReadTextFile(list);
}

// An X server resets when its last client leaves and closes, while it does,
// the connections still in their setup; Qt ends the process when its own
// connection is closed so. The check's connection stays open, unused, until
// the windows have theirs (here the test's own), and no program started
// meanwhile gets it; once it is closed and the windows' connection left, the
// server resets.
TEST(DisplayProbe, XConnectionThatAnsweredStaysOpenUntilClosed) {
  ClientTestEnv env;
  Unset(env, {"WAYLAND_DISPLAY", "XAUTHORITY"});
  const auto x = DisplayStandIn::X(StandInWay::kResetsWhenLastLeaves);
  env.Set("DISPLAY", x->name());
  const std::string descriptors = DescriptorsOfAStartedProgram(env);
  ASSERT_TRUE(zc::AskDisplays().x);
  const int windows = ConnectX(x->name());
  EXPECT_GE(windows, 0) << "the windows' connection was closed in its setup";
  EXPECT_EQ(DescriptorsOfAStartedProgram(env), descriptors);
  zc::CloseCheckConnection();
  if (windows >= 0) close(windows);
  const int later = ConnectX(x->name());
  EXPECT_LT(later, 0) << "the check's connection is still open";
  if (later >= 0) close(later);
}

// A compositor counts only when its registry offers what Qt's Wayland windows
// need: surfaces, shared-memory buffers (without them Qt's first drawing ends
// the process) and one of the shells Qt tries, its own list or the one
// QT_WAYLAND_SHELL_INTEGRATION names (without one its windows never show).
TEST(DisplayProbe, CompositorCountsWithWhatQtsWindowsNeed) {
  struct Case {
    const char* name;
    std::vector<std::string> globals;
    const char* shells;  // QT_WAYLAND_SHELL_INTEGRATION, "" for none
    bool counts;
  } cases[] = {
      {"surfaces only", {"wl_compositor"}, "", false},
      {"no shared memory", {"wl_compositor", "xdg_wm_base", "wl_seat"}, "", false},
      {"no shell", {"wl_compositor", "wl_shm", "wl_seat", "wl_output"}, "", false},
      {"a shell Qt does not try", {"wl_compositor", "wl_shm", "zwp_fullscreen_shell_v1"}, "", false},
      {"no surfaces", {"wl_shm", "xdg_wm_base"}, "", false},
      {"xdg_wm_base", {"wl_output", "xdg_wm_base", "wl_shm", "wl_compositor"}, "", true},
      {"wl_shell", {"wl_compositor", "wl_shm", "wl_shell"}, "", true},
      {"zxdg_shell_v6", {"wl_compositor", "wl_shm", "zxdg_shell_v6"}, "", true},
      {"ivi_application", {"wl_compositor", "wl_shm", "ivi_application"}, "", true},
      {"the shell named", {"wl_compositor", "wl_shm", "zwp_fullscreen_shell_v1"}, "fullscreen-shell-v1", true},
      {"not the shell named", {"wl_compositor", "wl_shm", "xdg_wm_base"}, "wl-shell", false},
      {"one of the shells named", {"wl_compositor", "wl_shm", "xdg_wm_base"}, "wl-shell;xdg-shell", true},
      {"a shell plugin not Qt's", {"wl_compositor", "wl_shm", "other_shell"}, "other-shell", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientTestEnv env;
    Unset(env, {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_WAYLAND_SHELL_INTEGRATION"});
    const std::string empty = env / "no-plugins";
    mkdir(empty.c_str(), 0700);
    env.Set("ZOVAFY_TEST_QT_PLUGINS", empty);
    env.Set("QT_PLUGIN_PATH", FakeWaylandPlugin(env, "qt"));
    if (*c.shells != '\0') env.Set("QT_WAYLAND_SHELL_INTEGRATION", c.shells);
    const auto wayland = DisplayStandIn::Wayland(env / "run/wayland-3", StandInWay::kAnswers, c.globals);
    env.Set("WAYLAND_DISPLAY", "wayland-3");
    const zc::DisplayCheck check = zc::AskDisplays();
    EXPECT_EQ(check.wayland, c.counts);
    EXPECT_EQ(check.unreachable, c.counts ? "" : "the display wayland-3 (WAYLAND_DISPLAY)");
  }
}

// The platform Qt is told to use where a display answered: a platform named
// whose display did not answer (Qt would end the process on it) gives way to
// the one that did; other platforms stay as named.
TEST(DisplayProbe, PlatformNamedGivesWayToTheDisplayThatAnswered) {
  struct Case {
    const char* named;
    bool x, wayland;  // the displays that answered
    const char* used;
  } cases[] = {
      // Nothing named: Qt's default, X, or else Wayland.
      {"", true, false, ""},
      {"", true, true, ""},
      {"", false, true, "wayland"},
      // Named, and its display answered.
      {"xcb", true, false, "xcb"},
      {"wayland", false, true, "wayland"},
      {"wayland", true, true, "wayland"},
      {"xcb", true, true, "xcb"},
      // Named, and only the other display answered.
      {"wayland", true, false, "xcb"},
      {"xcb", false, true, "wayland"},
      {"WAYLAND", true, false, "xcb"},
      {"wayland-egl", true, false, "xcb"},
      {"xcb:nograb", false, true, "wayland"},
      // Lists: the entries whose display did not answer go, options stay.
      {"wayland:opt=1;xcb", true, false, "xcb"},
      {"wayland;xcb:nograb", true, false, "xcb:nograb"},
      {"xcb;wayland-egl", false, true, "wayland-egl"},
      {"wayland;xcb", true, true, "wayland;xcb"},
      {"wayland;;xcb", false, true, "wayland"},
      {"wayland-xcomposite-egl;xcb", false, true, "wayland"},
      {"wayland-xcomposite-glx", true, true, "wayland-xcomposite-glx"},
      // Platforms without a display of theirs stay as named.
      {"offscreen", true, false, "offscreen"},
      {"vnc:size=800x600", false, true, "vnc:size=800x600"},
      {"wayland;minimal", true, false, "minimal"},
      {"xcb;offscreen", false, true, "offscreen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.named) + (c.x ? " X" : "") + (c.wayland ? " Wayland" : ""));
    zc::DisplayCheck check;
    check.x = c.x;
    check.wayland = c.wayland;
    EXPECT_EQ(zc::QtPlatformFor(c.named, check), c.used);
  }
}

}  // namespace
}  // namespace display_probe_test
