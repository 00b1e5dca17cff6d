// Cross-tests with the Python mirror. "write FILE" puts what this library
// encrypts, signs and wraps into FILE for the mirror to check; "check FILE"
// checks what the mirror wrote. Exit status 0 when all is well.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "sealkit_calls.h"
#include "test_support.h"

using nlohmann::json;

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::cerr << "FAILED: " << what << " [" << skGetError() << "]\n";
  }
}

std::string random_hex(int64_t bytes) { return skt::random_hex(bytes).text; }

// A value this side writes must have been made without failure.
std::string made(const skt::Result& r, const std::string& what) {
  expect(r.code == 0, "making " + what);
  return r.text;
}

json write_vectors(const std::string& dir) {
  json v;
  v["producer"] = "c";
  const char* texts[] = {"", "a", "0123456789abcdef", "Grüße, Ж and 😀 in one line", "{\"op\":\"login\"}"};
  for (const char* alg : {"ecb-aes-256", "cbc-aes-256", "cbc-tf-256"}) {
    for (const char* t : texts) {
      std::string key = random_hex(32), iv = std::string(alg)[0] == 'c' ? random_hex(16) : "";
      json e = {{"algorithm", alg}, {"key", key}, {"iv", iv}, {"text", t}};
      e["string_ct"] = made(skt::encrypt_string(alg, t, key, iv), "string ciphertext");
      e["bytes_ct"] = made(skt::encrypt_bytes(alg, t, key, iv), "byte ciphertext");
      std::string plain = skt::unhex(random_hex(1000 + static_cast<int64_t>(std::string(t).size())));
      std::string src = dir + "/plain.bin", dst = dir + "/cipher.bin";
      skt::write_file(src, plain);
      expect(skEncryptFile(alg, src.c_str(), key.c_str(), dst.c_str(), SK_PAD_FILE, iv.c_str()) == 0,
             "file encryption");
      e["file_plain"] = skt::hex(plain);
      e["file_ct"] = skt::hex(skt::read_file(dst));
      v["aes"].push_back(e);
    }
  }
  for (const char* alg : {"sha-1", "sha-256", "SHA-256", "md5"}) {
    for (const char* t : texts)
      v["hash"].push_back({{"algorithm", alg}, {"text", t}, {"digest", made(skt::string_hash(alg, t), "digest")}});
  }
  // Random numbers of key-agreement size, odd and even moduli, small ones.
  for (int64_t bytes : {256, 255, 33, 1}) {
    for (int odd = 0; odd < 2; ++odd) {
      std::string m = random_hex(bytes);
      m.back() = odd ? '7' : '8';
      std::string b = random_hex(bytes + 3), e = random_hex(192);
      v["gem"].push_back({{"base", b + "h"},
                          {"exponent", e + "h"},
                          {"modulus", m + "h"},
                          {"result", made(skt::gem(b + "h", e + "h", m + "h"), "modular power")}});
    }
  }
  for (int64_t bits : {1024, 2048}) {
    skt::RsaKey k = skt::rsa_generate(bits);
    expect(!k.priv.empty() && !k.pub.empty(), "making an RSA key");
    std::string msg = skt::string_hash("sha-256", "message " + std::to_string(bits)).text;
    std::string secret = random_hex(48);
    v["rsa"].push_back({{"private", k.priv},
                        {"public", k.pub},
                        {"message", msg},
                        {"signature", made(skt::rsa_sign(k.priv, msg), "signature")},
                        {"oaep", made(skt::rsa_encrypt(k.pub, secret), "OAEP")},
                        {"oaep_plain", secret}});
  }
  std::string sender = skt::new_pair(), recipient = skt::new_pair();
  std::string message = random_hex(32) + random_hex(32);
  std::string wrapped = made(skt::wrap(message, sender, skt::public_of(recipient)), "wrap");
  std::string answer_message = random_hex(32);
  v["x25519"] = {{"sender", sender},
                 {"recipient", recipient},
                 {"message", message},
                 {"wrapped", wrapped},
                 {"answer", made(skt::wrap(answer_message, recipient, wrapped.substr(0, 52)), "answer")},
                 {"answer_message", answer_message}};
  return v;
}

void check_vectors(const json& v, const std::string& dir) {
  for (const auto& e : v["aes"]) {
    std::string alg = e["algorithm"], key = e["key"], iv = e["iv"], text = e["text"];
    std::string ct = e["string_ct"];
    std::string what = alg + " '" + text + "'";
    expect(skt::encrypt_string(alg, text, key, iv).text == ct, "same string ciphertext " + what);
    expect(e["bytes_ct"] == ct, "byte form equals string form " + what);
    skt::Result r = skt::decrypt_string(alg, ct, key, iv);
    expect(r.code == 0 && r.text == text, "string decryption " + what);
    r = skt::decrypt_bytes(alg, ct, key, iv);
    expect(r.code == 0 && r.text == skt::hex(text), "byte decryption " + what);
    std::string src = dir + "/cipher.bin", dst = dir + "/plain.bin";
    skt::write_file(src, skt::unhex(e["file_ct"]));
    expect(skDecryptFile(alg.c_str(), src.c_str(), key.c_str(), dst.c_str(), SK_PAD_FILE, iv.c_str()) == 0 &&
               skt::hex(skt::read_file(dst)) == e["file_plain"],
           "file decryption " + what);
  }
  for (const auto& e : v["hash"]) expect(skt::string_hash(e["algorithm"], e["text"]).text == e["digest"], "hash");
  for (const auto& e : v["gem"])
    expect(skt::gem(e["base"], e["exponent"], e["modulus"]).text == e["result"], "modular power");
  for (const auto& e : v["rsa"]) {
    expect(skRSAVerify(std::string(e["public"]).c_str(), std::string(e["message"]).c_str(),
                       std::string(e["signature"]).c_str()) == 0,
           "RSA verification");
    expect(skt::rsa_sign(e["private"], e["message"]).text == e["signature"], "same RSA signature");
    expect(skt::rsa_decrypt(e["private"], e["oaep"]).text == e["oaep_plain"], "OAEP decryption");
  }
  const auto& x = v["x25519"];
  std::string sender = x["sender"], recipient = x["recipient"], wrapped = x["wrapped"];
  skt::Result r = skt::unwrap(wrapped, recipient, skt::public_of(sender));
  expect(r.code == 0 && r.text == x["message"], "unwrap");
  r = skt::unwrap(x["answer"], sender, wrapped);
  expect(r.code == 0 && r.text == x["answer_message"], "unwrap the answer");
  expect(skt::unwrap(x["answer"], sender, skt::public_of(skt::new_pair())).code == SK_ERR_CRYPTO,
         "answer from an unexpected sender");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "write" && std::string(argv[1]) != "check")) {
    std::cerr << "usage: " << argv[0] << " write|check FILE\n";
    return 2;
  }
  skt::TempDir temp;
  std::string dir = temp.path(), file = argv[2];
  if (std::string(argv[1]) == "write") {
    json v = write_vectors(dir);
    std::ofstream out(file + ".tmp");
    out << v.dump(1);
    out.close();
    if (!out || std::rename((file + ".tmp").c_str(), file.c_str()) != 0) ++failures;
  } else {
    std::ifstream in(file);
    check_vectors(json::parse(in), dir);
  }
  if (failures == 0) std::cout << argv[1] << ": all vectors agree\n";
  return failures == 0 ? 0 : 1;
}
