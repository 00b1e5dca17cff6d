// Undoing the TIFF and PNG predictors of Flate-compressed streams.
#pragma once
#include <cstdint>
#include <vector>

namespace zf::sdk {

// Decodes rows of input; on failure the result is empty and error is 99 (bad
// parameters, unsupported bit depth) or 68 (no memory).
std::vector<unsigned char> zpp_decodePredictor(int64_t predictor, int64_t colors, int64_t bitsPerComponent,
                                               int64_t columns, const unsigned char* input, int64_t inputLength,
                                               int64_t* outputLength, int64_t* error);

}  // namespace zf::sdk
