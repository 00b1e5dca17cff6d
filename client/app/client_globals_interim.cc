// Interim program values for the settings and device key until the program
// entry's own module is merged; that module replaces this file.
#include <limits.h>
#include <unistd.h>

#include "app/client_globals.h"
#include "common/files.h"
#include "common/strings.h"

namespace zc {
namespace {

std::string ReadProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

const std::string& ClientVersion() {
  static const std::string v = zf::TrimBlanks(kAppVersionText) + ".x86_64";
  return v;
}

const std::string& TitleLine() {
  static const std::string t = "zovafy client version " + ClientVersion() + " - all rights reserved";
  return t;
}

const std::string& ProgramPath() {
  static const std::string p = ReadProgramPath();
  return p;
}

const std::string& GetProgramDir() {
  static const std::string d = ProgramPath().substr(0, ProgramPath().rfind('/') + 1);
  return d;
}

std::string IdentityFilePath() { return zf::GetAppDataDir() + "user_identity.zif"; }

}  // namespace zc
