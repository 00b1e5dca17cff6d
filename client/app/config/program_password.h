// The local program password and the configuration reset, without windows:
// the rules that compare an entered password with the stored check value,
// the check every protected mode runs first, and the reset that removes the
// identity and the stored configuration and starts the client anew. The
// prompt itself is a window (ui/config/password_prompt.h). Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "services/client_context.h"

namespace zc {

// True when the entry opens the program: never for an empty entry; else the
// SHA-256 of device key + entry + account password (of the entry alone when
// the account password is empty) equals the check value, in either letter
// case.
bool ProgramPasswordMatches(const std::string& entry, const std::string& checkValue, const std::string& accountPassword,
                            const std::string& deviceKey);

// Asks for the program password: (check value, account password) -> 1 when
// the entered password matches, 0 otherwise, -1 when none was given (and
// none could be asked for).
using AskPasswordProcedure = std::function<int64_t(const std::string& checkValue, const std::string& accountPassword)>;

// The program password of the command line (-p; "-p -" reads one line of
// standard input), for runs without a display: 1 when it matches, 0 when it
// does not, -1 when none was given.
int64_t CommandLineProgramPassword(const ClientContext& ctx, const std::string& checkValue,
                                   const std::string& accountPassword);

// With usePass 1 asks through `ask`; a refusal shows PasswordInvalid under
// ClientTitle, a password that was not given says how to give it on the
// command line. Otherwise the check value must be the SHA-256 of device key +
// account password exactly, else PasswordInvalid + " [security alert]".
// True: go on; false: stop.
bool ProgramPasswordCheck(const ClientContext& ctx, const AskPasswordProcedure& ask);

// Removes the identity file through the SDK (a failure is shown and nothing
// else changes), then with deleteFiles 1 the address database and the
// settings file, else clears the account in the settings and saves them
// under a fresh device key; then starts this program again without
// arguments and ends the process. Returns only when the identity file could
// not be removed (or when a test replaced the end).
void ResetConfiguration(ClientContext& ctx, int deleteFiles);

// What ends the process after the restart (EndProcessNow; null restores
// it). Tests put a procedure that returns.
void SetResetEndProcedure(void (*end)());

}  // namespace zc
