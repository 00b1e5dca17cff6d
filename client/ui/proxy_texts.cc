#include "ui/proxy_texts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/catalog.h"

extern const unsigned char kGetProxyTable[];
extern const unsigned long kGetProxyTableSize;

namespace zc {
namespace {

std::mutex gMutex;
std::atomic<const zf::LanguageTable*> gTable{nullptr};

const zf::LanguageTable* LoadLocked(const std::string& language) {
  // Every table loaded stays allocated, so a text already looked up stays valid.
  static auto* loaded = new std::vector<std::unique_ptr<zf::LanguageTable>>;
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "getProxy";
  zf::LoadLanguageFromMemory(kGetProxyTable, language, *table, static_cast<int64_t>(kGetProxyTableSize));
  loaded->push_back(std::move(table));
  gTable.store(loaded->back().get(), std::memory_order_release);
  return loaded->back().get();
}

const zf::LanguageTable& Table() {
  const zf::LanguageTable* t = gTable.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  std::lock_guard<std::mutex> lock(gMutex);
  t = gTable.load(std::memory_order_acquire);
  return t != nullptr ? *t : *LoadLocked(zf::GetSystemLanguage());
}

}  // namespace

int64_t InitLanguageGetProxy(const std::string& language) {
  std::lock_guard<std::mutex> lock(gMutex);
  LoadLocked(language);
  return 0;
}

int64_t getProxy_LoadLanguage() {
  Table();
  return 0;
}

std::string getProxyText(int64_t id) { return zf::GetCatalogEntry(Table(), id); }

}  // namespace zc
