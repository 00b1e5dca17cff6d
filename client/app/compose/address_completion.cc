#include "app/compose/address_completion.h"

#include <map>

#include "common/utf.h"
#include "services/text_case.h"

namespace zc {
namespace {

struct FieldState {
  int64_t CompletionLength = 0;
  std::u16string CompletionSuggestion;
};

std::map<std::string, FieldState>& Fields() {
  static std::map<std::string, FieldState> fields;
  return fields;
}

const std::u16string kComma = u",", kSemicolon = u";", kBlank = u" ";

int64_t LastSeparator16(const std::u16string& text, const std::u16string& s1, const std::u16string& s2,
                        const std::u16string& s3) {
  const std::u16string upper = UpperCase16(text);
  const std::u16string seps[] = {UpperCase16(s1), UpperCase16(s2), UpperCase16(s3)};
  for (size_t i = upper.size(); i-- > 0;) {
    for (const std::u16string& sep : seps)
      if (!sep.empty() && upper.compare(i, sep.size(), sep) == 0) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

bool IsSeparator(char16_t c) { return c == u',' || c == u';' || c == u' '; }

std::u16string TrimBlanks16(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == u' ') ++b;
  while (e > b && text[e - 1] == u' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

int64_t FindLastSeparator(const std::string& text, const std::string& separator1, const std::string& separator2,
                          const std::string& separator3) {
  return LastSeparator16(zf::Utf8ToUtf16(text), zf::Utf8ToUtf16(separator1), zf::Utf8ToUtf16(separator2),
                         zf::Utf8ToUtf16(separator3));
}

CompletionResult AutoCompleteRecipients(const std::string& fieldKey, const std::string& utf8,
                                        const std::vector<std::string>& addresses, int64_t mode) {
  CompletionResult result;
  FieldState& state = Fields()[fieldKey];
  const std::u16string text = zf::Utf8ToUtf16(utf8);
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t p = LastSeparator16(text, kComma, kSemicolon, kBlank);
  const int64_t start = p > 0 ? p + 1 : 1;
  const std::u16string fragment = UpperCase16(TrimBlanks16(text.substr(static_cast<size_t>(start - 1))));

  if (length > state.CompletionLength) {
    if (mode == 1 && !state.CompletionSuggestion.empty() && IsSeparator(text.back())) {
      const std::u16string head = text.substr(0, text.size() - 1);
      const int64_t q = LastSeparator16(head, kComma, kSemicolon, kBlank);
      const int64_t s = q > 0 ? q + 1 : 1;
      const std::u16string accepted = text.substr(0, static_cast<size_t>(s - 1)) + state.CompletionSuggestion + u";";
      result = {true, zf::Utf16ToUtf8(accepted), static_cast<int64_t>(accepted.size()) + 1, 0};
      state.CompletionSuggestion.clear();
    }
    if (!fragment.empty()) {
      state.CompletionSuggestion.clear();
      for (const std::string& candidate : addresses) {
        const std::u16string address = zf::Utf8ToUtf16(candidate);
        if (address.size() < fragment.size() || UpperCase16(address.substr(0, fragment.size())) != fragment) continue;
        const std::u16string completed = text.substr(0, static_cast<size_t>(start - 1)) + address;
        result = {true, zf::Utf16ToUtf8(completed), start + static_cast<int64_t>(fragment.size()), 500};
        state.CompletionSuggestion = address;
        break;
      }
    }
  }
  state.CompletionLength = length;
  return result;
}

}  // namespace zc
