// The client's process-wide values: its version texts, its own name and
// folder and the files of the user folder it names. The state of a run is in
// its ClientContext (services/client_context.h).
#pragma once
#include <string>

#include "zovafy2.h"

namespace zc {

// The version text of this build, with its leading blank, as handed to
// zovafySetAppData.
constexpr const char* kAppVersionText = " 4.4.2-4247";
// The application name handed to zovafySetAppData.
constexpr const char* kAppName = "zovafy client";
// Title of the client's own message boxes.
constexpr const char* kMessageTitle = "zovafy client";

// The version text trimmed of blanks plus ".x86_64".
const std::string& ClientVersion();
// "zovafy client version " + ClientVersion() + the rights notice.
const std::string& TitleLine();
// The file-name part of the running program's path.
const std::string& ProgramName();
// The running program's full path (what the program starts to restart itself).
const std::string& ProgramPath();
// The program's folder with its trailing "/". Configuration and defaults are
// never taken from the current folder.
const std::string& GetProgramDir();
// User folder + "user_identity.zif" and + "updateCheck.dat".
std::string IdentityFilePath();
std::string UpdateLockFile();

// Ends the process at once with status 0: no unloading, no end line.
[[noreturn]] void EndProcessNow();

// Sets the values above from the running program (program entry, step 2).
void InitClientGlobals();

}  // namespace zc
