// The compose window's and the contacts dialog's built-in pictures, drawn in
// code: white line icons for the blue toolbar and contacts buttons, the
// contacts picture and the separator line.
#pragma once
#include <QImage>

namespace zc {

enum class ComposeIcon { Send, Create, Add, Invite, Online, Settings, Contacts };

// A white line drawing on transparent ground, size × size pixels.
QImage ComposeIconImage(ComposeIcon icon, int size);
// The contacts dialog's picture: an address card, width × height pixels.
QImage ContactsPicture(int width, int height);
// A blue line fading out at both ends, width × height pixels.
QImage SeparatorPicture(int width, int height);

}  // namespace zc
