#include "services/registrable_domain.h"

#include <libpsl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace zc {
namespace {

// The newest of the list libpsl was built with and the system's file.
const psl_ctx_t* SuffixList() {
  struct List {
    List() : list(psl_latest(nullptr)) {
      if (list == nullptr) ZF_LOG(zf::kWarn, "No public suffix list: no domain has a registrable domain");
    }
    ~List() { psl_free(list); }
    psl_ctx_t* list;
  };
  static const List kList;
  return kList.list;
}

}  // namespace

size_t RegistrableDomainStart(std::string_view host) {
  // The list knows no domain with a dot at its end.
  std::string name(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  const psl_ctx_t* list = SuffixList();
  if (name.empty() || name.find('\0') != std::string::npos || list == nullptr) return std::string_view::npos;
  char* lower = nullptr;
  if (psl_str_to_utf8lower(name.c_str(), "utf-8", nullptr, &lower) != PSL_SUCCESS) return std::string_view::npos;
  const std::unique_ptr<char, void (*)(char*)> owned(lower, psl_free_string);
  const char* registrable = psl_registrable_domain(list, lower);
  if (registrable == nullptr) return std::string_view::npos;
  // As many labels of the name, as written: lower case has the same dots.
  const size_t labels = static_cast<size_t>(std::count(registrable, registrable + std::strlen(registrable), '.')) + 1;
  std::vector<size_t> dots;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '.') dots.push_back(i);
  if (labels > dots.size() + 1) return std::string_view::npos;
  return labels == dots.size() + 1 ? 0 : dots[dots.size() - labels] + 1;
}

}  // namespace zc
