// Flate inflation (a zlib stream: RFC 1950 around RFC 1951 deflate data, the
// Flate filter of PDF) through zlib, opened as "libz.so.1" on first use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zf {

// Largest inflated result accepted unless the caller passes another limit.
constexpr int64_t kFlateDefaultMaxOutput = int64_t{256} << 20;

// True when zlib is open and its functions bound (it stays so for the process),
// false when it cannot be opened; logs the failure at level 1.
bool loadZlib();

// Inflates `inputLength` bytes of a zlib stream into a new buffer allocated
// with malloc; the caller frees it with free(). Bytes after the end of the
// stream are ignored.
// Success: the buffer, *outputLength = inflated bytes, *errorCode = 0.
// Failure: null and *outputLength = 0 with *errorCode
//   99 - corrupt data, a raw deflate stream without the zlib header, a
//        preset dictionary, or input ending before the stream does;
//   68 - the result is larger than `maxOutput` bytes, or memory ran out.
// Missing zlib, a null argument or an empty input: null with both outputs
// untouched.
unsigned char* MiniZip_flateDecode(const unsigned char* input, int64_t inputLength, int64_t* outputLength,
                                   int64_t* errorCode, int64_t maxOutput = kFlateDefaultMaxOutput);

// The same into a string. Returns the error code above (0 on success), 75
// when zlib cannot be opened, and 99 for an empty input (no stream at all).
int64_t FlateInflate(const void* input, size_t inputLength, std::string* output,
                     int64_t maxOutput = kFlateDefaultMaxOutput);

// For tests: forget the binding and open `name` on the next use instead of
// "libz.so.1" (null restores it).
void SetZlibLibraryNameForTesting(const char* name);
// For tests: how many times a zlib library was opened in this process.
int64_t ZlibOpenCountForTesting();

}  // namespace zf
