#include "services/embedded_texts.h"

namespace zc {

EmbeddedTextTable::EmbeddedTextTable(const char* name, const unsigned char* data, unsigned long size,
                                     std::string (*firstLanguage)())
    : name_(name), data_(data), size_(size), firstLanguage_(firstLanguage) {}

const zf::LanguageTable* EmbeddedTextTable::LoadLocked(const std::string& language) {
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = name_;
  zf::LoadLanguageFromMemory(data_, language, *table, static_cast<int64_t>(size_));
  loaded_.push_back(std::move(table));
  current_.store(loaded_.back().get(), std::memory_order_release);
  return loaded_.back().get();
}

void EmbeddedTextTable::Load(const std::string& language) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked(language);
}

const zf::LanguageTable& EmbeddedTextTable::Get() {
  const zf::LanguageTable* t = current_.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  std::lock_guard<std::mutex> lock(mutex_);
  t = current_.load(std::memory_order_acquire);
  return t != nullptr ? *t : *LoadLocked(firstLanguage_());
}

}  // namespace zc
