// Undoing stream predictors.
#include "zovabill/predictor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace zf::sdk {
namespace predictor_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Predictor 1 copies the input. For the PNG predictors, the filter byte at the start of each row
// picks the filter, so predictor 15 still decodes None and Sub rows. With Up, row [1 1 1 1] under
// [1 2 3 4] gives [2 3 4 5]. With two colours, Sub adds the byte two places left: [1 2 1 2] gives
// [1 2 2 4]. Average on row two gives (0+200)/2=100, then (100+200)/2=150, a sum that needs 9
// bits. TIFF adds the left byte within each row of 3: [2 2 2] gives [2 4 6].
TEST(Predictor, Rows) {
  struct Case {
    const char* what;
    int64_t predictor, colors, bits, columns;
    Bytes in, out;
  } cases[] = {
      {"copy", 1, 1, 8, 1, {5, 6, 7}, {5, 6, 7}},
      {"PNG Up over two rows", 12, 1, 8, 4, {2, 1, 2, 3, 4, 2, 1, 1, 1, 1}, {1, 2, 3, 4, 2, 3, 4, 5}},
      {"PNG Sub, one colour", 11, 1, 8, 3, {1, 1, 1, 1}, {1, 2, 3}},
      {"PNG Sub, two colours", 11, 2, 8, 2, {1, 1, 2, 1, 2}, {1, 2, 2, 4}},
      {"row filter bytes decide, not the predictor", 15, 1, 8, 2, {0, 7, 8, 1, 1, 1}, {7, 8, 1, 2}},
      {"PNG None", 10, 1, 8, 2, {0, 9, 9, 0, 8, 8}, {9, 9, 8, 8}},
      {"Average halves a 9-bit sum", 13, 1, 8, 2, {0, 200, 200, 3, 0, 0}, {200, 200, 100, 150}},
      {"Paeth on the first row is Sub", 14, 1, 8, 3, {4, 1, 1, 1}, {1, 2, 3}},
      // Row 2: left 0, up 10, upper-left 0: estimate 10, up is nearest.
      // Then left 10, up 20, upper-left 10: estimate 20: up (left 10 away).
      {"Paeth picks the nearest neighbour", 14, 1, 8, 2, {0, 10, 20, 4, 0, 0}, {10, 20, 10, 20}},
      // Second byte of row 2: left 11, up 8, upper-left 10, estimate 9: up and
      // upper-left are both 1 away and up wins.
      {"Paeth ties go to up before upper-left", 14, 1, 8, 2, {0, 10, 8, 4, 1, 0}, {10, 8, 11, 8}},
      {"TIFF with 8 bits", 2, 1, 8, 3, {1, 1, 1, 2, 2, 2}, {1, 2, 3, 2, 4, 6}},
      {"a filter byte at the very end has no row", 12, 1, 8, 2, {2, 1, 1, 2}, {1, 1}},
      {"unknown PNG filter leaves the row", 12, 1, 8, 2, {7, 3, 4}, {3, 4}},
      {"a short last row is decoded as far as it goes", 12, 1, 8, 4, {0, 1, 2, 3, 4, 2, 1}, {1, 2, 3, 4, 2}},
      {"empty input", 12, 1, 8, 4, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start at -1, so the checks show the call really writes error 0 and length equal
    // to the output size.
    int64_t length = -1, error = -1;
    const Bytes out = zpp_decodePredictor(c.predictor, c.colors, c.bits, c.columns, c.in.data(),
                                          static_cast<int64_t>(c.in.size()), &length, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(length, static_cast<int64_t>(out.size()));
  }
}

// Each parameter set that cannot be decoded yields error 99, an empty result, length 0 and a log
// line. This includes 16-bit TIFF, zero or negative Columns, Columns of INT64_MAX, zero Colors,
// and BitsPerComponent 0 or 3. The input is the same for every case.
TEST(Predictor, RefusesWhatItCannotDecode) {
  struct Case {
    const char* what;
    int64_t predictor, colors, bits, columns;
    const char* logText;
  } cases[] = {
      {"TIFF with 16 bits", 2, 1, 16, 2, "TIFF-Predictor with "},
      {"Columns 0", 12, 1, 8, 0, "predictor parameters out of range: colors ["},
      {"Columns 0 with TIFF", 2, 1, 8, 0, "predictor parameters out of range: colors ["},
      {"Colors 0", 12, 0, 8, 4, "predictor parameters out of range: colors ["},
      {"BitsPerComponent 0", 12, 1, 0, 4, "predictor parameters out of range: colors ["},
      {"BitsPerComponent 3", 12, 1, 3, 4, "predictor parameters out of range: colors ["},
      {"negative Columns", 12, 1, 8, -4, "predictor parameters out of range: colors ["},
      {"Columns beyond any row", 12, 1, 8, INT64_MAX, "predictor parameters out of range: colors ["},
  };
  // The input holds one PNG Up row of four bytes, so only the parameters differ between cases.
  const Bytes in = {2, 1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    int64_t length = -1, error = 0;
    const Bytes out = zpp_decodePredictor(c.predictor, c.colors, c.bits, c.columns, in.data(),
                                          static_cast<int64_t>(in.size()), &length, &error);
    EXPECT_EQ(error, 99);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(log.has(c.logText)) << log.all();
  }
  // The full message for the 16-bit TIFF case.
  test::LogCapture log;
  int64_t length = 0, error = 0;
  zpp_decodePredictor(2, 1, 16, 2, in.data(), 5, &length, &error);
  EXPECT_TRUE(log.has("TIFF-Predictor with 16 bits per component not supported"));
}

// Row dumps before and after decoding are logged only at kVerb, not at kFlow. For the Up row [1 2]
// over the zero row, both dumps read "01 02 ". The summary line reports the 2 result bytes.
TEST(Predictor, RowDumpsOnlyAtTheVerboseLevel) {
  const Bytes in = {2, 1, 2};
  int64_t length = 0, error = 0;
  {
    test::LogCapture log(kFlow);
    zpp_decodePredictor(12, 1, 8, 2, in.data(), 3, &length, &error);
    EXPECT_FALSE(log.has("actline"));
  }
  test::LogCapture log(kVerb);
  zpp_decodePredictor(12, 1, 8, 2, in.data(), 3, &length, &error);
  EXPECT_TRUE(log.has("old actline: 01 02 ")) << log.all();
  EXPECT_TRUE(log.has("new actline: 01 02 "));
  EXPECT_TRUE(log.has("Result code was: 0. Returning 2 bytes."));
}

}  // namespace
}  // namespace predictor_test
}  // namespace zf::sdk
