#include "ui/smtp_texts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

extern const unsigned char kGetSmtpTable[];
extern const unsigned long kGetSmtpTableSize;

namespace zc {
namespace {

std::mutex gMutex;
std::atomic<const zf::LanguageTable*> gTable{nullptr};

const zf::LanguageTable* LoadLocked(const std::string& language) {
  // Every table loaded stays allocated, so a text already looked up stays valid.
  static auto* loaded = new std::vector<std::unique_ptr<zf::LanguageTable>>;
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "getSMTP";
  zf::LoadLanguageFromMemory(kGetSmtpTable, language, *table, static_cast<int64_t>(kGetSmtpTableSize));
  loaded->push_back(std::move(table));
  gTable.store(loaded->back().get(), std::memory_order_release);
  return loaded->back().get();
}

}  // namespace

int64_t InitLanguageGetSMTP(const std::string& language) {
  std::lock_guard<std::mutex> lock(gMutex);
  LoadLocked(language);
  return 0;
}

const zf::LanguageTable& getSMTPTable() {
  const zf::LanguageTable* t = gTable.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  std::lock_guard<std::mutex> lock(gMutex);
  t = gTable.load(std::memory_order_acquire);
  return t != nullptr ? *t : *LoadLocked(zf::GetSystemLanguage());
}

std::string getSMTPText(int64_t id) { return zf::GetCatalogEntry(getSMTPTable(), id); }

}  // namespace zc
