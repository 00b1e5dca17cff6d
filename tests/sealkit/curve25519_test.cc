// Curve25519 key pairs and the mode-21 wrap through the exported calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sealkit_calls.h"

namespace curve25519_test {
namespace {

// The lower-case base32 alphabet; every character of a generated key pair must come from it, with
// no padding and no upper case.
const char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

TEST(Curve25519, NewKeyPairText) {
  for (int i = 0; i < 20; ++i) {
    std::string pair = skt::new_pair();
    // 104 characters are two 52-character key texts, the private one first and the public one
    // second, since public_of takes everything from index 52.
    ASSERT_EQ(pair.size(), 104u);
    EXPECT_EQ(pair.find_first_not_of(kBase32), std::string::npos);
    // 32 bytes are 256 bits, 51 characters hold 255 of them, and the last character carries one
    // bit in its top place, so index 51 can only be 'a' (value 0) or 'q' (value 16).
    EXPECT_TRUE(pair[51] == 'a' || pair[51] == 'q');
    EXPECT_TRUE(pair[103] == 'a' || pair[103] == 'q');
  }
  char small[104];
  int64_t len = sizeof small;
  // A capacity of 104 is one short because the terminator needs a place too, so the call answers
  // SK_ERR_SIZE and rewrites len to the 105 it needs.
  EXPECT_EQ(sk25519NewKey(small, &len, SK_MODE_25519), SK_ERR_SIZE);
  EXPECT_EQ(len, 105);
  char buf[130];
  len = sizeof buf;
  // The buffer is big enough here, so the refusal comes only from the mode, 20 rather than
  // SK_MODE_25519.
  EXPECT_EQ(sk25519NewKey(buf, &len, 20), SK_ERR_INVALID);
}

TEST(Curve25519, ClearingRequestAndAnswer) {
  // The client wraps digest and identity hash to the clearing key with a
  // fresh pair; the clearing side answers wrapped to the sender it read; the
  // client unwraps with its request as peer material, which pins the sender.
  std::string clearing = skt::new_pair(), fresh = skt::new_pair();
  // 128 characters of material: 64 of 'D' followed by 64 of 'E'.
  std::string material = std::string(64, 'D') + std::string(64, 'E');
  skt::Result request = skt::wrap(material, fresh, skt::public_of(clearing));
  ASSERT_EQ(request.code, 0) << skGetError();
  // The wrapped text is 104 characters of key text, then 12 + n + 16 bytes in hex. For the
  // 128-character material that is 104 + 2 * 156 = 416.
  EXPECT_EQ(request.text.size(), 104 + 2 * (12 + material.size() + 16));
  // The sender's public key comes first and the recipient's second, so the clearing side can read
  // whom to answer from the first 52 characters.
  EXPECT_EQ(request.text.substr(0, 52), skt::public_of(fresh));
  EXPECT_EQ(request.text.substr(52, 52), skt::public_of(clearing));
  // With an empty peer, the recipient accepts whichever sender key the text names.
  EXPECT_EQ(skt::unwrap(request.text, clearing, "").text, material);

  // The answer goes to the fresh key taken from the request, not to a key the clearing side
  // already held.
  skt::Result answer = skt::wrap(std::string(64, 'K'), clearing, request.text.substr(0, 52));
  ASSERT_EQ(answer.code, 0);
  // The peer may be the whole earlier request or, on the next line, the bare public key text;
  // either one yields the plain text.
  EXPECT_EQ(skt::unwrap(answer.text, fresh, request.text).text, std::string(64, 'K'));
  EXPECT_EQ(skt::unwrap(answer.text, fresh, skt::public_of(clearing)).text, std::string(64, 'K'));

  std::string intruder = skt::new_pair();
  skt::Result forged = skt::wrap(std::string(64, 'K'), intruder, request.text.substr(0, 52));
  // A pair other than the clearing one can wrap to the fresh key, but with the request as peer the
  // unwrap refuses it as SK_ERR_CRYPTO.
  EXPECT_EQ(skt::unwrap(forged.text, fresh, request.text).code, SK_ERR_CRYPTO);
  // A pair that is not the recipient cannot open the text.
  EXPECT_EQ(skt::unwrap(answer.text, intruder, "").code, SK_ERR_CRYPTO);
  // Giving the answer itself as peer material is refused as SK_ERR_INVALID, not SK_ERR_CRYPTO.
  EXPECT_EQ(skt::unwrap(answer.text, fresh, answer.text).code, SK_ERR_INVALID);
}

TEST(Curve25519, TamperedTextsFail) {
  std::string a = skt::new_pair(), b = skt::new_pair();
  std::string w = skt::wrap("message", a, skt::public_of(b)).text;
  // Indexes 0 and 60 fall in the sender and recipient key texts, 110 and 130 in the hex after
  // index 104, and the last index on the final hex digit.
  for (size_t at : {size_t{0}, size_t{60}, size_t{110}, size_t{130}, w.size() - 1}) {
    std::string t = w;
    char& c = t[at];
    // Inside the key texts 'a' and 'b' are swapped so the text stays in the alphabet; in the hex
    // part '0' and '1' are swapped, so each change alters the value but not the form.
    c = at < 104 ? (c == 'a' ? 'b' : 'a') : (c == '0' ? '1' : '0');
    int64_t code = skt::unwrap(t, b, "").code;
    // A changed key text can fail as either code, depending on which check catches it first, so
    // both are accepted.
    EXPECT_TRUE(code == SK_ERR_CRYPTO || code == SK_ERR_INVALID) << at << " " << code;
    EXPECT_NE(code, 0);
  }
}

TEST(Curve25519, WorkBufferAndGet) {
  std::string a = skt::new_pair(), b = skt::new_pair();
  // An empty message still wraps and unwraps with code 0.
  std::string w = skt::wrap("", a, skt::public_of(b)).text;
  EXPECT_EQ(skt::unwrap(w, b, "").code, 0);

  // An empty text writes nothing, whatever the buffer.
  char canary[4] = {'#', '#', '#', '#'};
  int64_t len = 0;
  // With a capacity of 0 and an empty text, the call is refused before anything is written.
  EXPECT_EQ(sk25519Decrypt("", b.c_str(), "", canary, &len, SK_MODE_25519), SK_ERR_INVALID);
  EXPECT_EQ(std::string(canary, 4), "####");

  // *len is the capacity of the work buffer.
  w = skt::wrap("four", a, skt::public_of(b)).text;
  std::vector<char> work(8, '#');
  len = 4;
  EXPECT_EQ(sk25519Decrypt(w.c_str(), b.c_str(), "", work.data(), &len, SK_MODE_25519), SK_ERR_SIZE);
  // The four-character message needs 5 places, one for the terminator. Nothing is written, and len
  // now holds the capacity for the retry on the next line.
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(work.data(), 8), "########");
  ASSERT_EQ(sk25519Decrypt(w.c_str(), b.c_str(), "", work.data(), &len, SK_MODE_25519), 0);
  // After success, len holds the length of the plain text, without the terminator.
  EXPECT_EQ(len, 4);
  const char* text = nullptr;
  // Only known selectors are read; 34 is refused, as is mode 20 on the next line.
  EXPECT_EQ(sk25519Get(work.data(), 34, &text, &len, SK_MODE_25519), SK_ERR_INVALID);
  EXPECT_EQ(sk25519Get(work.data(), SK_GET_TEXT, &text, &len, 20), SK_ERR_INVALID);
  // Reads the plain text back out of the work buffer that the decrypt filled.
  ASSERT_EQ(sk25519Get(work.data(), SK_GET_TEXT, &text, &len, SK_MODE_25519), 0);
  EXPECT_STREQ(text, "four");
}

TEST(Curve25519, KeyTextsAreChecked) {
  std::string a = skt::new_pair(), b = skt::new_pair();
  std::string pb = skt::public_of(b);
  // A private half from one pair joined to the public half of another is refused.
  std::string mismatched = a.substr(0, 52) + pb;
  // This is well-formed key text, so it passes the text checks and fails only in the key exchange,
  // as SK_ERR_CRYPTO.
  std::string zero_point(52, 'a');
  std::string upper = pb;
  size_t letter = upper.find_first_of("abcdefghijklmnopqrstuvwxyz");
  // Only the first lower-case letter is raised; the alphabet accepts no upper case.
  upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  struct {
    const char* what;
    std::string pair, peer;
    int64_t code;
  } cases[] = {
      {"valid", a, pb, 0},
      {"short peer", a, pb.substr(0, 51), SK_ERR_INVALID},
      {"long peer", a, pb + "a", SK_ERR_INVALID},
      {"upper-case letter in the peer", a, upper, SK_ERR_INVALID},
      {"digit outside the alphabet", a, std::string(pb).replace(3, 1, "8"), SK_ERR_INVALID},
      {"non-canonical last character", a, pb.substr(0, 51) + (pb[51] == 'a' ? "b" : "r"), SK_ERR_INVALID},
      {"halves of two pairs", mismatched, pb, SK_ERR_INVALID},
      {"pair too short", a.substr(0, 103), pb, SK_ERR_INVALID},
      {"low-order peer", a, zero_point, SK_ERR_CRYPTO},
  };
  // SCOPED_TRACE names the failing case in gtest's output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(skt::wrap("m", c.pair, c.peer).code, c.code);
  }
  // Mode 22 is refused even with valid keys.
  EXPECT_EQ(skt::wrap("m", a, pb, 22).code, SK_ERR_INVALID);
}

}  // namespace
}  // namespace curve25519_test
