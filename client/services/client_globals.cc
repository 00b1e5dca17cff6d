#include "services/client_globals.h"

#include <unistd.h>

#include <cstdio>

#include "common/files.h"
#include "common/strings.h"
#include "services/own_program.h"
#include "services/private_folders.h"

namespace zc {
namespace {

struct Globals {
  std::string clientVersion;
  std::string titleLine;
  std::string programPath;
  std::string programName;
  std::string programDir;
};

Globals MakeGlobals() {
  Globals g;
  g.clientVersion = zf::TrimBlanks(kAppVersionText) + ".x86_64";
  g.titleLine = "zovafy client version " + g.clientVersion + " - all rights reserved";
  g.programPath = OwnProgramPath();
  const size_t slash = g.programPath.rfind('/');
  g.programName = slash == std::string::npos ? g.programPath : g.programPath.substr(slash + 1);
  g.programDir = slash == std::string::npos ? std::string() : g.programPath.substr(0, slash + 1);
  return g;
}

Globals& TheGlobals() {
  static Globals g = MakeGlobals();
  return g;
}

}  // namespace

const std::string& ClientVersion() { return TheGlobals().clientVersion; }
const std::string& TitleLine() { return TheGlobals().titleLine; }
const std::string& ProgramName() { return TheGlobals().programName; }
const std::string& ProgramPath() { return TheGlobals().programPath; }
const std::string& GetProgramDir() { return TheGlobals().programDir; }

std::string IdentityFilePath() { return zf::GetAppDataDir() + "user_identity.zif"; }
std::string UpdateLockFile() { return zf::GetAppDataDir() + "updateCheck.dat"; }

void EndProcessNow() {
  // Decrypted content of an open window never outlives the process.
  RemovePrivateFoldersNow();
  std::fflush(nullptr);
  _exit(0);
}

void InitClientGlobals() { (void)TheGlobals(); }

}  // namespace zc
