#include "encoding.h"

#include <cstring>

#include "error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HEX_AVX2 1
#endif

namespace sk {

namespace {

constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

// Ciphertexts arrive and plaintexts leave as hex, so these run over every
// byte of a large part: 16 or 32 bytes at a time with SSE2 (every x86-64) or
// AVX2, through tables for the rest.
struct HexTables {
  char pairs[256][2];  // the two digits of each byte value
  signed char v[256];  // the value of each digit, -1 for every other byte
  HexTables() {
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = digits[i >> 4];
      pairs[i][1] = digits[i & 0x0F];
      v[i] = -1;
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) v['A' + i] = v['a' + i] = static_cast<signed char>(10 + i);
  }
};
const HexTables kHex;

#if defined(__SSE2__)
__m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Nibbles 0-15 as digits: '0' + n, and seven more from 10 on ('A' is seven
// characters after '9').
__m128i nibble_digits(__m128i n) {
  const __m128i above9 = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(above9, _mm_set1_epi8(7)));
}

// 16 bytes to 32 digits.
void encode16(const unsigned char* in, char* out) {
  const __m128i v = load16(in);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
  const __m128i lo = _mm_and_si128(v, low4);
  store16(out, nibble_digits(_mm_unpacklo_epi8(hi, lo)));
  store16(out + 16, nibble_digits(_mm_unpackhi_epi8(hi, lo)));
}

// The values of 16 digits; *ok has 0xFF where a character is a digit of
// either case, 0 (and the value 0) elsewhere.
__m128i digit_values(__m128i c, __m128i* ok) {
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i is_d = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i a = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_a = _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(5)), a);
  *ok = _mm_or_si128(is_d, is_a);
  return _mm_or_si128(_mm_and_si128(is_d, d), _mm_and_si128(is_a, _mm_add_epi8(a, _mm_set1_epi8(10))));
}

// Each 16-bit lane holds the high digit's value in its low byte and the low
// digit's in its high byte: the byte they make.
__m128i join_pairs(__m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
}
#endif

#if defined(HEX_AVX2)
// Twice the width where the processor has AVX2 (chosen at run time: the
// build targets every x86-64).
bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// 32 bytes at a time to 64 digits; gives the bytes done.
__attribute__((target("avx2"))) size_t encode_avx2(const unsigned char* in, size_t n, char* out) {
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

// As digit_values, 32 digits.
__attribute__((target("avx2"))) __m256i digit_values_avx2(__m256i c, __m256i* ok) {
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
__attribute__((target("avx2"))) size_t decode_avx2(const char* text, size_t n, unsigned char* out, bool* bad) {
  __m256i ok = _mm256_set1_epi8(-1);
  const __m256i high = _mm256_set1_epi16(0x00F0);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i ok1, ok2;
    const __m256i v1 = digit_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i)), &ok1);
    const __m256i v2 = digit_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i + 32)), &ok2);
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

int base32_value(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

void hex_encode(const unsigned char* data, size_t n, char* out) {
  size_t i = 0;
#if defined(HEX_AVX2)
  if (has_avx2()) i = encode_avx2(data, n, out);
#endif
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) encode16(data + i, out + 2 * i);
#endif
  for (; i < n; ++i) std::memcpy(out + 2 * i, kHex.pairs[data[i]], 2);
}

bool hex_decode_into(const char* text, size_t n, unsigned char* out) {
  size_t i = 0;
  int bad = 0;
#if defined(HEX_AVX2)
  if (has_avx2()) {
    bool wide = false;
    i = decode_avx2(text, n, out, &wide);
    if (wide) bad = -1;
  }
#endif
#if defined(__SSE2__)
  __m128i ok = _mm_set1_epi8(-1);
  for (; i + 16 <= n; i += 16) {
    __m128i ok1, ok2;
    const __m128i v1 = digit_values(load16(text + 2 * i), &ok1);
    const __m128i v2 = digit_values(load16(text + 2 * i + 16), &ok2);
    ok = _mm_and_si128(ok, _mm_and_si128(ok1, ok2));
    store16(out + i, _mm_packus_epi16(join_pairs(v1), join_pairs(v2)));
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) bad = -1;
#endif
  for (; i < n; ++i) {
    const int hi = kHex.v[static_cast<unsigned char>(text[2 * i])];
    const int lo = kHex.v[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  return bad >= 0;
}

void hex_append(const unsigned char* data, size_t n, Bytes& out) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  hex_encode(data, n, reinterpret_cast<char*>(out.data() + at));
}

bool hex_decode(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  const bool ok = hex_decode_into(text.data(), out.size(), out.data());
  if (!ok) out.clear();
  return ok;
}

void key_text_append(const unsigned char raw[32], Bytes& out) {
  // 256 bits in 5-bit groups: 51 full groups and one with a single bit.
  unsigned buffer = 0;
  int bits = 0;
  for (int i = 0; i < 32; ++i) {
    buffer = buffer << 8 | raw[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<unsigned char>(kBase32[(buffer >> bits) & 31]));
    }
  }
  out.push_back(static_cast<unsigned char>(kBase32[(buffer << (5 - bits)) & 31]));
}

bool key_text_decode(std::string_view text, unsigned char raw[32]) {
  if (text.size() != kKeyTextLength) return false;
  unsigned buffer = 0;
  int bits = 0;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = base32_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return false;
    buffer = buffer << 5 | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      raw[n++] = static_cast<unsigned char>(buffer >> bits);
    }
  }
  // The last character carries one bit; the four below it must be zero.
  return (buffer & ((1u << bits) - 1)) == 0;
}

int64_t check_format(int64_t format) {
  if (format != 20) return fail(kInvalid, "unsupported format " + std::to_string(format));
  return kOk;
}

int64_t deliver_hex(const unsigned char* data, size_t n, void* out, int64_t* len) {
  const size_t needed = 2 * n + 1;
  const int64_t rc = size_check(out, len, needed);
  if (rc != kOk) return rc;
  char* text = static_cast<char*>(out);
  hex_encode(data, n, text);
  text[2 * n] = 0;
  *len = static_cast<int64_t>(needed);
  return kOk;
}

int64_t encode_bytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len) {
  int64_t rc = check_data(data, length);
  if (rc == kOk) rc = check_format(format);
  if (rc != kOk) return rc;
  return deliver_hex(static_cast<const unsigned char*>(data), static_cast<size_t>(length), out, len);
}

int64_t decode_bytes(const char* text, int64_t format, void* out, int64_t* len) {
  int64_t rc = check_format(format);
  if (rc != kOk) return rc;
  Bytes data;
  if (!hex_decode(text_arg(text), data)) return fail(kInvalid, "text is not hex");
  return deliver_bytes(data, out, len);
}

}  // namespace sk
