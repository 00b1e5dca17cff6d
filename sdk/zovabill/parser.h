// The object parser: dictionaries, their values, names, strings and arrays,
// read from the document's current position. No object tree is built; the
// document's parse context decides what a dictionary records.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

int64_t zpp_parseDictionary(ZPPDoc* doc, const std::string& name);
int64_t zpp_parseDictValue(ZPPDoc* doc, const std::string& key);
int64_t zpp_parseDirObject(ZPPDoc* doc, const std::string& name);
// A name with its "#xx" escapes decoded; sets lastError. Given raw, also
// the name as written (without the "/").
std::string zpp_parseDictName(ZPPDoc* doc, std::string* raw = nullptr);
// A literal or hexadecimal string; sets lastError.
std::string zpp_parseString(ZPPDoc* doc);
std::string zpp_decodeHexString(const std::string& text);
int64_t zpp_stringEnds(ZPPDoc* doc, int64_t depth);
int64_t zpp_parseArray(ZPPDoc* doc, const std::string& name);

// The raw text of a value as recorded: trimmed of spaces, then LF, then CR.
std::string zpp_trimRawValue(const std::string& text);

}  // namespace zf::sdk
