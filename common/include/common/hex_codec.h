// Hex text of bytes and back, shared by the SDK and the crypto library, whose
// interface passes every part as hex. Header only: the crypto library links
// nothing of ours. Nothing here allocates.
#pragma once
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZF_HEX_AVX2 1
#endif

namespace zf::hex {

// The digit of a value 0-15 (higher bits are ignored): upper case, as the
// crypto library writes, or lower case.
constexpr char Digit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }
constexpr char LowerDigit(unsigned value) { return "0123456789abcdef"[value & 0x0F]; }

// The value of one hex digit of either case, -1 for any other character.
constexpr int DigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

namespace detail {

// Every byte of a message part passes through here twice on its way to and
// from the crypto library, whose interface speaks hex: 16 or 32 bytes at a
// time with SSE2 (every x86-64) or AVX2, through tables for the rest.
struct HexTables {
  char pairs[256][2];       // the two digits of each byte value
  signed char values[256];  // the value of each digit, -1 for every other byte
  HexTables() {
    for (unsigned i = 0; i < 256; ++i) {
      pairs[i][0] = Digit(i >> 4);
      pairs[i][1] = Digit(i);
      values[i] = static_cast<signed char>(DigitValue(i));
    }
  }
};
inline const HexTables kHex;

#if defined(__SSE2__)
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Nibbles 0-15 as digits: '0' + n, and seven more from 10 on ('A' is seven
// characters after '9').
inline __m128i NibbleDigits(__m128i n) {
  const __m128i above9 = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(above9, _mm_set1_epi8(7)));
}

// 16 bytes to 32 digits.
inline void Encode16(const unsigned char* in, char* out) {
  const __m128i v = Load16(in);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
  const __m128i lo = _mm_and_si128(v, low4);
  Store16(out, NibbleDigits(_mm_unpacklo_epi8(hi, lo)));
  Store16(out + 16, NibbleDigits(_mm_unpackhi_epi8(hi, lo)));
}

// The values of 16 digits; *ok has 0xFF where a character is a digit of
// either case, 0 (and the value 0) elsewhere.
inline __m128i DigitValues(__m128i c, __m128i* ok) {
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i a = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(5)), a);
  *ok = _mm_or_si128(isDigit, isLetter);
  return _mm_or_si128(_mm_and_si128(isDigit, d), _mm_and_si128(isLetter, _mm_add_epi8(a, _mm_set1_epi8(10))));
}

// Each 16-bit lane holds the high digit's value in its low byte and the low
// digit's in its high byte: the byte they make.
inline __m128i JoinPairs(__m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
}
#endif

#if defined(ZF_HEX_AVX2)
// Twice the width where the processor has AVX2 (chosen at run time: the
// build targets every x86-64).
inline bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// 32 bytes at a time to 64 digits; gives the bytes done.
__attribute__((target("avx2"))) inline size_t EncodeAvx2(const unsigned char* in, size_t n, char* out) {
  const __m256i digits =
      _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', '0', '1', '2',
                       '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
    const __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, low4));
    // Each 128-bit half interleaves on its own: bytes 0-7 and 16-23, then
    // 8-15 and 24-31.
    const __m256i a = _mm256_unpacklo_epi8(hi, lo);
    const __m256i b = _mm256_unpackhi_epi8(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32), _mm256_permute2x128_si256(a, b, 0x31));
  }
  return i;
}

// As DigitValues, 32 digits.
__attribute__((target("avx2"))) inline __m256i DigitValuesAvx2(__m256i c, __m256i* ok) {
  const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
  const __m256i a = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(a, _mm256_set1_epi8(5)), a);
  *ok = _mm256_or_si256(isDigit, isLetter);
  return _mm256_or_si256(_mm256_and_si256(isDigit, d),
                         _mm256_and_si256(isLetter, _mm256_add_epi8(a, _mm256_set1_epi8(10))));
}

// 64 digits at a time to 32 bytes; gives the bytes done, *bad set when a
// character was no digit.
__attribute__((target("avx2"))) inline size_t DecodeAvx2(const char* text, size_t n, unsigned char* out, bool* bad) {
  __m256i ok = _mm256_set1_epi8(-1);
  const __m256i high = _mm256_set1_epi16(0x00F0);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i ok1, ok2;
    const __m256i v1 = DigitValuesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i)), &ok1);
    const __m256i v2 = DigitValuesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i + 32)), &ok2);
    ok = _mm256_and_si256(ok, _mm256_and_si256(ok1, ok2));
    const __m256i j1 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v1, 4), high), _mm256_srli_epi16(v1, 8));
    const __m256i j2 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v2, 4), high), _mm256_srli_epi16(v2, 8));
    // The pack works within each half: put its 8-byte quarters in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(j1, j2), 0xD8));
  }
  *bad = _mm256_movemask_epi8(ok) != -1;
  return i;
}
#endif

}  // namespace detail

// Writes two upper-case hex digits per byte at out (no NUL).
inline void Encode(const unsigned char* data, size_t size, char* out) {
  using namespace detail;
  size_t i = 0;
#if defined(ZF_HEX_AVX2)
  if (HasAvx2()) i = EncodeAvx2(data, size, out);
#endif
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) Encode16(data + i, out + 2 * i);
#endif
  for (; i < size; ++i) std::memcpy(out + 2 * i, kHex.pairs[data[i]], 2);
}

// As Encode, in lower case.
inline void EncodeLower(const unsigned char* data, size_t size, char* out) {
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = LowerDigit(data[i] >> 4);
    out[2 * i + 1] = LowerDigit(data[i]);
  }
}

// Decodes 2 * size digits of either case into size bytes; false for a
// character that is no hex digit (out may then be partly written).
inline bool Decode(const char* hex, size_t size, unsigned char* out) {
  using namespace detail;
  size_t i = 0;
  int bad = 0;
#if defined(ZF_HEX_AVX2)
  if (HasAvx2()) {
    bool wide = false;
    i = DecodeAvx2(hex, size, out, &wide);
    if (wide) bad = -1;
  }
#endif
#if defined(__SSE2__)
  __m128i ok = _mm_set1_epi8(-1);
  for (; i + 16 <= size; i += 16) {
    __m128i ok1, ok2;
    const __m128i v1 = DigitValues(Load16(hex + 2 * i), &ok1);
    const __m128i v2 = DigitValues(Load16(hex + 2 * i + 16), &ok2);
    ok = _mm_and_si128(ok, _mm_and_si128(ok1, ok2));
    Store16(out + i, _mm_packus_epi16(JoinPairs(v1), JoinPairs(v2)));
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) bad = -1;
#endif
  for (; i < size; ++i) {
    const int hi = kHex.values[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kHex.values[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  return bad >= 0;
}

}  // namespace zf::hex
