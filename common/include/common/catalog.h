// Text tables (tab-separated UTF-8, one column per language) and the
// built-in ErrorMessages catalog.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zf {

struct LanguageTable {
  std::vector<std::string> languageNames;
  std::vector<std::string> languageCodes;
  int64_t chosen = -1;
  std::string chosenCode;
  std::vector<std::string> texts;  // indexed by id, still escaped
  std::string name;
};

// Placeholder pairs for FormatErrorMessage; replacement stops at the first
// empty name.
struct Placeholder {
  std::string name;
  std::string value;
};

void ParseLanguageFile(std::string_view text, const std::string& wanted, LanguageTable& table);
// Decodes exactly `length` bytes as UTF-8 (a byte-order mark is dropped) and
// parses them; a negative length reads up to the first zero byte. A null
// address parses the empty text.
void LoadLanguageFromMemory(const void* data, const std::string& wanted, LanguageTable& table, int64_t length = -1);

std::string GetCatalogEntry(const LanguageTable& table, int64_t id);
std::string UnescapeCatalogText(std::string_view text);
std::string FormatErrorMessage(const LanguageTable& table, int64_t id,
                               const std::vector<Placeholder>& placeholders = {});
std::string GetSystemLanguage();
// Loads the built-in catalog in that language; later GetErrorMessage calls use
// it and do not reload it in the system language.
void InitErrorMessages(const std::string& language);
// Loads the catalog in GetSystemLanguage() on first use; the language is fixed
// from then on (unless InitErrorMessages is called).
std::string GetErrorMessage(int64_t id, const std::vector<Placeholder>& placeholders = {});

// The shared highest-id bound of this deliverable's tables (100 at load).
int64_t MaxCatalogId();

// Where the parser reports a table it cannot use. The SDK discards the
// message; the client installs a handler that shows it.
using LangNoticeHandler = void (*)(const std::string& message);
void SetLangNoticeHandler(LangNoticeHandler handler);
void LangNotice(const std::string& message);

}  // namespace zf
