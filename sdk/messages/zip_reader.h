// Unpacking the one member of a zipped message part with libarchive. Only
// the data of a regular file is taken, never its name, type or permissions,
// and no more bytes than the caller allows.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// Writes the data of the first member of the zip archive at zipPath to the
// open file descriptor out. 1 when the member is a regular file that holds
// between 1 and maxBytes bytes and was written whole; 0 otherwise, with the
// reason in *why (the descriptor may then hold a part, which the caller
// discards).
int64_t UnzipFirstEntry(const std::string& zipPath, int out, int64_t maxBytes, std::string* why);

}  // namespace zf::sdk
