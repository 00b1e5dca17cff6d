#include "services/sdk_gui_texts.h"

#include "services/embedded_texts.h"

extern const unsigned char kSdkGuiTable[];
extern const unsigned long kSdkGuiTableSize;

namespace zc {
namespace {

std::string English() { return "en"; }

EmbeddedTextTable& Table() {
  static auto* table = new EmbeddedTextTable("sdkGui", kSdkGuiTable, kSdkGuiTableSize, English);
  return *table;
}

}  // namespace

void InitLanguageSdkGui(const std::string& language) { Table().Load(language); }

const zf::LanguageTable& SdkGuiTable() { return Table().Get(); }

std::string sdkGuiText(int64_t id) { return Table().Text(id); }

std::string sdkGuiText(SdkGuiText id) { return sdkGuiText(static_cast<int64_t>(id)); }

}  // namespace zc
