#include "ui/sdk_gui_texts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/catalog.h"

extern const unsigned char kSdkGuiTable[];
extern const unsigned long kSdkGuiTableSize;

namespace zc {
namespace {

std::mutex gMutex;
std::atomic<const zf::LanguageTable*> gTable{nullptr};

const zf::LanguageTable* LoadLocked(const std::string& language) {
  static auto* loaded = new std::vector<std::unique_ptr<zf::LanguageTable>>;
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "sdkGui";
  zf::LoadLanguageFromMemory(kSdkGuiTable, language, *table, static_cast<int64_t>(kSdkGuiTableSize));
  loaded->push_back(std::move(table));
  gTable.store(loaded->back().get(), std::memory_order_release);
  return loaded->back().get();
}

}  // namespace

int64_t InitLanguageSdkGui(const std::string& language) {
  std::lock_guard<std::mutex> lock(gMutex);
  LoadLocked(language);
  return 0;
}

const zf::LanguageTable& SdkGuiTable() {
  const zf::LanguageTable* t = gTable.load(std::memory_order_acquire);
  if (t == nullptr) {
    std::lock_guard<std::mutex> lock(gMutex);
    t = gTable.load(std::memory_order_acquire);
    if (t == nullptr) t = LoadLocked("en");
  }
  return *t;
}

std::string sdkGuiText(int64_t id) { return zf::GetCatalogEntry(SdkGuiTable(), id); }

}  // namespace zc
