#include "services/proxy_texts.h"

#include "services/embedded_texts.h"

extern const unsigned char kGetProxyTable[];
extern const unsigned long kGetProxyTableSize;

namespace zc {
namespace {

EmbeddedTextTable& Table() {
  static auto* table = new EmbeddedTextTable("getProxy", kGetProxyTable, kGetProxyTableSize, zf::GetSystemLanguage);
  return *table;
}

}  // namespace

void InitLanguageGetProxy(const std::string& language) { Table().Load(language); }

void getProxy_LoadLanguage() { Table().Get(); }

std::string getProxyText(int64_t id) { return Table().Text(id); }

std::string getProxyText(ProxyDialogText id) { return getProxyText(static_cast<int64_t>(id)); }

}  // namespace zc
