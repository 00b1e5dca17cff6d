// The hex the crypto library takes and gives, against a byte-at-a-time
// reference: every byte value and every length around the sixteen-byte
// blocks, both cases read, a bad digit found wherever it stands.
#include "crypto/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zf::sdk {
namespace hex_bytes_test {
namespace {

std::string SlowHex(const std::vector<unsigned char>& b, const char* digits) {
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 0x0F];
  }
  return s;
}

// Lengths 0-48 cover no block, whole blocks and the bytes after the last
// one; 256 holds every byte value once.
TEST(HexBytes, EveryByteValueAndLengthRoundTrips) {
  std::vector<size_t> lengths(49);
  for (size_t n = 0; n < lengths.size(); ++n) lengths[n] = n;
  lengths.push_back(256);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(n == 256 ? i : i * 97 + 13);
    const std::string upper = SlowHex(data, "0123456789ABCDEF");
    const std::string lower = SlowHex(data, "0123456789abcdef");
    std::string text(2 * n, '?');
    EncodeHex(data.data(), n, text.data());
    EXPECT_EQ(text, upper);
    std::string appended = "x";
    AppendHex(data.data(), n, &appended);
    EXPECT_EQ(appended, "x" + upper);
    for (const std::string& in : {upper, lower}) {
      std::vector<unsigned char> back(n + 1, 0xEE);
      ASSERT_TRUE(DecodeHex(in.data(), n, back.data()));
      EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(n)), data);
      EXPECT_EQ(back[n], 0xEE);  // nothing written past the bytes
    }
  }
  unsigned char none = 0;
  EXPECT_TRUE(DecodeHex("", 0, &none));
}

TEST(HexBytes, BadDigitsAreFoundAnywhere) {
  // Every neighbour of the digit ranges, case-folded ones included, at
  // every place of 56 bytes: a block of 32, one of 16 and eight bytes after.
  const std::string bad = std::string("/:@G`g!&[{x \x10\x80\xC1\xE1\xFF") + std::string(1, '\0');
  const std::string good(112, 'F');
  for (char c : bad) {
    for (size_t at = 0; at < good.size(); ++at) {
      std::string text = good;
      text[at] = c;
      unsigned char out[56];
      EXPECT_FALSE(DecodeHex(text.data(), 56, out)) << static_cast<int>(static_cast<unsigned char>(c)) << " at " << at;
    }
  }
  // Mixed case is read as it was before.
  unsigned char two[2];
  ASSERT_TRUE(DecodeHex("0aFf", 2, two));
  EXPECT_EQ(two[0], 0x0A);
  EXPECT_EQ(two[1], 0xFF);
}

}  // namespace
}  // namespace hex_bytes_test
}  // namespace zf::sdk
