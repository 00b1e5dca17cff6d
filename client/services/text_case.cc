#include "services/text_case.h"

#include <locale.h>
#include <wctype.h>

#include "common/utf.h"

namespace zc {
namespace {

locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

template <bool kUpper>
std::u16string MapCase(std::u16string_view text) {
  const locale_t utf8 = Utf8Locale();
  std::u16string out(text);
  for (char16_t& unit : out) {
    if (unit < 0x80) {
      if (kUpper && unit >= 'a' && unit <= 'z') unit = static_cast<char16_t>(unit - 'a' + 'A');
      if (!kUpper && unit >= 'A' && unit <= 'Z') unit = static_cast<char16_t>(unit - 'A' + 'a');
    } else if (!zf::IsSurrogate(unit) && utf8 != static_cast<locale_t>(nullptr)) {
      const wint_t mapped = kUpper ? towupper_l(unit, utf8) : towlower_l(unit, utf8);
      // A mapping outside the BMP would change the length: keep the unit.
      if (mapped <= 0xFFFF && !zf::IsSurrogate(mapped)) unit = static_cast<char16_t>(mapped);
    }
  }
  return out;
}

}  // namespace

std::u16string UpperCase16(std::u16string_view text) { return MapCase<true>(text); }
std::u16string LowerCase16(std::u16string_view text) { return MapCase<false>(text); }
std::string LowerCaseText(std::string_view utf8) { return zf::Utf16ToUtf8(LowerCase16(zf::Utf8ToUtf16(utf8))); }

}  // namespace zc
