#include "services/dialog_texts.h"

#include <algorithm>
#include <string_view>

#include "common/html.h"
#include "common/strings.h"

namespace zc {
namespace {

// The text with every tag pair around a number replaced by what `fill`
// appends for the text between the tags. `fill` returns false, appending
// nothing, when that text is no number: the second tag may then open the
// next pair.
template <typename Fill>
std::string ExpandTagPairs(const std::string& text, const std::string& tag, Fill fill) {
  if (tag.empty()) return text;
  std::string out;
  size_t search = 0, copy = 0;
  while (search < text.size()) {
    const size_t first = text.find(tag, search);
    if (first == std::string::npos) break;
    const size_t second = text.find(tag, first + tag.size());
    if (second == std::string::npos) break;
    const std::string_view number = std::string_view(text).substr(first + tag.size(), second - first - tag.size());
    std::string filled;
    if (!fill(number, &filled)) {
      search = first + tag.size();
      continue;
    }
    out.append(text, copy, first - copy);
    out += filled;
    search = copy = second + tag.size();
  }
  out.append(text, copy, std::string::npos);
  return out;
}

}  // namespace

std::string ExpandCatalogTags(const zf::LanguageTable& table, const std::string& text, const std::string& tag) {
  return ExpandTagPairs(text, tag, [&table](std::string_view number, std::string* out) {
    if (zf::IsNumeric(number, false) == 0) return false;
    const size_t digits = number.size() - std::min(number.find_first_not_of('0'), number.size());
    // More digits than fit are beyond any table.
    const int64_t id = digits > 18 ? -1 : zf::NumericValue(number);
    *out = zf::XMLEscape(zf::GetCatalogEntry(table, id));
    return true;
  });
}

std::string ExpandValueTags(const std::string& text, const std::vector<std::string>& values, const std::string& tag) {
  return ExpandTagPairs(text, tag, [&values](std::string_view number, std::string* out) {
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    const size_t index = static_cast<size_t>(std::stoul(std::string(number)));
    if (index < values.size()) *out = zf::XMLEscape(values[index]);
    return true;
  });
}

}  // namespace zc
