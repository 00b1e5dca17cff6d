#include "app/compose/contacts_logic.h"

#include "services/address_db.h"
#include "services/client_texts.h"
#include "services/seams.h"

namespace zc {

int64_t FillContactsList(const std::string& search) { return SearchMailaddressesInDatabase(search, MailAddressList()); }

std::string JoinAddresses(const std::vector<std::string>& addresses, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) joined += separator;
    joined += addresses[i];
  }
  return joined;
}

int64_t DeleteContacts(const std::vector<std::string>& selected) {
  if (selected.empty()) return 0;
  const Answer answer = CurrentDialogs().Ask(
      Lang(Text::Ok), LangVars(Text::ConfirmDeleteAddresses, "ADDRESS", JoinAddresses(selected, ", ")),
      {Answer::Yes, Answer::No}, Answer::No, DialogIcon::Question);
  if (answer != Answer::Yes) return 0;
  return DeleteMailaddressesFromDatabase(selected);
}

}  // namespace zc
