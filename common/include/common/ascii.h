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

}  // namespace zf
