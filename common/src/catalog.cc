#include "common/catalog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/utf.h"

extern const unsigned char kErrorMessagesTable[];
extern const unsigned long kErrorMessagesTableSize;

namespace zf {
namespace {

std::atomic<int64_t> g_maxCatalogId{100};
std::atomic<LangNoticeHandler> g_noticeHandler{nullptr};

// The catalog in use. Every table ever loaded stays allocated (never freed),
// so a lookup running while InitErrorMessages switches language stays valid.
std::atomic<const LanguageTable*> g_catalog{nullptr};
std::mutex g_catalogMutex;

std::vector<std::unique_ptr<LanguageTable>>& LoadedCatalogs() {
  static auto* tables = new std::vector<std::unique_ptr<LanguageTable>>;
  return *tables;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      cells.push_back(line.substr(start));
      return cells;
    }
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::string WithoutQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '"') out.push_back(c);
  return out;
}

// A row id: decimal digits after optional blanks; anything else has no value.
bool RowId(const std::string& cell, int64_t& id) {
  size_t i = 0;
  while (i < cell.size() && (cell[i] == ' ' || cell[i] == '\t')) ++i;
  if (i == cell.size() || cell[i] < '0' || cell[i] > '9') return false;
  int64_t v = 0;
  for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) {
    v = v * 10 + (cell[i] - '0');
    if (v > 100000000) return false;  // far beyond any table
  }
  id = v;
  return true;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

int64_t MaxCatalogId() { return g_maxCatalogId.load(); }

void SetLangNoticeHandler(LangNoticeHandler handler) { g_noticeHandler = handler; }

void LangNotice(const std::string& message) {
  if (LangNoticeHandler h = g_noticeHandler.load()) h(message);
}

void ParseLanguageFile(std::string_view input, const std::string& wanted, LanguageTable& table) {
  std::string text(input);
  ReplaceAll(text, "\r\n", "\n");
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  table.languageCodes.clear();
  table.languageNames.clear();
  table.texts.clear();
  table.chosen = -1;
  table.chosenCode.clear();

  size_t eol = text.find('\n');
  const std::string header = WithoutQuotes(text.substr(0, eol));
  const std::vector<std::string> headCells = SplitTabs(header);
  const size_t tabs = headCells.size() - 1;
  if (tabs == 0) {
    LangNotice("language-file information [" + table.name + "] lacks languages in first line!");
    return;
  }
  table.languageCodes.assign(tabs, std::string());
  table.languageNames.assign(tabs, std::string());
  table.texts.assign(static_cast<size_t>(g_maxCatalogId.load() + 1), std::string());

  int64_t wantedCol = -1, englishCol = -1;
  for (size_t c = 1; c < headCells.size() && !headCells[c].empty(); ++c) {
    table.languageCodes[c - 1] = headCells[c];
    if (wantedCol < 0 && headCells[c] == wanted) wantedCol = static_cast<int64_t>(c);
    if (englishCol < 0 && headCells[c] == "en") englishCol = static_cast<int64_t>(c);
  }
  const int64_t col = wantedCol >= 0 ? wantedCol : englishCol;
  if (col < 0) {
    // No texts: lookups below the bound give the empty text, beyond it "?".
    LangNotice("Cannot find specified locale '" + wanted + "' or default locale 'en'!");
    return;
  }
  table.chosen = col - 1;
  table.chosenCode = table.languageCodes[static_cast<size_t>(col - 1)];

  // Only lines that end with a line feed count; a last line without one is dropped.
  size_t pos = eol == std::string::npos ? text.size() : eol + 1;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    const std::vector<std::string> cells = SplitTabs(WithoutQuotes(text.substr(pos, end - pos)));
    pos = end + 1;
    const std::string& first = cells[0];
    if (first == table.chosenCode) {
      for (size_t c = 1; c < cells.size() && c - 1 < table.languageNames.size(); ++c)
        table.languageNames[c - 1] = cells[c];
      continue;
    }
    int64_t id = 0;
    if (!RowId(first, id)) continue;
    if (id < 1 && first != "0") continue;
    if (id > g_maxCatalogId.load()) g_maxCatalogId = id + 100;
    if (table.texts.size() < static_cast<size_t>(g_maxCatalogId.load() + 1))
      table.texts.resize(static_cast<size_t>(g_maxCatalogId.load() + 1));
    std::string cell = static_cast<size_t>(col) < cells.size() ? cells[static_cast<size_t>(col)] : std::string();
    if (cell.empty() && englishCol >= 0 && static_cast<size_t>(englishCol) < cells.size())
      cell = cells[static_cast<size_t>(englishCol)];
    table.texts[static_cast<size_t>(id)] = cell;
  }
}

void LoadLanguageFromMemory(const void* data, const std::string& wanted, LanguageTable& table, int64_t length) {
  std::string_view bytes;
  if (data != nullptr) {
    const char* chars = static_cast<const char*>(data);
    bytes = length < 0 ? std::string_view(chars) : std::string_view(chars, static_cast<size_t>(length));
  }
  ParseLanguageFile(SanitizeUtf8(bytes), wanted, table);
}

std::string UnescapeCatalogText(std::string_view text) {
  std::string s(text);
  ReplaceAll(s, "\\n", "\n");
  ReplaceAll(s, "\\t", "\t");
  ReplaceAll(s, "\\q", "\"");
  return s;
}

std::string GetCatalogEntry(const LanguageTable& table, int64_t id) {
  if (id < 0 || static_cast<uint64_t>(id) >= table.texts.size()) return "?";
  return UnescapeCatalogText(table.texts[static_cast<size_t>(id)]);
}

std::string FormatErrorMessage(const LanguageTable& table, int64_t id, const std::vector<Placeholder>& placeholders) {
  std::string s = GetCatalogEntry(table, id);
  for (const Placeholder& p : placeholders) {
    if (p.name.empty()) break;
    ReplaceAll(s, "<" + p.name + ">", p.value);
  }
  return s;
}

std::string GetSystemLanguage() {
  std::string value;
  for (const char* var : {"LANGUAGE", "LANG", "GDM_LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      value = v;
      // LANGUAGE may be a priority list ("de:en"): its first entry counts.
      if (std::strcmp(var, "LANGUAGE") == 0) value = value.substr(0, value.find(':'));
      break;
    }
  }
  if (value.empty()) return "en";
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const size_t us = value.find('_');
  const std::string lang = value.substr(0, us);
  if (lang == "zh") {
    std::string region = us == std::string::npos ? std::string() : value.substr(us + 1, 2);
    for (char& c : region)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return (region == "HK" || region == "TW" || region == "MO") ? "en" : "cn";
  }
  return lang;
}

namespace {

// Caller holds g_catalogMutex. Publishes the table only after it is parsed.
const LanguageTable* LoadCatalogLocked(const std::string& language) {
  auto table = std::make_unique<LanguageTable>();
  table->name = "ErrorMessages";
  LoadLanguageFromMemory(kErrorMessagesTable, language, *table, static_cast<int64_t>(kErrorMessagesTableSize));
  const LanguageTable* loaded = table.get();
  LoadedCatalogs().push_back(std::move(table));
  g_catalog.store(loaded, std::memory_order_release);
  return loaded;
}

}  // namespace

void InitErrorMessages(const std::string& language) {
  std::lock_guard<std::mutex> lock(g_catalogMutex);
  LoadCatalogLocked(language);
}

std::string GetErrorMessage(int64_t id, const std::vector<Placeholder>& placeholders) {
  const LanguageTable* catalog = g_catalog.load(std::memory_order_acquire);
  if (catalog == nullptr) {
    std::lock_guard<std::mutex> lock(g_catalogMutex);
    catalog = g_catalog.load(std::memory_order_acquire);
    if (catalog == nullptr) catalog = LoadCatalogLocked(GetSystemLanguage());
  }
  return FormatErrorMessage(*catalog, id, placeholders);
}

}  // namespace zf
