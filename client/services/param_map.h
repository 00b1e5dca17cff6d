// The command line's values: text keys to text values.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zc {

// A key that was never set reads as the empty text.
class ParamMap {
 public:
  const std::string& operator[](const std::string& key) const;
  void Set(const std::string& key, std::string value) { values_[key] = std::move(value); }
  void Erase(const std::string& key) { values_.erase(key); }
  void Clear() {
    values_.clear();
    unfinished_.clear();
    negativeDays_.clear();
    negativeDaysKey_.clear();
  }
  const std::map<std::string, std::string>& entries() const { return values_; }

  // The options that take a value but got none, in the order of the
  // arguments: given last, or followed directly by another option (the map
  // holds "1" for them all the same).
  const std::vector<std::string>& unfinished() const { return unfinished_; }
  bool IsUnfinished(const std::string& key) const;
  void SetUnfinished(std::vector<std::string> keys) { unfinished_ = std::move(keys); }

  // -d followed directly by what reads as a negative number: that argument
  // ("-1"; "" otherwise), and the key the map gave it as an option of its
  // own ("" when another argument set that key as well or gave it a value).
  const std::string& negativeDays() const { return negativeDays_; }
  const std::string& negativeDaysKey() const { return negativeDaysKey_; }
  void SetNegativeDays(std::string argument, std::string key) {
    negativeDays_ = std::move(argument);
    negativeDaysKey_ = std::move(key);
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> unfinished_;
  std::string negativeDays_;
  std::string negativeDaysKey_;
};

}  // namespace zc
