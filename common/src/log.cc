#include "common/hex_codec.h"
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/thread_name.h"

namespace zf {
namespace {

const char* const kLevelNames[6] = {"", "CRIT", "WARN", "INFO", "FLOW", "VERB"};

Logger g_logger;
std::once_flag g_loggerOnce;

// The length of the text's start that one line keeps: all of it up to the
// limit, else the limit moved back to the start of a character.
size_t KeptLength(std::string_view text) {
  if (text.size() <= kLogLineLimit) return text.size();
  size_t n = kLogLineLimit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 && kLogLineLimit - n < 3) --n;
  return n;
}

}  // namespace

Logger::~Logger() {
  if (fd >= 0) ::close(fd);
}

int64_t Logger_Init(Logger* logger, int64_t level, const std::string& path, bool keepFile) {
  if (logger == nullptr) return kErrInternal;
  if (logger->initialised) return kErrInternal;
  if (level < 0 || level > 5) return kErrInvalidParameter;
  logger->level = level;
  if (!keepFile && !path.empty()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) ::unlink(path.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(logger->mutex);
    logger->filePath = path;
  }
  logger->initialised = true;
  return kOk;
}

Logger& ProcessLogger() {
  std::call_once(g_loggerOnce, [] { Logger_Init(&g_logger, 0, std::string(), true); });
  return g_logger;
}

void Logger_EnsureInit() { (void)ProcessLogger(); }

int64_t Logger_LevelEnabled(Logger* logger, int64_t level) {
  if (logger == nullptr || !logger->initialised) return 0;
  return level <= logger->level ? 1 : 0;
}

std::string FormatLogLine(int64_t level, std::string_view text) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0x7FF;
  char head[96];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d-%04d [%ld]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), static_cast<long>(::getpid()));
  std::string line(head);
  const std::string& name = CurrentThreadName();
  if (!name.empty()) {
    line += ":[";
    line += name;
    line += "]";
  }
  line += ": ";
  if (level >= 0 && level <= 5) line += kLevelNames[level];
  line += ": ";
  const size_t kept = KeptLength(text);
  line.append(text.data(), kept);
  if (kept < text.size()) line += kLogCutMark;
  return line;
}

namespace {

constexpr int64_t kNotAFile = -1;

// Opens the log file for appending: a file of this process's user only,
// created 0600. -1 with errno ENXIO when the path names something else (a
// FIFO, a device, another user's file), which is left as it was.
int OpenLogFile(const std::string& path) {
  // O_APPEND makes the one write land at the end even when another logger or
  // process appends to the same file; O_NOFOLLOW refuses a planted link;
  // O_NONBLOCK keeps a FIFO from stopping the caller.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;  // ENXIO: a FIFO or socket without reader
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}

// Writes the line and its line feed with one write.
bool WriteLine(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  return WriteAll(fd, buf.data(), buf.size());
}

// Appends one line; kNotAFile when the path names something other than a
// regular file of this process's user.
int64_t AppendLine(std::string_view line, const std::string& path) {
  const int fd = OpenLogFile(path);
  if (fd < 0) return errno == ENXIO ? kNotAFile : kErrFileOpen;
  const bool ok = WriteLine(fd, line);
  ::close(fd);
  return ok ? kOk : kErrFileOpen;
}

void CloseLogFile(Logger* logger) {
  if (logger->fd >= 0) ::close(logger->fd);
  logger->fd = -1;
  logger->openPath.clear();
}

// Appends one line to the logger's file, opened (with the checks of
// OpenLogFile) only when no file is open for its current path; the caller
// holds the logger's mutex.
int64_t AppendToLoggerFile(Logger* logger, std::string_view line) {
  if (logger->fd < 0 || logger->openPath != logger->filePath) {
    CloseLogFile(logger);
    logger->fd = OpenLogFile(logger->filePath);
    if (logger->fd < 0) return errno == ENXIO ? kNotAFile : kErrFileOpen;
    logger->openPath = logger->filePath;
  }
  if (WriteLine(logger->fd, line)) return kOk;
  CloseLogFile(logger);  // the next line opens the file anew
  return kErrFileOpen;
}

}  // namespace

int64_t Logger_Write(Logger* logger, int64_t level, std::string_view text) {
  if (logger == nullptr || !logger->initialised) return kErrInternal;
  if (level > logger->level) return kOk;
  const std::string line = FormatLogLine(level, text);
  std::lock_guard<std::mutex> lock(logger->mutex);
  if (logger->callback) logger->callback(line);
  if (logger->filePath.empty()) {
    CloseLogFile(logger);
    return kOk;
  }
  const int64_t rc = AppendToLoggerFile(logger, line);
  if (rc != kNotAFile) return rc;
  // Nothing more goes there: the file output is off until a path is set again.
  std::fprintf(stderr, "zovafy: log file %s is not a regular file of this user; logging to it is off\n",
               logger->filePath.c_str());
  logger->filePath.clear();
  return kErrFileOpen;
}

std::string LogFileProblem(const std::string& path) {
  const int fd = OpenLogFile(path);
  if (fd >= 0) {
    ::close(fd);
    return std::string();
  }
  if (errno == ENXIO) return "not a regular file of this user";
  return std::strerror(errno);
}

int64_t Logger_AppendToFile(std::string_view line, const std::string& path, std::mutex* mutex) {
  if (path.empty()) return kErrInvalidParameter;
  std::unique_lock<std::mutex> lock;
  if (mutex != nullptr) lock = std::unique_lock<std::mutex>(*mutex);
  const int64_t rc = AppendLine(line, path);
  return rc == kNotAFile ? kErrFileOpen : rc;
}

int64_t Logger_SetLevel(Logger* logger, int32_t level) {
  if (logger == nullptr || !logger->initialised) return kErrInternal;
  if (level < 0 || level > 5) return kErrInvalidParameter;
  Logger_Write(logger, kInfo, std::string("Changing log level to ") + kLevelNames[level]);
  logger->level = level;
  return kOk;
}

int64_t Logger_SetFilePath(Logger* logger, const std::string& path) {
  if (logger == nullptr || !logger->initialised) return kErrInternal;
  std::lock_guard<std::mutex> lock(logger->mutex);
  logger->filePath = path;
  if (path != logger->openPath) CloseLogFile(logger);
  return kOk;
}

int64_t Logger_SetCallback(Logger* logger, std::function<void(const std::string&)> callback) {
  if (logger == nullptr || !logger->initialised) return kErrInternal;
  std::lock_guard<std::mutex> lock(logger->mutex);
  logger->callback = std::move(callback);
  return kOk;
}

int64_t Log(int64_t level, std::string_view text) { return Logger_Write(&ProcessLogger(), level, text); }

bool LogLevelEnabled(int64_t level) { return Logger_LevelEnabled(&ProcessLogger(), level) != 0; }

int64_t SetLogLevel(int64_t level) {
  if (level < 0 || level > 5) return kErrInvalidParameter;
  return Logger_SetLevel(&ProcessLogger(), static_cast<int32_t>(level));
}

int64_t SetLogFilePath(const std::string& path) {
  Logger_SetFilePath(&ProcessLogger(), path);
  return kOk;
}

std::string LogPrefix(const char* proc, const char* file, int line) {
  std::string s(proc ? proc : "");
  s += "(";
  s += file ? file : "";
  s += ":";
  s += std::to_string(line);
  s += "): ";
  return s;
}

std::string Redacted(std::string_view secret) {
  // Nothing derived from the value: a length or a digest helps whoever
  // guesses it.
  return secret.empty() ? "empty" : "set";
}

std::string RedactedUrlPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += Redacted(authority.substr(colon + 1, at - colon - 1));
  out.append(url.substr(start + at));
  return out;
}

namespace {

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipJsonBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsJsonBlank(s[i])) ++i;
  return i;
}

// The end of the JSON string starting at the quote at i: just past its
// closing quote, or the end of the text.
size_t JsonStringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value starting at i: a string, a container with all it
// holds, or a scalar up to the next delimiter; the end of the text when it
// is cut short.
size_t JsonValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return JsonStringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = JsonStringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && !IsJsonBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The name of a member (its text between the quotes) in lower case, with
// \uXXXX escapes of ASCII letters resolved, so that an escape does not hide
// a secret's name.
std::string MemberNameLower(std::string_view quoted) {
  std::string name;
  const std::string_view inner = quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0);
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\' && i + 5 < inner.size() && inner[i + 1] == 'u') {
      int value = 0;
      for (size_t k = i + 2; k < i + 6 && value >= 0; ++k) {
        const int digit = hex::DigitValue(static_cast<unsigned char>(inner[k]));
        value = digit < 0 ? -1 : value * 16 + digit;
      }
      if (value >= 0 && value < 0x80) {
        c = static_cast<char>(value);
        i += 5;
      }
    }
    name.push_back(AsciiLowerChar(c));
  }
  return name;
}

bool IsSecretMemberName(std::string_view quoted) {
  const std::string name = MemberNameLower(quoted);
  for (const char* word : {"pass", "secret", "key", "token", "session"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// An empty text, null, or a container with nothing in it.
bool IsEmptyJsonValue(std::string_view value) {
  if (value.empty() || value == "\"\"" || value == "null") return true;
  if (value.size() < 2 || (value.front() != '{' && value.front() != '[')) return false;
  const char close = value.front() == '{' ? '}' : ']';
  const size_t inner = SkipJsonBlanks(value, 1);
  return inner + 1 == value.size() && value[inner] == close;
}

}  // namespace

std::string LoggableJson(std::string_view text) {
  const size_t wanted = kLogLineLimit + 1;
  std::string out;
  out.reserve(std::min(text.size(), wanted));
  auto append = [&](std::string_view piece) { out.append(piece.substr(0, wanted - out.size())); };
  size_t i = 0;
  while (i < text.size() && out.size() < wanted) {
    if (text[i] != '"') {
      const size_t quote = std::min(text.find('"', i), text.size());
      append(text.substr(i, quote - i));
      i = quote;
      continue;
    }
    const size_t end = JsonStringEnd(text, i);
    const std::string_view quoted = text.substr(i, end - i);
    append(quoted);
    i = end;
    const size_t colon = SkipJsonBlanks(text, i);
    if (colon >= text.size() || text[colon] != ':' || !IsSecretMemberName(quoted)) continue;
    const size_t value = SkipJsonBlanks(text, colon + 1);
    append(text.substr(i, value - i));  // the blanks and the colon as they are
    const size_t valueEnd = JsonValueEnd(text, value);
    append(IsEmptyJsonValue(text.substr(value, valueEnd - value)) ? "\"empty\"" : "\"set\"");
    i = valueEnd;
  }
  return out;
}

}  // namespace zf
