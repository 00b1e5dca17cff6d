#include "crypto/hex_bytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zf::sdk {
namespace {

// Every byte of a part passes through here twice (its cipher text out as
// hex, its plain text back from hex): sixteen bytes at a time where SSE2 is
// there (every x86-64), through tables for the rest.
struct HexTables {
  char pairs[256][2];       // the two digits of each byte value
  signed char values[256];  // the value of each digit, -1 for every other byte
  HexTables() {
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = digits[i >> 4];
      pairs[i][1] = digits[i & 0x0F];
      values[i] = -1;
    }
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      values['A' + i] = static_cast<signed char>(10 + i);
      values['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
const HexTables kHex;

#if defined(__SSE2__)
__m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Nibbles 0-15 as digits: '0' + n, and seven more from 10 on ('A' is seven
// characters after '9').
__m128i NibbleDigits(__m128i n) {
  const __m128i above9 = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(above9, _mm_set1_epi8(7)));
}

// 16 bytes to 32 digits.
void Encode16(const unsigned char* in, char* out) {
  const __m128i v = Load16(in);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
  const __m128i lo = _mm_and_si128(v, low4);
  Store16(out, NibbleDigits(_mm_unpacklo_epi8(hi, lo)));
  Store16(out + 16, NibbleDigits(_mm_unpackhi_epi8(hi, lo)));
}

// The values of 16 digits; *ok has 0xFF where a character is a digit of
// either case, 0 (and the value 0) elsewhere.
__m128i DigitValues(__m128i c, __m128i* ok) {
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i a = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(5)), a);
  *ok = _mm_or_si128(isDigit, isLetter);
  return _mm_or_si128(_mm_and_si128(isDigit, d), _mm_and_si128(isLetter, _mm_add_epi8(a, _mm_set1_epi8(10))));
}

// Each 16-bit lane holds the high digit's value in its low byte and the low
// digit's in its high byte: the byte they make.
__m128i JoinPairs(__m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
}
#endif

}  // namespace

void EncodeHex(const unsigned char* data, size_t size, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) Encode16(data + i, out + 2 * i);
#endif
  for (; i < size; ++i) std::memcpy(out + 2 * i, kHex.pairs[data[i]], 2);
}

void AppendHex(const unsigned char* data, size_t size, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 2 * size);
  EncodeHex(data, size, out->data() + at);
}

bool DecodeHex(const char* hex, size_t size, unsigned char* out) {
  size_t i = 0;
  int bad = 0;
#if defined(__SSE2__)
  __m128i ok = _mm_set1_epi8(-1);
  for (; i + 16 <= size; i += 16) {
    __m128i ok1, ok2;
    const __m128i v1 = DigitValues(Load16(hex + 2 * i), &ok1);
    const __m128i v2 = DigitValues(Load16(hex + 2 * i + 16), &ok2);
    ok = _mm_and_si128(ok, _mm_and_si128(ok1, ok2));
    Store16(out + i, _mm_packus_epi16(JoinPairs(v1), JoinPairs(v2)));
  }
  bad = _mm_movemask_epi8(ok) == 0xFFFF ? 0 : -1;
#endif
  for (; i < size; ++i) {
    const int hi = kHex.values[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kHex.values[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  return bad >= 0;
}

bool SameBytes(const unsigned char* a, const unsigned char* b, size_t size) {
  unsigned char differ = 0;
  for (size_t i = 0; i < size; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace zf::sdk
