// The deliverable's one logger: level filter 0 (off) to 5, one line per
// message in the system's line format, appended to a file with one write.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zf {

enum LogLevel : int64_t { kLogOff = 0, kCrit = 1, kWarn = 2, kInfo = 3, kFlow = 4, kVerb = 5 };

// Most bytes of message text one log line carries. A longer text (an answer,
// a body) is cut there, before a whole character, and kLogCutMark follows,
// so one message cannot fill the disk; ordinary lines are far shorter.
constexpr size_t kLogLineLimit = 64 * 1024;
constexpr std::string_view kLogCutMark = " [... line cut]";

struct Logger {
  std::atomic<bool> initialised{false};
  std::mutex mutex;
  std::atomic<int64_t> level{0};
  std::string filePath;                              // guarded by mutex
  std::function<void(const std::string&)> callback;  // guarded by mutex
  // The log file, opened at the first line for filePath and kept open until
  // the path changes (guarded by mutex).
  int fd = -1;
  std::string openPath;

  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();
};

int64_t Logger_Init(Logger* logger, int64_t level, const std::string& path, bool keepFile);
void Logger_EnsureInit();
int64_t Logger_LevelEnabled(Logger* logger, int64_t level);
int64_t Logger_SetLevel(Logger* logger, int32_t level);
int64_t Logger_SetFilePath(Logger* logger, const std::string& path);
int64_t Logger_SetCallback(Logger* logger, std::function<void(const std::string&)> callback);
int64_t Logger_Write(Logger* logger, int64_t level, std::string_view text);
int64_t Logger_AppendToFile(std::string_view line, const std::string& path, std::mutex* mutex);
// Why the path cannot take log lines ("" when it can): the loggers append
// only to a regular file of this process's user, created 0600 when missing,
// and never wait for a FIFO or device.
std::string LogFileProblem(const std::string& path);

// The process logger.
Logger& ProcessLogger();
int64_t Log(int64_t level, std::string_view text);
bool LogLevelEnabled(int64_t level);
int64_t SetLogLevel(int64_t level);
int64_t SetLogFilePath(const std::string& path);

// Formats one line (without the line feed) as Logger_Write does.
std::string FormatLogLine(int64_t level, std::string_view text);

// "proc(file:line): " - the prefix every message starts with.
std::string LogPrefix(const char* proc, const char* file, int line);

// A stand-in for a secret in log lines: "set" or "empty", nothing derived
// from the value.
std::string Redacted(std::string_view secret);

// A URL or proxy text ("scheme://user:password@host:port/...", scheme
// optional) for log lines: a password written into it becomes Redacted().
std::string RedactedUrlPassword(std::string_view url);

// A JSON text (a peer's answer, a request) for log lines: the value of every
// member whose name holds "pass", "secret", "key", "token" or "session" (in
// any case, at any depth) becomes "set" or "empty" (an empty text, null, {}
// or []), whatever its type. A text cut short or not JSON at all goes
// through the same scan. Only the start that a log line keeps is read:
// longer texts give kLogLineLimit + 1 bytes, which the logger then cuts.
std::string LoggableJson(std::string_view text);

}  // namespace zf

#define ZF_LOG(level, msg)                                                                                            \
  do {                                                                                                                \
    if (::zf::LogLevelEnabled(level)) ::zf::Log((level), ::zf::LogPrefix(__func__, __FILE_NAME__, __LINE__) + (msg)); \
  } while (0)

// Same, with an explicit procedure name (for lambdas and helpers).
#define ZF_LOGP(level, proc, msg)                                                                                   \
  do {                                                                                                              \
    if (::zf::LogLevelEnabled(level)) ::zf::Log((level), ::zf::LogPrefix((proc), __FILE_NAME__, __LINE__) + (msg)); \
  } while (0)
