/*
 * Undoes row prediction on decoded stream data. Predictor 1 returns the input unchanged, and
 * predictor 2 undoes 8-bit horizontal differencing. Predictors 10 and up read a filter-type byte
 * before each row and add 10 to it to pick none, left, up, average or Paeth. Rows are rebuilt in a
 * pair of buffers swapped after each row, so the previous decoded row is always the one above. Any
 * failure empties the output and reports the code through error.
 */
#include "zovabill/predictor.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "zovabill/pdf_log.h"
#include "zovabill/records.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

// Bits per component accepted: 1, 2, 4, 8 or 16.
bool ValidBits(int64_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

}  // namespace

std::vector<unsigned char> zpp_decodePredictor(int64_t predictor, int64_t colors, int64_t bitsPerComponent,
                                               int64_t columns, const unsigned char* input, int64_t inputLength,
                                               int64_t* outputLength, int64_t* error) {
  ZPP_LOG(kVerb, "predictor [" + std::to_string(predictor) + "], colors [" + std::to_string(colors) +
                     "], bitsPerPixel [" + std::to_string(bitsPerComponent) + "], columns [" + std::to_string(columns) +
                     "], inLen [" + std::to_string(inputLength) + "]");
  std::vector<unsigned char> out;
  int64_t code = 0;
  if (outputLength != nullptr) *outputLength = 0;
  // A negative length, or a null input with a positive length, is treated as empty input.
  if (inputLength < 0 || (input == nullptr && inputLength > 0)) inputLength = 0;

  if (predictor == 1) {
    out.assign(input, input + inputLength);
  } else if (colors < 1 || colors > 32 || !ValidBits(bitsPerComponent) || columns < 1 || columns > (int64_t{1} << 31)) {
    // A row of zero bytes would never use the input up; a huge one is no row.
    ZPP_LOG(kWarn, "predictor parameters out of range: colors [" + std::to_string(colors) + "], bitsPerComponent [" +
                       std::to_string(bitsPerComponent) + "], columns [" + std::to_string(columns) + "]");
    code = kZppFailed;
  } else {
    // Bytes per pixel, rounded up and at least 1: 3 colors of 8 bits give 3, and 1 color of 1 bit
    // gives 1. It is also the left offset used by the filters.
    const int64_t bpp = (colors * bitsPerComponent + 7) / 8;
    // Two columns of 3 colors at 8 bits give 6-byte rows, so 14 input bytes under predictor 10 or
    // more are two rows, each a filter byte plus 6 data bytes.
    int64_t rowBytes = (columns * colors * bitsPerComponent + 7) / 8;
    // No row can be longer than the input, so the buffers never need to be.
    if (rowBytes > inputLength) rowBytes = inputLength > 0 ? inputLength : 1;
    const bool verbose = LogLevelEnabled(kVerb);
    try {
      // Both buffers start with bpp zero bytes that are never written. Left of the first pixel,
      // row[x - bpp] and above[x - bpp] therefore read 0, and the first row sees an all-zero row
      // above.
      std::vector<unsigned char> cur(static_cast<size_t>(bpp + rowBytes), 0);
      std::vector<unsigned char> prev(static_cast<size_t>(bpp + rowBytes), 0);
      out.reserve(static_cast<size_t>(inputLength));
      int64_t pos = 0;
      while (pos < inputLength && code == 0) {
        int64_t filter = predictor;
        if (predictor >= 10) {
          if (pos == inputLength - 1) break;  // a filter byte with no row behind it
          filter = input[pos++] + 10;
        }
        // The last row may be short; only its n bytes are filtered and emitted.
        const int64_t n = rowBytes < inputLength - pos ? rowBytes : inputLength - pos;
        unsigned char* row = cur.data() + bpp;
        const unsigned char* above = prev.data() + bpp;
        std::copy(input + pos, input + pos + n, row);
        pos += n;
        if (verbose) ZPP_LOG(kVerb, "old actline: " + zpp_bytesToHex(row, n, " "));
        switch (filter) {
          case 2:
            if (bitsPerComponent != 8) {
              ZPP_LOG(kCrit,
                      "TIFF-Predictor with " + std::to_string(bitsPerComponent) + " bits per component not supported");
              code = kZppFailed;
              break;
            }
            // Adds the byte one pixel to the left: bytes 10 and 5 with bpp 1 become 10 and 15.
            for (int64_t x = 0; x < n; ++x) row[x] = static_cast<unsigned char>(row[x] + row[x - bpp]);
            break;
          case 10: break;
          case 11:
            for (int64_t x = 0; x < n; ++x) row[x] = static_cast<unsigned char>(row[x] + row[x - bpp]);
            break;
          case 12:
            for (int64_t x = 0; x < n; ++x) row[x] = static_cast<unsigned char>(row[x] + above[x]);
            break;
          case 13:
            for (int64_t x = 0; x < n; ++x)
              row[x] = static_cast<unsigned char>(row[x] + ((row[x - bpp] + above[x]) >> 1));
            break;
          case 14:
            for (int64_t x = 0; x < n; ++x) {
              const int left = row[x - bpp], up = above[x], upLeft = above[x - bpp];
              const int estimate = left + up - upLeft;
              const int dl = std::abs(estimate - left), du = std::abs(estimate - up), dul = std::abs(estimate - upLeft);
              // Ties favour left, then up. Left 10, up 20 and upLeft 15 give estimate 15 and
              // distances 5, 5 and 0, so upLeft is added.
              const int pick = (dl <= du && dl <= dul) ? left : (du <= dul ? up : upLeft);
              row[x] = static_cast<unsigned char>(row[x] + pick);
            }
            break;
          default: break;  // unknown filters leave the row as it is
        }
        if (code != 0) break;
        if (verbose) ZPP_LOG(kVerb, "new actline: " + zpp_bytesToHex(row, n, " "));
        out.insert(out.end(), row, row + n);
        // The decoded row becomes the row above for the next one; the old buffer is overwritten by
        // the next copy.
        cur.swap(prev);
      }
    } catch (const std::bad_alloc&) {
      ZPP_LOG(kCrit, "Failed to allocate " + std::to_string(inputLength) + " bytes of memeory");
      code = kZppNoMemory;
    }
  }
  // A failure never returns partial rows: the vector is emptied and outputLength becomes 0.
  if (code != 0) {
    out.clear();
    out.shrink_to_fit();
  }
  if (outputLength != nullptr) *outputLength = static_cast<int64_t>(out.size());
  if (error != nullptr) *error = code;
  ZPP_LOG(kVerb, "Result code was: " + std::to_string(code) + ". Returning " + std::to_string(out.size()) + " bytes.");
  return out;
}

}  // namespace zf::sdk
