// Secrets in memory: texts wiped before their memory is given back, and a
// comparison whose time does not depend on where two texts differ.
#pragma once
#include <string>
#include <string_view>

namespace zf {

// Zeroes the text's bytes, then empties it.
void WipeText(std::string& text);

// True when both texts hold the same bytes; the time taken depends on the
// length only, so a caller comparing a MAC or a digest leaks nothing else.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// A text holding a secret (a key, a password, a session token). Its bytes are
// wiped when it is replaced, cleared or destroyed, and when it is moved from.
// It reads as a const std::string; changing it means assigning a whole text.
class SecretText {
 public:
  SecretText() = default;
  // Texts are copied in and out, never moved: a moved short text leaves its
  // bytes behind in the inline buffer of the string it came from.
  SecretText(std::string text) : text_(text) { WipeText(text); }  // NOLINT: takes over plain texts
  SecretText(const char* text) : text_(text) {}                   // NOLINT
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) : text_(other.text_) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) assign(other.text_);
    return *this;
  }
  SecretText& operator=(SecretText&& other) {
    if (this != &other) {
      assign(other.text_);
      other.wipe();
    }
    return *this;
  }
  SecretText& operator=(std::string text) {
    assign(text);
    WipeText(text);
    return *this;
  }
  SecretText& operator=(const char* text) { return *this = std::string(text); }
  ~SecretText() { wipe(); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: reads like the text it holds
  operator std::string_view() const { return text_; }    // NOLINT
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { wipe(); }
  void wipe() { WipeText(text_); }

 private:
  // Wiped first, so a buffer given back when the text grows holds nothing.
  void assign(const std::string& text) {
    wipe();
    text_ = text;
  }
  std::string text_;
};

inline void WipeText(SecretText& text) { text.wipe(); }

}  // namespace zf
