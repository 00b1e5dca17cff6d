// Known answers and bad inputs shared with the Python mirror's tests
// (data/shared_vectors.json, written by tools/gen_sealkit_vectors.py).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sealkit_calls.h"
#include "test_support.h"

namespace shared_vectors_test {
namespace {

using nlohmann::json;

const json& vectors() {
  static const json v = [] {
    std::ifstream in(SHARED_VECTORS);
    return json::parse(in);
  }();
  return v;
}

// AES, and Twofish with its designers' known answers.
TEST(SharedVectors, Ciphers) {
  json all = vectors()["aes"];
  for (const json& v : vectors()["twofish"]) all.push_back(v);
  ASSERT_GT(vectors()["twofish"].size(), 4u);
  for (const json& v : all) {
    SCOPED_TRACE(v["name"].get<std::string>());
    std::string plain = skt::unhex(v["plain"]);
    skt::Result ct = skt::encrypt_bytes(v["algorithm"], plain, v["key"], v["iv"], v["pad"]);
    EXPECT_EQ(ct.text, v["cipher"]);
    // The string form takes texts, which end at a zero byte: a plain text
    // with one is checked in the byte form only.
    const bool text = plain.find('\0') == std::string::npos;
    EXPECT_EQ(text ? skt::encrypt_string(v["algorithm"], plain, v["key"], v["iv"], v["pad"]).text : ct.text,
              v["cipher"]);
    EXPECT_EQ(skt::decrypt_bytes(v["algorithm"], v["cipher"], v["key"], v["iv"], v["pad"]).text, v["plain"]);
  }
}

TEST(SharedVectors, Hashes) {
  for (const json& v : vectors()["hash"])
    EXPECT_EQ(skt::memory_hash(v["algorithm"], skt::unhex(v["data"])).text, v["digest"]);
}

TEST(SharedVectors, ModularPower) {
  for (const json& v : vectors()["gem"]) EXPECT_EQ(skt::gem(v["base"], v["exponent"], v["modulus"]).text, v["result"]);
}

TEST(SharedVectors, Rsa) {
  const json& r = vectors()["rsa"];
  for (const char* priv : {"private_pkcs8", "private_pkcs1"})
    EXPECT_EQ(skt::rsa_sign(r[priv], r["message"]).text, r["signature"]) << priv;
  for (const char* pub : {"public_spki", "public_pkcs1"})
    EXPECT_EQ(skRSAVerify(r[pub].get<std::string>().c_str(), r["message"].get<std::string>().c_str(),
                          r["signature"].get<std::string>().c_str()),
              0)
        << pub;
  std::string secret;
  for (int i = 0; i < 64; ++i) secret += "AB";
  EXPECT_EQ(skt::rsa_decrypt(r["private_pkcs8"], r["oaep"]).text, secret);
}

TEST(SharedVectors, Curve25519) {
  const json& x = vectors()["x25519"];
  const json& w = x["wrap"];
  EXPECT_EQ(skt::unwrap(w["wrapped"], x["bob"], skt::public_of(x["alice"])).text, w["message"]);
  EXPECT_EQ(skt::public_of(x["alice"]).size(), 52u);
}

int64_t run_op(const std::string& op, const json& a) {
  if (op == "encrypt_string") return skt::encrypt_string(a[0], a[1], a[2], a[3]).code;
  if (op == "decrypt_string") return skt::decrypt_string(a[0], a[1], a[2], a[3]).code;
  if (op == "gem") return skt::gem(a[0], a[1], a[2]).code;
  if (op == "hash") return skt::string_hash(a[0], a[1]).code;
  if (op == "rsa_verify")
    return skRSAVerify(a[0].get<std::string>().c_str(), a[1].get<std::string>().c_str(),
                       a[2].get<std::string>().c_str());
  if (op == "unwrap") return skt::unwrap(a[0], a[1], a[2]).code;
  if (op == "wrap") return skt::wrap(a[0], a[1], a[2]).code;
  return -1;
}

TEST(SharedVectors, BadInputsGetTheSameCodes) {
  int i = 0;
  for (const json& c : vectors()["errors"]) {
    SCOPED_TRACE(std::to_string(i++) + " " + c["op"].get<std::string>());
    EXPECT_EQ(run_op(c["op"], c["args"]), c["code"].get<int64_t>()) << skGetError();
  }
}

}  // namespace
}  // namespace shared_vectors_test
