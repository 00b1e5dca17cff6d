// The dialog definitions built into the client (client/ui/data/*.xml), for
// the XML dialog builder (ui/xml_dialog.h).
#pragma once
#include <string>
#include <vector>

namespace zc {

struct BuiltInDialog {
  std::string logName;     // the name in the builder's log lines
  std::string windowName;  // the window element the dialog opens
  const std::string* definition;
};

// Every built-in definition with the window it holds.
const std::vector<BuiltInDialog>& BuiltInDialogs();

// The proxy settings dialog: window "getProxy".
const std::string& ProxyDialogDefinition();
// The password reset of the provider configuration: window "getconfig_ResetPassword".
const std::string& ResetPasswordDialogDefinition();
// The e-mail assistant, with "~id~" tags of the getSMTP table: window "test".
const std::string& MailAssistantDialogDefinition();

// The identity and password dialogs: windows "identity" and "password".
const std::string& SdkGuiDialogDefinition();

}  // namespace zc
