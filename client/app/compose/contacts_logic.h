// The contacts dialog's work on the address database, without the window:
// the list for a search text, and deleting chosen addresses after the
// user's confirmation. Every statement binds its values (address_db).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// Replaces MailAddressList() with the stored addresses that match the
// search, sorted: empty lists all, a text without "%" matches as a plain
// substring (ignoring ASCII case), a text with "%" is the pattern itself.
// The number listed.
int64_t FillContactsList(const std::string& search);

// The addresses joined by the separator.
std::string JoinAddresses(const std::vector<std::string>& addresses, const std::string& separator);

// Asks (ConfirmDeleteAddresses with the addresses joined by ", ") and on Yes deletes
// exactly these addresses. Nothing is asked for an empty selection. 1 when
// deleted, else 0.
int64_t DeleteContacts(const std::vector<std::string>& selected);

}  // namespace zc
