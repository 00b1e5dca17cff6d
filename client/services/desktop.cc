#include "services/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "common/ascii.h"
#include "common/files.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/client_globals.h"
#include "services/own_program.h"
#include "services/seams.h"

namespace zc {
namespace {

constexpr size_t kTitleLimit = 999;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The scheme of an address in lower case ("http", "mailto"), or the empty
// text for a file path.
std::string SchemeOf(const std::string& address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  size_t i = 1;
  while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.'))
    ++i;
  if (i >= address.size() || address[i] != ':') return {};
  return zf::AsciiLower(address.substr(0, i));
}

// The query, fragment and user part of an address can hold a login token
// or a password: log lines show only whether they are set.
std::string LoggableParameter(const std::string& value) {
  if (SchemeOf(value).empty()) return value;
  std::string head = value, tail;
  const size_t query = head.find_first_of("?#");
  if (query != std::string::npos) {
    tail = head.substr(query, 1) + zf::Redacted(head.substr(query + 1));
    head.resize(query);
  }
  const size_t slashes = head.find("://");
  if (slashes != std::string::npos) {
    const size_t host = slashes + 3;
    const size_t at = head.rfind('@', head.find('/', host));
    if (at != std::string::npos && at >= host)
      head = head.substr(0, host) + zf::Redacted(head.substr(host, at - host)) + head.substr(at);
  }
  return head + tail;
}

void LogStart(const char* proc, const std::string& program, const std::vector<std::string>& parameters,
              const std::string& workingFolder) {
  if (!zf::LogLevelEnabled(zf::kVerb)) return;
  std::string params;
  for (const std::string& p : parameters) params += (params.empty() ? "" : " ") + LoggableParameter(p);
  ZF_LOGP(zf::kVerb, proc,
          "running program:" + program + " params:" + params + " wd:" + workingFolder + " waiting for result: no");
}

bool StartLogged(const char* proc, const std::string& program, const std::vector<std::string>& parameters,
                 const std::string& workingFolder) {
  LogStart(proc, program, parameters, workingFolder);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  if (CurrentLauncher().StartIn(argv, workingFolder)) return true;
  ZF_LOGP(zf::kCrit, proc, "execution of program failed!");
  return false;
}

// How long an opener is waited for before it counts as having opened (the
// viewer it started may keep it running), and for how long after its start
// a failure is still told.
constexpr int64_t kOpenerWaitMs = 2000;
constexpr int64_t kLateFailureMs = 60000;
// The reason shows at most this many of the opener's last lines, each cut
// to this many characters; a line that shares a piece this long with what
// was to be opened is left out.
constexpr size_t kReasonLines = 3;
constexpr size_t kReasonLineUnits = 120;
constexpr size_t kAddressPiece = 12;
constexpr const char* kElision = "\xE2\x80\xA6";

// The main thread's poster; never destroyed, since an opener's waiter may
// still post while the program ends.
struct PosterSlot {
  std::mutex mutex;
  MainThreadPoster poster;
};
PosterSlot& Poster() {
  static PosterSlot* const slot = new PosterSlot;
  return *slot;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The line as a box shows it: tabs as blanks, no other control characters,
// no blanks around it.
std::string ShownLine(const std::string& line) {
  std::string shown;
  for (const char c : line) {
    if (c == '\t')
      shown.push_back(' ');
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
      shown.push_back(c);
  }
  return zf::TrimBlanks(shown);
}

// The opener's own words on why it failed: its last lines that hold nothing
// of what it was to open. The address itself (as given and decoded) shows
// as one elision mark; a line that still repeats a piece of it (in another
// encoding, a part of a reply's text, a session id) is left out whole, so
// the box never shows the message text or the login an address holds. A
// line whose start was dropped (`firstLineCut`) starts with an elision mark,
// as one cut at its end ends with one.
std::string OpenerReason(const std::string& output, bool firstLineCut, const std::string& address) {
  std::vector<std::string> forms{address};
  const std::string decoded = PercentDecoded(address);
  if (decoded != address) forms.push_back(decoded);
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::unordered_set<std::string_view> pieces;
  for (const std::string& form : forms)
    for (size_t i = 0; i + kAddressPiece <= form.size(); ++i)
      pieces.insert(std::string_view(form).substr(i, kAddressPiece));

  // The cut may have split a character: its remaining bytes go too.
  size_t skip = 0;
  while (firstLineCut && skip < std::min<size_t>(output.size(), 3) &&
         (static_cast<unsigned char>(output[skip]) & 0xC0) == 0x80)
    ++skip;
  std::string text = zf::SanitizeUtf8(std::string_view(output).substr(skip));
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::vector<std::string> kept;
  size_t end = text.size();
  while (end > 0 && kept.size() < kReasonLines) {
    const size_t newline = text.rfind('\n', end - 1);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string line = text.substr(start, end - start);
    const bool cutAtStart = firstLineCut && newline == std::string::npos;
    end = newline == std::string::npos ? 0 : newline;
    for (const std::string& form : forms)
      if (!form.empty()) line = zf::ReplaceString(line, form, kElision);
    const std::string shown = ShownLine(line);
    bool repeats = false;
    for (size_t i = 0; !repeats && i + kAddressPiece <= shown.size(); ++i)
      repeats = pieces.count(std::string_view(shown).substr(i, kAddressPiece)) != 0;
    if (shown.empty() || repeats) continue;
    const std::string cut = zf::FirstUtf16Units(shown, kReasonLineUnits);
    kept.push_back((cutAtStart ? kElision : "") + (cut.size() < shown.size() ? cut + kElision : cut));
  }
  std::string reason;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) reason += (reason.empty() ? "" : "\n") + *it;
  return reason;
}

// Tells the user when the opener opened nothing; the log gets only how it
// ended, never its output.
void ReportOpenerEnd(const std::string& program, const std::string& address, const OpenerEnd& end) {
  const std::string named = "Nothing was opened: the program \"" + program + "\" ";
  std::string text;
  switch (end.state) {
    case OpenerEnd::State::kNotStarted:
      ZF_LOGP(zf::kCrit, "run", "execution of program failed!");
      text = named + "could not be started.";
      if (program == "xdg-open") text += " It comes with the package xdg-utils; please install it.";
      break;
    case OpenerEnd::State::kRunning: ZF_LOGP(zf::kVerb, "run", program + " still runs: taken as opened."); return;
    case OpenerEnd::State::kExited:
      ZF_LOGP(end.code == 0 ? zf::kVerb : zf::kWarn, "run", program + " ended with status " + std::to_string(end.code));
      if (end.code == 0) return;
      text = named + "ended with status " + std::to_string(end.code) + ".";
      break;
    case OpenerEnd::State::kSignalled:
      ZF_LOGP(zf::kWarn, "run", program + " was ended by signal " + std::to_string(end.code));
      text = named + "was ended by signal " + std::to_string(end.code) + ".";
      break;
  }
  const std::string reason = OpenerReason(end.output, end.firstLineCut, address);
  if (!reason.empty()) text += "\n\n" + reason;
  CurrentDialogs().Message(kMessageTitle, text, DialogIcon::Error);
}

void PostToMainThread(std::function<void()> procedure) {
  PosterSlot& slot = Poster();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.poster) slot.poster(std::move(procedure));
}

// Opens the address with the desktop's program and tells the user when
// nothing was opened: otherwise nothing would happen, and at most the
// terminal would say why.
void OpenWith(const std::string& program, const std::string& address) {
  LogStart("run", program, {address}, std::string());
  const int64_t started = SteadyMs();
  const OpenerEnd end =
      CurrentLauncher().Open({program, address}, kOpenerWaitMs, [program, address, started](const OpenerEnd& late) {
        const bool failed =
            late.state == OpenerEnd::State::kSignalled || (late.state == OpenerEnd::State::kExited && late.code != 0);
        if (failed && SteadyMs() - started <= kLateFailureMs)
          PostToMainThread([program, address, late] { ReportOpenerEnd(program, address, late); });
      });
  ReportOpenerEnd(program, address, end);
}

// The desktop entry name a program prints, with line ends and blanks gone.
std::string DesktopEntryName(const std::vector<std::string>& argv) {
  std::string out;
  CurrentLauncher().Run(argv, &out);
  out = zf::TrimBlanks(zf::ReplaceString(out, "\n", ""));
  return zf::TrimBlanks(zf::ReplaceString(out, "\r", ""));
}

// The data folders in the order of the XDG base directory rules.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && dataHome[0] == '/')
    folders.push_back(dataHome);
  else if (home != nullptr && home[0] == '/')
    folders.push_back(std::string(home) + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    if (colon > start && list[start] == '/') folders.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return folders;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop entry of that name: directly in an applications folder, else
// below one, under its file name or its desktop id (sub-folders joined by "-").
std::string FindDesktopFile(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  const std::vector<std::string> folders = DataFolders();
  for (const std::string& folder : folders) {
    const std::string path = folder + "/applications/" + name;
    if (IsRegularFile(path)) return path;
  }
  namespace fs = std::filesystem;
  for (const std::string& folder : folders) {
    const fs::path root = fs::path(folder) / "applications";
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it.depth() >= 3) it.disable_recursion_pending();
      if (!it->is_regular_file(ec)) continue;
      std::string id = it->path().lexically_relative(root).string();
      for (char& c : id)
        if (c == '/') c = '-';
      if (it->path().filename() == name || id == name) return it->path().string();
    }
  }
  return {};
}

// The program of the first "Exec=" (any case, also inside a longer key) whose
// value is followed by white space: the characters up to that white space.
std::string ExecOfDesktopEntry(const std::string& entry) {
  const std::string lower = zf::AsciiLower(entry);
  for (size_t at = lower.find("exec="); at != std::string::npos; at = lower.find("exec=", at + 1)) {
    size_t end = at + 5;
    while (end < entry.size() && !IsSpace(entry[end])) ++end;
    if (end < entry.size()) return zf::TrimBlanks(entry.substr(at + 5, end - at - 5));
  }
  return {};
}

}  // namespace

std::string run(const std::string& program, const std::vector<std::string>& parameters,
                const std::string& workingFolder) {
  StartLogged("run", program, parameters, workingFolder);
  return {};
}

std::string OpenURLInBrowser(const std::string& address) {
  const std::string scheme = SchemeOf(address);
  if (address.empty() || (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto")) {
    ZF_LOG(zf::kWarn, "Not opening an address of scheme [" + scheme +
                          "]: only http, https and mailto addresses and files are opened.");
    return {};
  }
  if (address.compare(0, 4, "http") == 0 && (scheme == "http" || scheme == "https")) {
    OpenWith(FindDefaultBrowser(), address);
  } else if (scheme.empty()) {
    // A path never reaches xdg-open as something that reads like an option.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(address, ec);
    if (ec || absolute.empty() || absolute.string()[0] != '/') {
      ZF_LOG(zf::kWarn, "Not opening [" + address + "]: no absolute path.");
      return {};
    }
    OpenWith("xdg-open", absolute.string());
  } else {
    OpenWith("xdg-open", address);
  }
  return {};
}

void SetMainThreadPoster(MainThreadPoster poster) {
  PosterSlot& slot = Poster();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.poster = std::move(poster);
}

std::string FindDefaultBrowser() {
  std::string name = DesktopEntryName({"xdg-settings", "get", "default-web-browser"});
  if (name.empty()) name = DesktopEntryName({"xdg-mime", "query", "default", "text/html"});
  if (name.empty()) {
    ZF_LOG(zf::kWarn, "xdg-settings and xdg-mime did not find some desktop file for web! Fallback to xdg-open.");
    return "xdg-open";
  }
  ZF_LOG(zf::kVerb, "Desktop-file for opening webbrowser: " + name);
  const std::string path = FindDesktopFile(name);
  if (path.empty()) {
    ZF_LOG(zf::kWarn, "Was not able to locate the desktop file. Fallback to xdg-open.");
    return "xdg-open";
  }
  const std::string entry = zf::LoadFileAsString(path);
  if (entry.empty()) {
    ZF_LOG(zf::kWarn, "Was not able to load [" + path + "] to parse. Fallback to xdg-open.");
    return "xdg-open";
  }
  std::string executable = ExecOfDesktopEntry(entry);
  // "Exec=" with nothing after it names no program to start.
  if (executable.empty()) executable = "xdg-open";
  ZF_LOG(zf::kVerb, "Used executable for opening websites: [" + executable + "].");
  return executable;
}

std::string GetPrinterNames() {
  std::string output;
  const int status = CurrentLauncher().Run({"lpstat", "-p"}, &output, {"LC_ALL=C"});
  if (status < 0 && output.empty()) {
    ZF_LOG(zf::kWarn, "lpstat -p could not be run: no printers listed.");
    return {};
  }
  std::string names;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = zf::SanitizeUtf8(line);
    ZF_LOG(zf::kVerb, "lpstat -p result line: [" + line + "]");
    if (line.find(':') == std::string::npos || line.compare(0, 8, "printer ") != 0) continue;
    const std::string name = zf::StringField(line, 2, " ");
    if (!name.empty()) names += "," + name;
  }
  return names.empty() ? names : names.substr(1);
}

void ShowInfoMessage(const std::string& text) { CurrentDialogs().Message("Info", text, DialogIcon::Info); }

void ShowErrorMessage(const std::string& text) { CurrentDialogs().Message("Error", text, DialogIcon::Error); }

std::string ReadLanguageFileTitle(const std::string& path) {
  const std::optional<int64_t> size = zf::FileSize(path);
  if (size == 0 || zf::GetPathKind(path) == zf::PathKind::kMissing) {
    ShowErrorMessage("Language-file '" + path + "' not found!");
    return {};
  }
  const std::string text = size.value_or(0) > 0 ? zf::LoadFileAsString(path) : std::string();
  if (text.empty()) {
    ShowErrorMessage("Can not open language-file '" + path + "'!");
    return {};
  }
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return "Default";
  return zf::FirstUtf16Units(line.substr(tab + 1), kTitleLimit);
}

bool StartOwnProgram(const std::vector<std::string>& arguments) {
  const std::string self = OwnProgramPath();
  if (self.empty()) {
    ZF_LOG(zf::kCrit, "The program's own executable is unknown.");
    return false;
  }
  return StartLogged("StartOwnProgram", self, arguments, std::string());
}

}  // namespace zc
