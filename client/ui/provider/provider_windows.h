// The two windows of the provider configuration dialog: the login window
// (e-mail address and password for the provider lookup) and the provider
// window (provider from the list or typed address, user name, password).
// Both: a fixed-width window whose background picture carries the labels,
// plain fields and blue canvas buttons. The dialog (get_config_dialog.h)
// drives them through the process-wide record below. Main thread only.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <string>

#include "ui/canvas.h"
#include "zovafy2.h"

namespace zc {

// What the open window reported since the dialog last looked.
struct ProviderWindowEvents {
  bool login = false;          // "Login" clicked or Return
  bool proxySettings = false;  // "Proxy Settings... (optional)" clicked
  bool forgotPassword = false;
  bool signUp = false;
  bool switchWindow = false;     // Ctrl+M or Ctrl+O in the login window
  bool close = false;            // close button or Escape
  bool providerChanged = false;  // the provider combo box changed
};

struct ProviderWindowGadgets {
  enum class Kind { kNone, kLogin, kProvider };
  Kind kind = Kind::kNone;
  QPointer<QDialog> window;
  QPointer<QLabel> background;
  QPointer<QLineEdit> userField;  // e-mail address (login) or user name (provider)
  QPointer<QLineEdit> passwordField;
  QPointer<QComboBox> providerCombo;     // provider window only
  QPointer<QLineEdit> providerUrlField;  // provider window only
  QPointer<CanvasButtonGadget> proxyButton, loginButton, forgotButton, signUpButton;
  ProviderWindowEvents events;
};

// The open window (kind kNone when none is open). A window that is closed
// and built again replaces its gadgets here.
ProviderWindowGadgets& ProviderWindow();
// The events since the last call, and a fresh record for the next ones.
ProviderWindowEvents TakeProviderWindowEvents();

// Each closes an open window first. True when the window was opened.
bool getConfig_OpenLoginWindow();
bool getConfig_OpenProviderWindow(ZfSession session, const std::string& presetProviderUrl);
// Closes the open window and its canvas buttons.
void getConfig_CloseWindow();

// Fills the provider combo box from the operator's list (downloaded on the
// session once per run) and selects the run's last selection.
void getConfig_loadProviders(ZfSession session, const std::string& text);
// Follows a change of the combo box: a listed provider's address shown
// read-only, or the address typed for "Custom Provider" back for editing.
void getConfig_OnProviderChange();
// Forgets the combo box's selection and typed address (a new run; tests).
void ResetProviderSelection();

}  // namespace zc
