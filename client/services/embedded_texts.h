// A text table built into the program: loaded in one language at a time.
// Every table loaded stays allocated for the rest of the process, so a text
// or table reference already handed out stays valid when another language
// is loaded.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/catalog.h"

namespace zc {

class EmbeddedTextTable {
 public:
  // `firstLanguage` gives the language of the first use when none was loaded.
  EmbeddedTextTable(const char* name, const unsigned char* data, unsigned long size, std::string (*firstLanguage)());
  EmbeddedTextTable(const EmbeddedTextTable&) = delete;
  EmbeddedTextTable& operator=(const EmbeddedTextTable&) = delete;

  void Load(const std::string& language);
  const zf::LanguageTable& Get();
  // "?" for an id beyond the table.
  std::string Text(int64_t id) { return zf::GetCatalogEntry(Get(), id); }

 private:
  const zf::LanguageTable* LoadLocked(const std::string& language);

  const char* name_;
  const unsigned char* data_;
  unsigned long size_;
  std::string (*firstLanguage_)();
  std::mutex mutex_;
  std::atomic<const zf::LanguageTable*> current_{nullptr};
  std::vector<std::unique_ptr<zf::LanguageTable>> loaded_;
};

}  // namespace zc
