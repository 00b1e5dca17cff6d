// Interim client texts (the English texts the start-up shows); a later change
// replaces this file with the whole table.
#include <map>

#include "ui/client_texts.h"

namespace zc {
namespace {

const std::map<int, std::string>& Texts() {
  static const std::map<int, std::string> texts = {
      {1, "zovafy client"},
      {29, "EN"},
      {50, "zovafy client configuration"},
      {511,
       "Some details of your zovafy configuration must be re-entered (due to hardware changes or an "
       "update).\n\nPlease re-enter all passwords in the configuration to fix this.\n\nIf you are "
       "using an individual identity file, please request it again using your unlock code."},
      {520,
       "The zovafy client cannot operate without configuration data and will now terminate."},
  };
  return texts;
}

}  // namespace

int64_t LoadClientCatalog(const std::string& language) { return 0; }

std::string ClientText(int id) {
  const auto it = Texts().find(id);
  return it == Texts().end() ? std::string() : it->second;
}

}  // namespace zc
