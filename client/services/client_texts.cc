#include "services/client_texts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/strings.h"
#include "services/endpoints.h"
#include "services/seams.h"

extern const unsigned char kClientCatalogTable[];
extern const unsigned long kClientCatalogTableSize;

namespace zc {
namespace {

// Every table loaded stays allocated, so a text looked up while another
// language is being loaded stays valid.
std::mutex gCatalogMutex;
std::atomic<const zf::LanguageTable*> gCatalog{nullptr};

const zf::LanguageTable* LoadLocked(const std::string& language) {
  static auto* loaded = new std::vector<std::unique_ptr<zf::LanguageTable>>;
  auto table = std::make_unique<zf::LanguageTable>();
  table->name = "ClientCatalog";
  zf::LoadLanguageFromMemory(kClientCatalogTable, language, *table, static_cast<int64_t>(kClientCatalogTableSize));
  loaded->push_back(std::move(table));
  gCatalog.store(loaded->back().get(), std::memory_order_release);
  return loaded->back().get();
}

const zf::LanguageTable& Catalog() {
  const zf::LanguageTable* t = gCatalog.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  std::lock_guard<std::mutex> lock(gCatalogMutex);
  t = gCatalog.load(std::memory_order_acquire);
  return t != nullptr ? *t : *LoadLocked("en");
}

// ErrorMessages text of n with the dialog's three placeholders filled. An id
// beyond the table (a provider's own code) has no text either, so the
// dialog's fallbacks apply instead of a bare "?".
std::string CatalogText(int64_t n, int64_t code, const std::string& value1, const std::string& value2) {
  std::string t = zf::GetErrorMessage(n, {{"VAL1", value1}, {"VAL2", value2}, {"NO", std::to_string(code)}});
  return t == "?" ? std::string() : t;
}

// The links of the authentication texts point at the operator's site, which
// is a build setting (and a test override) read in one module.
std::string WithOperatorPages(std::string text) {
  const std::string token = "@AUTHENTICATION_PAGE@";
  if (text.find(token) == std::string::npos) return text;
  std::string url = zf::ReplaceString(AuthenticationPageUrl(), "&", "&amp;");
  url = zf::ReplaceString(url, "\"", "&quot;");
  return zf::ReplaceString(text, token, url);
}

}  // namespace

void LoadClientCatalog(const std::string& language) {
  std::lock_guard<std::mutex> lock(gCatalogMutex);
  LoadLocked(language);
}

const zf::LanguageTable& ClientCatalogTable() { return Catalog(); }

std::string Lang(int64_t id) { return WithOperatorPages(zf::GetCatalogEntry(Catalog(), id)); }

std::string LangVars(int64_t id, const std::string& name1, const std::string& value1, const std::string& name2,
                     const std::string& value2, const std::string& name3, const std::string& value3,
                     const std::string& name4, const std::string& value4, const std::string& name5,
                     const std::string& value5) {
  std::string text = Lang(id);
  for (const zf::Placeholder& p : std::vector<zf::Placeholder>{
           {name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}, {name5, value5}}) {
    if (p.name.empty()) break;
    text = zf::ReplaceString(text, "<" + p.name + ">", p.value);
  }
  return text;
}

std::string ClientText(int id) { return Lang(id); }

std::string Lang(Text id) { return Lang(static_cast<int64_t>(id)); }

std::string LangVars(Text id, const std::string& name1, const std::string& value1, const std::string& name2,
                     const std::string& value2, const std::string& name3, const std::string& value3,
                     const std::string& name4, const std::string& value4, const std::string& name5,
                     const std::string& value5) {
  return LangVars(static_cast<int64_t>(id), name1, value1, name2, value2, name3, value3, name4, value4, name5, value5);
}

std::string ClientText(Text id) { return Lang(id); }

std::string ErrorMessageText(ErrorText id, const std::vector<zf::Placeholder>& placeholders) {
  return zf::GetErrorMessage(static_cast<int64_t>(id), placeholders);
}

std::string MessageDialogText(int64_t code, const std::string& message, const std::string& value1,
                              const std::string& value2) {
  if (code < 0) return message + "\n\n" + ErrorMessageText(ErrorText::StatusCode, {{"NO", "0"}});
  std::string t = CatalogText(code, code, value1, value2);
  if (t.empty()) t = message;
  if (t.empty()) t = ErrorMessageText(ErrorText::CodeNotDefined);
  return t + "\n\n" + ErrorMessageText(ErrorText::StatusCode, {{"NO", std::to_string(code)}});
}

std::string MessageDialogDetails(int64_t code, const std::string& message, const std::string& value1,
                                 const std::string& value2) {
  if (code < 0) return ErrorMessageText(ErrorText::NoAdditionalInformation);
  if (CatalogText(code, code, value1, value2).empty()) return ErrorMessageText(ErrorText::NoDetailsForError);
  // The row 1000 above a code explains it.
  std::string more = CatalogText(code + 1000, code, value1, value2);
  return more.empty() ? ErrorMessageText(ErrorText::NoAdditionalInformation) : more;
}

void MessageDialog(int64_t code, const std::string& message, const std::string& value1, const std::string& value2) {
  CurrentDialogs().Status(ErrorMessageText(ErrorText::StatusTitle), MessageDialogText(code, message, value1, value2),
                          MessageDialogDetails(code, message, value1, value2));
}

void MessageDialog(ErrorText code, const std::string& message, const std::string& value1, const std::string& value2) {
  MessageDialog(static_cast<int64_t>(code), message, value1, value2);
}

void InfoMessage(const std::string& text) { CurrentDialogs().Message("Info", text, DialogIcon::Info); }

}  // namespace zc
