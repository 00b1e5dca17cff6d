// Texts filled into the built-in dialog definitions: tag pairs around a
// number ("~5~", "^2^") replaced by a catalog text or a value, always
// XML-escaped, so a filled text can never change a dialog's structure.
#pragma once
#include <string>
#include <vector>

#include "common/catalog.h"

namespace zc {

// The text with every tag pair around a decimal number ("~5~" for tag "~")
// replaced by that text of the table, XML-escaped ("?" beyond the table).
std::string ExpandCatalogTags(const zf::LanguageTable& table, const std::string& text, const std::string& tag);

// The text with every tag pair around a number n ("^2^" for tag "^")
// replaced by values[n], XML-escaped (the empty text beyond the list).
std::string ExpandValueTags(const std::string& text, const std::vector<std::string>& values, const std::string& tag);

}  // namespace zc
