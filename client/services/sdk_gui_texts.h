// The "sdkGui" text table: the texts of the identity, password and progress
// windows, loaded in English at program entry and in the settings' language
// during start-up.
#pragma once
#include <cstdint>
#include <string>

#include "common/catalog.h"
#include "services/sdk_gui_text_ids.h"

namespace zc {

void InitLanguageSdkGui(const std::string& language);
// "?" for an id beyond the table, "" for one without a row.
std::string sdkGuiText(int64_t id);
// The same by name; code names its texts (the number is for table tests).
std::string sdkGuiText(SdkGuiText id);
// The loaded table (for the "~n~" tags of the dialog definitions).
const zf::LanguageTable& SdkGuiTable();

}  // namespace zc
