// The command line's values: text keys to text values.
#pragma once
#include <map>
#include <string>
#include <utility>

namespace zc {

// A key that was never set reads as the empty text.
class ParamMap {
 public:
  const std::string& operator[](const std::string& key) const;
  void Set(const std::string& key, std::string value) { values_[key] = std::move(value); }
  void Clear() {
    values_.clear();
    unfinished_.clear();
  }
  const std::map<std::string, std::string>& entries() const { return values_; }

  // The option that takes a value but was the last argument, with no value
  // after it ("" when the arguments ended otherwise).
  const std::string& unfinished() const { return unfinished_; }
  void SetUnfinished(std::string key) { unfinished_ = std::move(key); }

 private:
  std::map<std::string, std::string> values_;
  std::string unfinished_;
};

}  // namespace zc
