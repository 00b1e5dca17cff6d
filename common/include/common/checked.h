// Numbers from outside and conversions between integer types, checked
// instead of wrapping or being cut short.
#pragma once
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace zf {

// True when value fits in To.
template <class To, class From>
constexpr bool FitsIn(From value) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "integers only");
  if constexpr (std::is_signed_v<From> && std::is_signed_v<To>) {
    return value >= std::numeric_limits<To>::min() && value <= std::numeric_limits<To>::max();
  } else if constexpr (!std::is_signed_v<From> && !std::is_signed_v<To>) {
    return value <= std::numeric_limits<To>::max();
  } else if constexpr (std::is_signed_v<From>) {
    return value >= 0 && static_cast<std::make_unsigned_t<From>>(value) <= std::numeric_limits<To>::max();
  } else {
    return value <= static_cast<std::make_unsigned_t<To>>(std::numeric_limits<To>::max());
  }
}

// value as To; throws std::range_error when it does not fit.
template <class To, class From>
To checked_cast(From value) {
  if (!FitsIn<To>(value)) throw std::range_error("integer " + std::to_string(value) + " out of range");
  return static_cast<To>(value);
}

// The whole text as a decimal integer of type T: digits only, with a leading
// "-" for signed types. Empty when anything else is in it or it does not fit.
template <class T>
std::optional<T> ParseInt(std::string_view text) {
  static_assert(std::is_integral_v<T>, "integers only");
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace zf
