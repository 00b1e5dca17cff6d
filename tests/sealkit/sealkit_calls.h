// The library's calls with the size pattern done, for tests: each gives the
// code and, on 0, the text output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sealkit.h"

namespace skt {

// A code from the library, or -1 from sized itself, in which case text holds its message; with
// code 0, text is the output.
struct Result {
  int64_t code;
  std::string text;
};

// f(out, len) -> code; a size query, then the call with a buffer.
template <class F>
Result sized(F f) {
  // The first call must be a size query answered with SK_ERR_SIZE. Any other code, SK_OK included,
  // is passed back with empty text.
  int64_t len = 0;
  int64_t rc = f(nullptr, &len);
  if (rc != SK_ERR_SIZE) return {rc, ""};
  // A size answer of zero or less cannot size a buffer, so it is reported as -1.
  if (len <= 0) return {-1, "size answer without a size"};
  std::vector<char> buf(static_cast<size_t>(len));
  // len is the size the query just reported.
  rc = f(buf.data(), &len);
  if (rc != SK_OK) return {rc, ""};
  // The output is read up to its first NUL, so it must be terminated text such as hex.
  return {0, std::string(buf.data())};
}

inline Result encrypt_string(const std::string& alg, const std::string& text, const std::string& key,
                             const std::string& iv, int64_t pad = 1) {
  return sized([&](char* o, int64_t* l) {
    // pad defaults to 1, and the key and iv go in as C strings.
    return skEncryptString(alg.c_str(), text.c_str(), key.c_str(), o, l, pad, iv.c_str());
  });
}

inline Result decrypt_string(const std::string& alg, const std::string& ct, const std::string& key,
                             const std::string& iv, int64_t pad = 1) {
  return sized([&](char* o, int64_t* l) {
    return skDecryptString(alg.c_str(), ct.c_str(), key.c_str(), o, l, pad, iv.c_str());
  });
}

inline Result encrypt_bytes(const std::string& alg, const std::string& data, const std::string& key,
                            const std::string& iv, int64_t pad = 1) {
  return sized([&](char* o, int64_t* l) {
    // The data goes in with its size; the output is asked for in hex.
    return skEncryptBytes(alg.c_str(), data.data(), static_cast<int64_t>(data.size()), key.c_str(), o, l, pad,
                          SK_FORMAT_HEX, iv.c_str());
  });
}

inline Result decrypt_bytes(const std::string& alg, const std::string& ct, const std::string& key,
                            const std::string& iv, int64_t pad = 1) {
  return sized([&](char* o, int64_t* l) {
    return skDecryptBytes(alg.c_str(), ct.data(), static_cast<int64_t>(ct.size()), key.c_str(), o, l, pad,
                          SK_FORMAT_HEX, iv.c_str());
  });
}

inline Result memory_hash(const std::string& alg, const std::string& data) {
  return sized([&](char* o, int64_t* l) {
    return skMemoryHash(data.data(), static_cast<int64_t>(data.size()), alg.c_str(), SK_FORMAT_HEX, o, l);
  });
}

inline Result string_hash(const std::string& alg, const std::string& text) {
  // The text goes in as a C string, so a NUL in it ends the input; memory_hash passes an explicit
  // size instead.
  return sized([&](char* o, int64_t* l) { return skStringHash(text.c_str(), alg.c_str(), SK_FORMAT_HEX, o, l); });
}

inline Result gem(const std::string& b, const std::string& e, const std::string& m) {
  return sized([&](char* o, int64_t* l) { return skGetRemainderFromGEM(b.c_str(), e.c_str(), m.c_str(), o, l); });
}

inline Result random_hex(int64_t count) {
  return sized([&](char* o, int64_t* l) { return skGenerateRandom(count, SK_FORMAT_HEX, o, l); });
}

inline Result rsa_sign(const std::string& priv, const std::string& msg) {
  return sized([&](char* o, int64_t* l) { return skRSASign(priv.c_str(), msg.c_str(), o, l); });
}

inline Result rsa_encrypt(const std::string& pub, const std::string& msg) {
  return sized([&](char* o, int64_t* l) { return skRSAEncrypt(pub.c_str(), msg.c_str(), o, l); });
}

inline Result rsa_decrypt(const std::string& priv, const std::string& ct) {
  return sized([&](char* o, int64_t* l) { return skRSADecrypt(priv.c_str(), ct.c_str(), o, l); });
}

struct RsaKey {
  std::string priv, pub;
};

inline RsaKey rsa_generate(int64_t bits) {
  int64_t lp = 0, lq = 0;
  // On any failure both strings come back empty.
  if (skGenerateRSAKey(bits, nullptr, &lp, nullptr, &lq) != SK_ERR_SIZE) return {};
  std::vector<char> p(static_cast<size_t>(lp)), q(static_cast<size_t>(lq));
  if (skGenerateRSAKey(bits, p.data(), &lp, q.data(), &lq) != SK_OK) return {};
  return {p.data(), q.data()};
}

inline std::string new_pair() {
  // 130 places are more than the 105 that a pair and its terminator need; on failure the result is
  // empty.
  char buf[130];
  int64_t len = sizeof buf;
  if (sk25519NewKey(buf, &len, SK_MODE_25519) != SK_OK) return "";
  return buf;
}

// Everything after the first 52 characters, which for a 104-character pair is the public key text.
inline std::string public_of(const std::string& pair) { return pair.substr(52); }

inline Result wrap(const std::string& msg, const std::string& pair, const std::string& peer,
                   int64_t mode = SK_MODE_25519) {
  return sized(
      [&](char* o, int64_t* l) { return sk25519Encrypt(msg.c_str(), pair.c_str(), peer.c_str(), o, l, mode); });
}

// sk25519Decrypt then sk25519Get, with a work buffer as the SDK sizes it.
inline Result unwrap(const std::string& wrapped, const std::string& pair, const std::string& peer) {
  // The capacity reported is wrapped.size(), which always exceeds the plain text plus terminator:
  // a message of n bytes wraps to 104 + 2 * (28 + n) characters. The vector itself is allocated
  // larger still.
  std::vector<char> work(2 * wrapped.size() + 1);
  int64_t len = static_cast<int64_t>(wrapped.size());
  int64_t rc = sk25519Decrypt(wrapped.c_str(), pair.c_str(), peer.c_str(), work.data(), &len, SK_MODE_25519);
  if (rc != SK_OK) return {rc, ""};
  const char* text = nullptr;
  // Get sets len to the length of the text, so the string below is built from that length rather
  // than by scanning for a NUL.
  rc = sk25519Get(work.data(), SK_GET_TEXT, &text, &len, SK_MODE_25519);
  if (rc != SK_OK) return {rc, ""};
  return {0, std::string(text, static_cast<size_t>(len))};
}

}  // namespace skt
