// The plain header of a message file, as the reader and the payment
// document read it before the SDK opens the file.
#pragma once
#include <string>

namespace zc {

// The plain header of a message file (the bytes before the first 0xFF within
// the first 32768) as text, followed by U+00FF; the empty text when the path
// is missing, a folder or unreadable.
std::string getHeadersFromZGF(const std::string& path);

}  // namespace zc
