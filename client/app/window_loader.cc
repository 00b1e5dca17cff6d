#include "app/window_loader.h"

#include <cstdint>
#include <cstdlib>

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

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

WindowProcedures WindowlessProcedures() {
  WindowProcedures p;
  p.compose = [](ClientContext&) { return ModeNeedsDisplay("compose window"); };
  p.paymentWindow = [](ClientContext&, const std::string&) { return ModeNeedsDisplay("payment document window"); };
  p.checkProgramPassword = [](ClientContext& ctx) {
    return ProgramPasswordCheck(ctx, [&ctx](const std::string& checkValue, const std::string& accountPassword) {
      return CommandLineProgramPassword(ctx, checkValue, accountPassword);
    });
  };
  p.configDialog = [](ClientContext&) { return ModeNeedsDisplay("configuration dialog"); };
  p.identityDialog = [](const std::string&) { return ModeNeedsDisplay("identity dialog"); };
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
