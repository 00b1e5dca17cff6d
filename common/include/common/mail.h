// E-mail address checks and the key lookup in the header text of message files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zf {

// 0 when the address passes the syntax check, 77 when not. Strict: a dotted
// local part, "@", two or more domain labels. Lax also lets "@" + domain pass.
// Tested as it is (no trimming); exactly one "@", at most 254 characters.
int64_t isValidMailAddress(std::string_view address, bool lax);
// The address unchanged when it is not empty and, trimmed of blanks, fails the
// check; otherwise the empty text.
std::string rejectedMailAddress(std::string_view address, bool lax);
// The address unchanged when it is not empty and, trimmed of blanks, passes
// the check; otherwise the empty text.
std::string cleanMailAddress(std::string_view address, bool lax);
// The entries of a list separated by "," or ";" (or `extra`) that fail the
// check, joined by single blanks; empty when all pass. Every blank is removed
// first, also inside entries.
std::string getInvalidMailAddresses(std::string_view list, std::string_view extra, bool lax);
// The address inside "Name <address>": after the last "<", up to the next ">".
std::string GetAddressFromMailbox(std::string_view mailbox);
// The value of the first line that starts with `name` + "=" (letter case
// ignored), up to the line feed, trimmed of blanks; a carriage return stays.
// Only line starts count, so a value holding "Key=" cannot stand in for a key.
std::string getHeaderValue(std::string_view header, std::string_view name);

}  // namespace zf
