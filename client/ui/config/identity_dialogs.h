// The identity dialog (owner and key of an identity) and the password
// dialog (one secret text, such as the unlock code of an identity file),
// both built from the sdkGui XML definitions and run modal over the active
// window until they end. Main thread only.
#pragma once
#include <QImage>
#include <cstdint>
#include <string>

#include "app/config/identity_values.h"

class QWidget;

namespace zc {

class XmlDialog;

// Shows the identity of the JSON text (zovafyGetIdentity's form). 0, or 64
// with nothing shown when the text does not parse. `parent` is not used:
// the dialog opens over the active window.
int64_t DisplayIdentityJson(const std::string& identityJson, QWidget* parent);
// Shows the identity and returns when the dialog ends (Close, Escape, or
// any window of the client closing).
void DisplayIdentityDialog(const IdentityInfo& identity, QWidget* parent);
// Asks for one secret text: the entry without line breaks, tabs, blanks,
// "-", ":" and "."; empty after Escape. Closing the window keeps what was
// typed.
std::string DisplayPasswordDialog(const std::string& title, const std::string& prompt, QWidget* parent);

// The picture drawn over a new opaque picture of the same size filled with
// the background colour (0x00BBGGRR), blended by its alpha channel.
QImage CatchScaledImage(const QImage& picture, uint32_t background);
// Both colours (0x00BBGGRR) of the dialog's gadget of that name.
void SetGadgetColors(XmlDialog& dialog, const std::string& name, uint32_t text, uint32_t background);

}  // namespace zc
