// The local address database "zovafy_db.dat" in the user folder: one SQLite
// table of the addresses the user has sent secure messages to, and the
// process-wide list the compose window completes from and the contacts
// dialog shows. Every statement binds its values; no caller passes SQL.
//
// Only the main thread uses the database and the list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// The addresses the windows work with.
std::vector<std::string>& MailAddressList();

// True when the database is open (opened now or before), false on failure
// (logged at level 1). Creates the file and its table when missing.
bool InitClientDatabase();

// While the database is open: the address, trimmed of blanks and in lower
// case, is appended to the list (even when already there) and stored once in
// the table. A failed insert is logged; the address stays in the list.
void PushMailaddressToDatabase(const std::string& address, std::vector<std::string>& list);

// Replaces the list with every stored address in the table's own order (the
// compose window's completion list). The number loaded; 0 with the list
// untouched when the database is not open, 0 with the list empty when the
// query fails.
int64_t LoadMailaddressesFromDatabase(std::vector<std::string>& list);

// As LoadMailaddressesFromDatabase, for the contacts dialog's search field,
// sorted by address. Empty: every address. Without "%": the addresses that
// contain the text as it is (no wildcards), case-insensitive for ASCII
// letters. With "%": the text is the LIKE pattern itself ("%" and "_" are
// wildcards).
int64_t SearchMailaddressesInDatabase(const std::string& search, std::vector<std::string>& list);

// Deletes exactly these stored addresses, all or none. True when done (also
// for an empty list), false when the database is not open or the delete failed
// (logged at level 1).
bool DeleteMailaddressesFromDatabase(const std::vector<std::string>& addresses);

// Closes the database when it is open.
void CloseClientDatabase();

}  // namespace zc
