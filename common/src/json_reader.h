// The JSON reader behind the parsers of common/json.h; not part of the
// interface.
#pragma once
#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace zf::json_detail {

enum class ReadResult { kOk, kMalformed, kTooLarge };

// Reads one whole JSON text (white space around it, a leading byte order
// mark and anything after a NUL byte that follows it allowed, as
// nlohmann's parser reads a text) into *out; *out is untouched unless the
// result is kOk. kMalformed also for nesting deeper than kJsonMaxDepth;
// kTooLarge when the document would take more than maxBytes of memory.
ReadResult ReadJson(std::string_view text, size_t maxBytes, Json* out);

}  // namespace zf::json_detail
