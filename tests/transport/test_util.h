// Small helpers of the transport tests: capturing log lines and setting an
// environment variable for one scope.
#pragma once
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"

namespace zf::test {

// Log lines written while it lives, at the given level (5 by default).
class LogCapture {
 public:
  explicit LogCapture(int64_t level = kVerb) {
    SetLogLevel(level);
    Logger_SetCallback(&ProcessLogger(), [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    Logger_SetCallback(&ProcessLogger(), nullptr);
    SetLogLevel(0);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool Has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sets (or, with null, removes) a variable and restores it at scope end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zf::test
