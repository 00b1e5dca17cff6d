// A PCRE expression compiled once and shared by threads (matching only reads it).
#pragma once
#include <pcre.h>

#include <string_view>

namespace zf {

class Regex {
 public:
  Regex(const char* pattern, int options) {
    const char* error = nullptr;
    int offset = 0;
    re_ = pcre_compile(pattern, options, &error, &offset, nullptr);
    // Bound backtracking on hostile input; running out counts as no match.
    extra_.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra_.match_limit = 1000000;
    extra_.match_limit_recursion = 10000;
  }
  ~Regex() { pcre_free(re_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True only for a real match; a compile or run-time error is no match.
  bool Matches(std::string_view subject) const {
    if (re_ == nullptr || subject.size() > 0x7FFFFFFF) return false;
    int ovector[30];
    const int rc = pcre_exec(re_, &extra_, subject.data(), static_cast<int>(subject.size()), 0, 0, ovector, 30);
    return rc >= 0;
  }

 private:
  pcre* re_ = nullptr;
  pcre_extra extra_{};
};

}  // namespace zf
