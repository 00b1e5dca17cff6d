// The check of the named displays against stand-ins that answer as a display
// does: an X display (connection setup and one request) and a compositor
// (registry and round trip), each found where the environment names it, and
// Qt's Wayland plugin where Qt looks for it. A display that does not answer
// beside one that does leaves the one that does.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace display_probe_test
