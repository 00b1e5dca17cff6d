// The windows (Qt Widgets and WebEngine) live in a module of their own that
// the program loads only when it needs them: the command-line modes that
// show no window start without the window system's cost.
#pragma once
#include <string>

#include "app/window_procedures.h"

namespace zc {

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool HasDisplay();

// Loads and sets up the window module; true when its windows are in place.
using WindowModuleLoader = bool (*)();

// The window procedures where no window can be shown (no display): the
// window modes say that the display is missing, a protected program takes
// its password from the command line.
WindowProcedures WindowlessProcedures();

// Without a display: the windowless procedures, and stand-ins for the rest
// (reader, ads, clipboard) that load the window module with `loader` on
// their first call and then hand on. The interface font is kept until the
// module loads. Dialogs stay on the console and the SDK's progress has no
// window: nobody could see one.
void DeferWindowModule(WindowModuleLoader loader);

// Loads the window module once (later calls give the first answer); false
// when it cannot be loaded.
bool LoadWindowModule();

}  // namespace zc
