// The client's window texts: the built-in ClientCatalog looked up by id in
// the settings' language, the placeholder filling every window uses, and the
// two message boxes every window and mode reports through (shown by the
// dialog seam, so a mode without a display writes them to stderr).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "services/client_error_ids.h"
#include "services/client_text_ids.h"

namespace zc {

// Loads the built-in catalog in that language ("de", "en", "fr", "cn"; any
// other code gives the English column). Lookups before the first load use
// English.
void LoadClientCatalog(const std::string& language);
// The loaded table (language names and codes, for the language choice).
const zf::LanguageTable& ClientCatalogTable();

// The text of the id with its escapes resolved; "" for an id without a row,
// "?" beyond the table.
std::string Lang(int64_t id);
// The same text with "<NAME>" placeholders filled pair by pair; the first
// empty name ends the replacement.
std::string LangVars(int64_t id, const std::string& name1, const std::string& value1, const std::string& name2 = "",
                     const std::string& value2 = "", const std::string& name3 = "", const std::string& value3 = "",
                     const std::string& name4 = "", const std::string& value4 = "", const std::string& name5 = "",
                     const std::string& value5 = "");
// Lang under the name the start-up code uses.
std::string ClientText(int id);

// The same lookups by name; code names its texts (the numbers above are for
// catalog tests and computed ids).
std::string Lang(Text id);
std::string LangVars(Text id, const std::string& name1, const std::string& value1, const std::string& name2 = "",
                     const std::string& value2 = "", const std::string& name3 = "", const std::string& value3 = "",
                     const std::string& name4 = "", const std::string& value4 = "", const std::string& name5 = "",
                     const std::string& value5 = "");
std::string ClientText(Text id);

// The main text and the details of the status dialog. A code of 0 or more
// is an ErrorMessages id (its <VAL1>, <VAL2> and <NO> filled); a negative
// code shows the message itself.
std::string MessageDialogText(int64_t code, const std::string& message, const std::string& value1,
                              const std::string& value2);
std::string MessageDialogDetails(int64_t code, const std::string& message, const std::string& value1,
                                 const std::string& value2);
// Shows the status dialog (modal) through the dialog seam.
void MessageDialog(int64_t code, const std::string& message, const std::string& value1 = "",
                   const std::string& value2 = "");
// The same for a row the program names (a code given at run time, such as
// the SDK's last error, takes the number above).
void MessageDialog(ErrorText code, const std::string& message, const std::string& value1 = "",
                   const std::string& value2 = "");
// An ErrorMessages text by name in the loaded language, placeholders filled.
std::string ErrorMessageText(ErrorText id, const std::vector<zf::Placeholder>& placeholders = {});
// A message box titled "Info" with an OK button; returns when closed.
void InfoMessage(const std::string& text);

}  // namespace zc
