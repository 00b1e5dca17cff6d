// Letter case of UTF-8 texts for comparisons that ignore it, the same for
// every process locale (the C.UTF-8 mappings of each character).
#pragma once
#include <string>
#include <string_view>

namespace zc {

// Each UTF-16 unit of the BMP mapped on its own; surrogates stay as they are.
std::u16string UpperCase16(std::u16string_view text);
std::u16string LowerCase16(std::u16string_view text);
std::string LowerCaseText(std::string_view utf8);

}  // namespace zc
