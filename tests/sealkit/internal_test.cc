// The library's inner pieces: text encodings, X25519 against RFC 7748, and
// the wrap with a fixed nonce against the shared known answer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoding.h"
#include "error.h"
#include "x25519.h"

namespace internal_test {
namespace {

using nlohmann::json;

// Copies bytes into a std::string so gtest can compare and print them.
std::string str(const sk::Bytes& b) { return std::string(b.begin(), b.end()); }

// Decodes hex from the vectors; bad hex fails the current test through EXPECT_TRUE, and whatever
// was decoded is returned.
sk::Bytes raw(const std::string& hex) {
  sk::Bytes out;
  EXPECT_TRUE(sk::hex_decode(hex, out));
  return out;
}

// The vector file named by SHARED_VECTORS is parsed once, on first use, into a function-local
// static, and later tests reuse it.
const json& vectors() {
  static const json v = [] {
    std::ifstream in(SHARED_VECTORS);
    return json::parse(in);
  }();
  return v;
}

TEST(Hex, StrictDecodingUpperCaseEncoding) {
  sk::Bytes out;
  EXPECT_TRUE(sk::hex_decode("", out));
  // Mixed-case input decodes, while encoding below always gives upper case.
  EXPECT_TRUE(sk::hex_decode("0aFf", out));
  sk::Bytes enc;
  sk::hex_append(out, enc);
  EXPECT_EQ(str(enc), "0AFF");
  // Refused: odd length, a digit outside hex, whitespace at either end, a 0x prefix and a trailing
  // newline.
  for (const char* bad : {"0", "0g", "g0", " 00", "00 ", "0x00", "00\n"}) EXPECT_FALSE(sk::hex_decode(bad, out)) << bad;
}

// Hex a byte at a time, as the tables and the sixteen-byte blocks must give it.
std::string slow_hex(const sk::Bytes& b, const char* digits) {
  std::string s;
  for (unsigned char c : b) {
    // High nibble first, then low nibble.
    s += digits[c >> 4];
    s += digits[c & 0x0F];
  }
  return s;
}

// Lengths 0-48 cover no block, whole blocks and the bytes after the last
// one; 256 holds every byte value once.
TEST(Hex, EveryByteValueAndLengthRoundTrips) {
  std::vector<size_t> lengths(49);
  for (size_t n = 0; n < lengths.size(); ++n) lengths[n] = n;
  lengths.push_back(256);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    sk::Bytes data(n);
    // At length 256 byte i is i, so each value appears once; other lengths get the spread pattern
    // i * 97 + 13.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(n == 256 ? i : i * 97 + 13);
    const std::string upper = slow_hex(data, "0123456789ABCDEF");
    const std::string lower = slow_hex(data, "0123456789abcdef");
    // Filled with '?' first, so any place that hex_encode skips shows up in the comparison.
    std::string text(2 * n, '?');
    sk::hex_encode(data.data(), n, text.data());
    EXPECT_EQ(text, upper);
    // hex_append adds after the existing 'x' rather than replacing it.
    sk::Bytes appended = {'x'};
    sk::hex_append(data, appended);
    EXPECT_EQ(str(appended), "x" + upper);
    for (const std::string& in : {upper, lower}) {
      // Starts non-empty, to show that hex_decode replaces the contents.
      sk::Bytes back = {1, 2, 3};
      ASSERT_TRUE(sk::hex_decode(in, back));
      EXPECT_EQ(back, data);
      sk::Bytes into(n);
      // hex_decode_into takes the byte count n and reads 2n characters.
      ASSERT_TRUE(sk::hex_decode_into(in.data(), n, into.data()));
      EXPECT_EQ(into, data);
    }
  }
}

TEST(Hex, BadDigitsAndOddLengthsAreRefused) {
  for (const char* odd : {"0", "000", "0123456789ABCDEF0123456789ABCDEF0"}) {
    sk::Bytes out;
    EXPECT_FALSE(sk::hex_decode(odd, out)) << odd;
  }
  // Every neighbour of the digit ranges, case-folded ones included, at
  // every place of 56 bytes: a block of 32, one of 16 and eight bytes after.
  const std::string bad = std::string("/:@G`g!&[{x \x10\x80\xC1\xE1\xFF") + std::string(1, '\0');
  // 112 characters of 'a' are 56 bytes of valid hex, so the planted character is the only fault.
  const std::string good(112, 'a');
  for (char c : bad) {
    for (size_t at = 0; at < good.size(); ++at) {
      std::string text = good;
      text[at] = c;
      sk::Bytes out = {1};
      EXPECT_FALSE(sk::hex_decode(text, out)) << static_cast<int>(static_cast<unsigned char>(c)) << " at " << at;
      // A failed decode leaves the output empty, not partly filled.
      EXPECT_TRUE(out.empty());
      unsigned char into[56];
      EXPECT_FALSE(sk::hex_decode_into(text.data(), 56, into));
    }
  }
}

TEST(Hex, DeliveredThroughTheSizePattern) {
  const sk::Bytes data = {0x00, 0x7F, 0xA5, 0xFF};
  int64_t len = 0;
  EXPECT_EQ(sk::deliver_hex(data.data(), data.size(), nullptr, &len), sk::kSize);
  // 4 bytes give 8 hex digits plus a terminator, so 9.
  EXPECT_EQ(len, 9);
  char out[9];
  std::memset(out, '#', sizeof out);
  len = 8;
  // A capacity of 8 is one short, so the call answers kSize, keeps len at 9 and writes nothing.
  EXPECT_EQ(sk::deliver_hex(data.data(), data.size(), out, &len), sk::kSize);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(sk::deliver_hex(data.data(), data.size(), out, &len), sk::kOk);
  EXPECT_EQ(len, 9);
  EXPECT_STREQ(out, "007FA5FF");
}

TEST(KeyText, RoundTripAndCanonicalForm) {
  unsigned char key[32], back[32];
  // Bytes i * 37 + 11 give a key that is neither all zeros nor all ones.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  sk::Bytes text;
  sk::key_text_append(key, text);
  ASSERT_EQ(text.size(), 52u);
  ASSERT_TRUE(sk::key_text_decode(str(text), back));
  EXPECT_EQ(std::string(back, back + 32), std::string(key, key + 32));
  // The last character carries one bit: only "a" and "q" are canonical.
  std::string t = str(text);
  // 'b', 'p', 'r' and '2' are worth 1, 15, 17 and 26. Each sets one of the four low bits, which
  // the single remaining key bit cannot fill.
  for (char last : {'b', 'p', 'r', '2'}) {
    t.back() = last;
    EXPECT_FALSE(sk::key_text_decode(t, back)) << last;
  }
  unsigned char ones[32];
  std::fill(ones, ones + 32, 0xFF);
  text.clear();
  sk::key_text_append(ones, text);
  // Each of the 51 full groups of five one-bits is '7' (31), and the single last bit set gives 'q'
  // (16).
  EXPECT_EQ(str(text), std::string(51, '7') + "q");
}

TEST(X25519, Rfc7748Vectors) {
  const json& r = vectors()["x25519"]["rfc7748"];
  sk::Bytes alice = raw(r["alice_private"]), bob = raw(r["bob_private"]);
  unsigned char pub[32], secret[32];
  ASSERT_EQ(sk::public_from_private(alice.data(), pub), 0);
  EXPECT_EQ(std::string(pub, pub + 32), str(raw(r["alice_public"])));
  ASSERT_EQ(sk::public_from_private(bob.data(), pub), 0);
  EXPECT_EQ(std::string(pub, pub + 32), str(raw(r["bob_public"])));
  ASSERT_EQ(sk::shared_secret(alice.data(), raw(r["bob_public"]).data(), secret), 0);
  EXPECT_EQ(std::string(secret, secret + 32), str(raw(r["shared"])));
  ASSERT_EQ(sk::shared_secret(bob.data(), raw(r["alice_public"]).data(), secret), 0);
  EXPECT_EQ(std::string(secret, secret + 32), str(raw(r["shared"])));
  unsigned char zero[32] = {};
  // An all-zero peer point makes the exchange fail with kCrypto.
  EXPECT_EQ(sk::shared_secret(alice.data(), zero, secret), sk::kCrypto);
}

TEST(X25519, KnownWrap) {
  const json& x = vectors()["x25519"];
  sk::KeyPair alice, bob;
  ASSERT_EQ(sk::parse_key_pair(x["alice"].get<std::string>(), alice), 0);
  ASSERT_EQ(sk::parse_key_pair(x["bob"].get<std::string>(), bob), 0);
  sk::Bytes nonce = raw(x["wrap"]["nonce"]), out, plain;
  // With the nonce fixed, the wrapped output can be compared to the stored text character for
  // character.
  ASSERT_EQ(sk::wrap_with_nonce(x["wrap"]["message"].get<std::string>(), alice, bob.pub, nonce.data(), out), 0);
  EXPECT_EQ(str(out), x["wrap"]["wrapped"]);
  // The fixed-nonce output still opens through the ordinary unwrap with an empty peer.
  ASSERT_EQ(sk::unwrap(str(out), bob, "", plain), 0);
  EXPECT_EQ(str(plain), x["wrap"]["message"]);
}

}  // namespace
}  // namespace internal_test
