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

#include "common/errors.h"
#include "common/files.h"
#include "common/thread_name.h"

namespace zf {
namespace {

const char* const kLevelNames[6] = {"", "CRIT", "WARN", "INFO", "FLOW", "VERB"};

Logger g_logger;
std::once_flag g_loggerOnce;

}  // namespace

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
  line.append(text.data(), text.size());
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

// Appends one line; kNotAFile when the path names something other than a
// regular file of this process's user.
int64_t AppendLine(std::string_view line, const std::string& path) {
  std::string buf(line);
  buf.push_back('\n');
  const int fd = OpenLogFile(path);
  if (fd < 0) return errno == ENXIO ? kNotAFile : kErrFileOpen;
  const bool ok = WriteAll(fd, buf.data(), buf.size());
  ::close(fd);
  return ok ? kOk : kErrFileOpen;
}

}  // namespace

int64_t Logger_Write(Logger* logger, int64_t level, std::string_view text) {
  if (logger == nullptr || !logger->initialised) return kErrInternal;
  if (level > logger->level) return kOk;
  const std::string line = FormatLogLine(level, text);
  std::lock_guard<std::mutex> lock(logger->mutex);
  if (logger->callback) logger->callback(line);
  if (logger->filePath.empty()) return kOk;
  const int64_t rc = AppendLine(line, logger->filePath);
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

}  // namespace zf
