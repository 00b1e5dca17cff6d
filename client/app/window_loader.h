// The windows (Qt Widgets and WebEngine) live in a module of their own that
// the program loads only when it needs them: the command-line modes that
// show no window start without the window system's cost.
#pragma once
#include <string>

#include "app/window_procedures.h"

namespace zc {

// The displays the environment names, asked whether they answer, both at
// once and within a few seconds together (a display that has not answered
// by then counts as not answering): DISPLAY opened through libxcb (as Qt's
// X platform opens it, authorisation included) and answering one request,
// its authority file one that can be read at once; WAYLAND_DISPLAY's
// compositor answering a round trip with a registry that offers surfaces,
// and Qt's Wayland plugin there.
struct DisplayCheck {
  bool x = false;        // DISPLAY answered
  bool wayland = false;  // WAYLAND_DISPLAY answered (and Qt can use it)
  // The named displays that did not answer, for messages ("the display :99
  // (DISPLAY)"); empty when none was named or one answered.
  std::string unreachable;
};
// Asked once; later calls give the first answer.
const DisplayCheck& CheckDisplays();
// Asked anew.
DisplayCheck AskDisplays();

// An X display that answered keeps the check's connection, unused, until
// the windows' own connection is there: an X server resets when its last
// client leaves, and closes the connections still in their setup while it
// does (Qt ends the process on that). LoadWindowModule closes it once the
// module has started; this closes it at any time. Started programs never
// get it.
void CloseCheckConnection();

// True when DISPLAY or WAYLAND_DISPLAY names a display that answers. A
// display that is named but cannot be opened counts as none: Qt would end
// the process on it, or wait on it for ever.
bool HasDisplay();

// The value of QT_QPA_PLATFORM for the windows where a display answered
// (`check`), from the one the environment gives (`named`): Qt tries the
// platforms of a list ("wayland;xcb", each perhaps with options as in
// "wayland:option") in turn and ends the process when none opens, so an X or
// Wayland platform whose display did not answer is left out, and when
// nothing is left the display that answered is used. Other platforms
// (offscreen, vnc, ...) stay as named. Empty: Qt's default (X) as it is.
std::string QtPlatformFor(const std::string& named, const DisplayCheck& check);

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
