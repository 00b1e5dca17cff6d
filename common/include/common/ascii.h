// ASCII letter case, for names that protocols and file formats compare
// without case (header keys, extensions, markup tags); other bytes, UTF-8
// included, stay as they are, whatever the process locale.
#pragma once
#include <string>
#include <string_view>

namespace zf {

inline char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Every occurrence of `find`, ASCII letter case ignored, replaced by `with`
// as written, left to right without rescanning; an empty `find` changes
// nothing.
inline std::string ReplaceNoCase(std::string_view text, std::string_view find, std::string_view with) {
  if (find.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t i = 0; i + find.size() <= text.size();) {
    size_t j = 0;
    while (j < find.size() && AsciiLowerChar(text[i + j]) == AsciiLowerChar(find[j])) ++j;
    if (j < find.size()) {
      ++i;
      continue;
    }
    out.append(text.substr(done, i - done));
    out.append(with);
    i += j;
    done = i;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace zf
