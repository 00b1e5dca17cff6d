#include "app/window_loader.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config/program_password.h"

namespace zc {
namespace {

WindowModuleLoader gLoader = nullptr;
enum class ModuleState { kNotLoaded, kLoaded, kFailed };
ModuleState gState = ModuleState::kNotLoaded;

// The interface font asked for before the module was there.
struct FontRequest {
  bool asked = false;
  std::string family;
  int64_t pointSize = 0;
};
FontRequest gFont;

std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A connection to the X display, through the library Qt's X platform uses;
// the library missing means Qt cannot open it either.
bool XDisplayAnswers(const std::string& name) {
  void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  auto connect = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<int (*)(void*)>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<void (*)(void*)>(dlsym(xcb, "xcb_disconnect"));
  bool answered = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* connection = connect(name.c_str(), nullptr);
    answered = connection != nullptr && hasError(connection) == 0;
    disconnect(connection);
  }
  dlclose(xcb);
  return answered;
}

// The compositor's socket: the name itself when absolute, else in
// XDG_RUNTIME_DIR, as the Wayland client library looks for it.
bool WaylandDisplayAnswers(const std::string& name) {
  std::string path = name;
  if (path[0] != '/') {
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime[0] != '/') return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

DisplayCheck AskDisplays() {
  DisplayCheck check;
  const std::string x = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
  check.x = !x.empty() && XDisplayAnswers(x);
  check.wayland = !wayland.empty() && WaylandDisplayAnswers(wayland);
  if (check.x || check.wayland) return check;
  std::vector<std::string> named;
  if (!x.empty()) named.push_back(x + " (DISPLAY)");
  if (!wayland.empty()) named.push_back(wayland + " (WAYLAND_DISPLAY)");
  if (named.size() == 1) check.unreachable = "the display " + named[0];
  if (named.size() == 2) check.unreachable = "the displays " + named[0] + " and " + named[1];
  return check;
}

}  // namespace

const DisplayCheck& CheckDisplays() {
  static const DisplayCheck check = AskDisplays();
  return check;
}

bool HasDisplay() { return CheckDisplays().x || CheckDisplays().wayland; }

WindowProcedures WindowlessProcedures() {
  WindowProcedures p;
  p.compose = [](ClientContext&) { ModeNeedsDisplay("compose window"); };
  p.paymentWindow = [](ClientContext&, const std::string&) {
    ModeNeedsDisplay("payment document window");
    return false;
  };
  p.checkProgramPassword = [](ClientContext& ctx) {
    return ProgramPasswordCheck(ctx, [&ctx](const std::string& checkValue, const std::string& accountPassword) {
      return CommandLineProgramPassword(ctx, checkValue, accountPassword);
    });
  };
  p.configDialog = [](ClientContext&) { ModeNeedsDisplay("configuration dialog"); };
  p.identityDialog = [](const std::string&) {
    ModeNeedsDisplay("identity dialog");
    return int64_t{0};
  };
  return p;
}

bool LoadWindowModule() {
  if (gState != ModuleState::kNotLoaded) return gState == ModuleState::kLoaded;
  if (gLoader == nullptr) {
    gState = ModuleState::kFailed;
    return false;
  }
  // The module registers its own procedures over the stand-ins.
  SetWindowProcedures(WindowProcedures{});
  gState = gLoader() ? ModuleState::kLoaded : ModuleState::kFailed;
  if (gState == ModuleState::kFailed) {
    // Without the module a window is "not available"; where a display is
    // missing anyway, saying so is the better answer. The password still
    // comes from the command line.
    const WindowProcedures windowless = WindowlessProcedures();
    WindowProcedures fallback;
    fallback.checkProgramPassword = windowless.checkProgramPassword;
    SetWindowProcedures(HasDisplay() ? fallback : windowless);
    return false;
  }
  if (gFont.asked) SetLayoutFont(gFont.family, gFont.pointSize);
  return true;
}

void DeferWindowModule(WindowModuleLoader loader) {
  gLoader = loader;
  WindowProcedures p = WindowlessProcedures();
  p.openReader = [](ClientContext& ctx) {
    LoadWindowModule();
    return OpenReaderWindow(ctx);
  };
  p.displayAds = [](ClientContext& ctx, const std::string& adsText) {
    LoadWindowModule();
    DisplayAdsWindow(ctx, adsText);
  };
  p.setClipboardText = [](const std::string& text) { return LoadWindowModule() && SetClipboardText(text); };
  p.setLayoutFont = [](const std::string& family, int64_t pointSize) {
    gFont = FontRequest{true, family, pointSize};
    return false;
  };
  SetWindowProcedures(p);
}

}  // namespace zc
