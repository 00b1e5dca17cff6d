#include "services/admin_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>

#include "common/ascii.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"

namespace zc {
namespace {

// DenySend reads at most this much; anything larger is no administrator file.
constexpr std::streamsize kAdministratorFileMax = 1 << 20;

std::string TrimSpace(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Far more than any real administrator file.
constexpr off_t kMaxSize = 64 * 1024;

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A regular file's bytes; false for anything else (missing, a folder, a
// device, unreadable, oversized).
bool ReadRegularFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSize;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    zf::ReadAll(fd, *out);
  }
  close(fd);
  return ok;
}

}  // namespace

bool ReadAdministratorNumber(const std::string& path, const std::string& key, int64_t fallback, int64_t* value) {
  std::string text;
  if (!ReadRegularFile(path, &text)) return false;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::string wanted = zf::AsciiLower(key);
  int64_t result = fallback;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') break;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || zf::AsciiLower(Trim(line.substr(0, eq))) != wanted) continue;
    result = zf::NumericValue(Trim(line.substr(eq + 1)));
    break;
  }
  *value = result;
  return true;
}

std::string& AdministratorFilePath() {
  static std::string path = "/etc/default/zovafy.conf";
  return path;
}

bool IsSendDenied() {
  const std::string& path = AdministratorFilePath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  std::ifstream in(path, std::ios::binary);
  if (!S_ISREG(st.st_mode) || !in) {
    ZF_LOG(zf::kWarn, "Cannot read " + path + ": creating messages is not allowed.");
    return true;
  }
  std::string text(static_cast<size_t>(std::min<std::streamsize>(st.st_size, kAdministratorFileMax)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  int64_t denySend = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // Keys outside any group come before the first group.
    if (!line.empty() && line[0] == '[') break;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
    const std::string key = TrimSpace(line.substr(0, eq));
    if (zf::AsciiLower(key) == "denysend")
      denySend = zf::NumericValue(TrimSpace(line.substr(eq + 1)));
  }
  return denySend != 0;
}

}  // namespace zc
