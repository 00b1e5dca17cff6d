// The "getSMTP" text table of the e-mail assistant: loaded in the system
// language on first use, and again in the language each caller of the
// assistant passes.
#pragma once
#include <cstdint>
#include <string>

#include "common/catalog.h"
#include "services/smtp_text_ids.h"

namespace zc {

// Loads the table in that language ("de", "en", "fr", "cn"; others: English).
void InitLanguageGetSMTP(const std::string& language);
// The loaded table (the system language unless one was loaded). It stays
// valid for the rest of the process.
const zf::LanguageTable& getSMTPTable();
// "?" for an id beyond the table.
std::string getSMTPText(int64_t id);
// The same by name; code names its texts (the number is for table tests).
std::string getSMTPText(SmtpText id);

}  // namespace zc
