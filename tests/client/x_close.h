// What the tests need to speak to the display as a window manager does.
#pragma once
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace xtest {

// The display's atom of that name; XCB_ATOM_NONE when it cannot be had.
inline xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

// What a window manager sends when the window's close button is pressed.
// Returns after a round trip: the server has passed the request on.
inline void AskToClose(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = InternAtom(c, "WM_PROTOCOLS");
  e.data.data32[0] = InternAtom(c, "WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace xtest
