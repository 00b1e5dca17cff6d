// HTML and XML text helpers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zf {

// Replaces named character references (a fixed list, in a fixed order, some
// mapped to the positions the reading side expects: "&nbsp;" to a space,
// "&bull;" to U+0095 ...), then well-formed numeric references ("&#" digits
// ";" or "&#x" hex digits ";"; invalid code points become U+FFFD), and with
// decodeAngleBrackets == 1 "&lt;" and "&gt;". Anything else stays as it is.
std::string DecodeHTMLEntities(std::string_view text, uint8_t decodeAngleBrackets);
// "&", "<", ">", quotes, line feed, carriage return, tab and space written as
// character references.
std::string XMLEscape(std::string_view text);
// 1 when "<html" lies in the first 200 and "</html>" in the last 20
// characters (UTF-16 units, any case), or when a tag-like "<name" followed by
// white space or ">" occurs anywhere; else 0.
int IsHTML(std::string_view text);
// The text count times; empty for a count below 1.
std::string RepeatString(int64_t count, std::string_view text);

}  // namespace zf
