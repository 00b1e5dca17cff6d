#include "services/smtp_texts.h"

#include "services/embedded_texts.h"

extern const unsigned char kGetSmtpTable[];
extern const unsigned long kGetSmtpTableSize;

namespace zc {
namespace {

EmbeddedTextTable& Table() {
  static auto* table = new EmbeddedTextTable("getSMTP", kGetSmtpTable, kGetSmtpTableSize, zf::GetSystemLanguage);
  return *table;
}

}  // namespace

void InitLanguageGetSMTP(const std::string& language) { Table().Load(language); }

const zf::LanguageTable& getSMTPTable() { return Table().Get(); }

std::string getSMTPText(int64_t id) { return Table().Text(id); }

std::string getSMTPText(SmtpText id) { return getSMTPText(static_cast<int64_t>(id)); }

}  // namespace zc
